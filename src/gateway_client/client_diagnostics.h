// Process-wide settings of the request cycle's diagnostics: the debug switch
// and the program's data folder that diagnostic files fall back to.
#pragma once

#include <filesystem>
#include <functional>

namespace dorvan {

// The debug switch starts cleared; the command-line argument "debug" (or
// "/debug") and the "cds_debug" check box set it.
void SetDebugSwitch(bool on);
bool DebugSwitch();
// True when one of the arguments is "debug" or "/debug".
bool DebugSwitchInArguments(int argc, const char* const* argv);

// $XDG_DATA_HOME/dorvan, else ~/.local/share/dorvan.
std::filesystem::path DefaultDataFolder();
// The program's data folder (DefaultDataFolder unless a function was set);
// an empty function restores the default.
void SetDataFolderFunction(std::function<std::filesystem::path()> function);
std::filesystem::path DataFolder();

}  // namespace dorvan
