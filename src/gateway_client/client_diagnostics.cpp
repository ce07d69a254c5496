/*
 * Holds the process-wide debug switch and the lookup of the data folder. The switch is an atomic
 * flag that any thread may set or read. DataFolder calls a replaceable function, kept under a
 * mutex, and falls back to DefaultDataFolder when none is set.
 */
#include "gateway_client/client_diagnostics.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace dorvan {

namespace {
std::atomic<bool> gDebugSwitch{false};
std::mutex gFolderMutex;
std::function<std::filesystem::path()> gFolderFunction;
}  // namespace

void SetDebugSwitch(bool on) { gDebugSwitch = on; }
bool DebugSwitch() { return gDebugSwitch; }

bool DebugSwitchInArguments(int argc, const char* const* argv) {
  // Starts at 1 to skip the program name; the match is exact, so "--debug" or "DEBUG" leave the
  // switch alone.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "debug" || arg == "/debug") return true;
  }
  return false;
}

std::filesystem::path DefaultDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::filesystem::path(xdg) / "dorvan";
  const char* home = std::getenv("HOME");
  // With HOME unset or empty, the path is relative to the working directory:
  // "./.local/share/dorvan".
  return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "dorvan";
}

void SetDataFolderFunction(std::function<std::filesystem::path()> function) {
  std::lock_guard lock(gFolderMutex);
  gFolderFunction = std::move(function);
}

std::filesystem::path DataFolder() {
  std::function<std::filesystem::path()> function;
  {
    std::lock_guard lock(gFolderMutex);
    function = gFolderFunction;
  }
  return function ? function() : DefaultDataFolder();
}

}  // namespace dorvan
