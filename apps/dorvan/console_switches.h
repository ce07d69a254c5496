// What `dorvan` does without a window: --version, --help, adding the menu
// entry ("--install-desktop-entry", also "forceinstall") and removing this
// user's installation ("--uninstall").
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dorvan {

// The exit status when the arguments ask for one of these; nullopt when the
// workbench is to start.
std::optional<int> RunConsoleSwitches(const std::vector<std::string>& args);

}  // namespace dorvan
