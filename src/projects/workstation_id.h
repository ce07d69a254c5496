// The workstation id: the computer's name, "-" and a random number, made once
// per installation and kept in the application settings.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dorvan {

inline constexpr int kWorkstationNumberMin = 1000000;
inline constexpr int kWorkstationNumberMax = 9999999;

std::string MakeWorkstationId(std::string_view computerName, int number);
// A random number from kWorkstationNumberMin to kWorkstationNumberMax.
int RandomWorkstationNumber();
// The host name of this machine.
std::string ComputerName();
// Gives an empty (or blank) id a new value; true when it did, and the caller
// then saves the application settings at once.
bool EnsureWorkstationId(std::string& id);
// The id kept in the application settings file (its "[edWorkStationId.Text]"
// section); when there is none, one is made and stored there with the other
// sections left as they are, as the main window does at its first start.
// Throws std::runtime_error when it cannot be stored.
std::string EnsureStoredWorkstationId(const std::filesystem::path& settingsFile);

}  // namespace dorvan
