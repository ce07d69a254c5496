// Where the local gateway's parts are: the resources folder the gateway files
// are installed from, the dorvan-gateway program, the service folder it runs
// from, and the deployment folder for a remote server.
#pragma once

#include <filesystem>

namespace dorvan {

inline constexpr const char* kResourcesFolderName = "DorvanService Resources";
inline constexpr const char* kServiceFolderName = "DorvanService";
inline constexpr const char* kDeploymentFolderName = "Dorvan Server Config";
inline constexpr const char* kGatewayProgramName = "dorvan-gateway";

// The resources folder (the installed gateway files: web.config, the page
// files, the default credentials file). A program run from the build tree
// takes the source tree's files (src/gateway_page/resources); otherwise
// <program folder>/../share/dorvan/DorvanService Resources (an installation
// moved as a whole), then the same folder under the install prefix chosen at
// build time. Empty when none exists.
std::filesystem::path FindResourcesFolder(const std::filesystem::path& programFolder);

// The dorvan-gateway program: run from the build tree, the build's own;
// otherwise beside the running program, then in the install prefix's bin
// folder, then the first one in PATH. Empty when none is found.
std::filesystem::path FindGatewayProgram(const std::filesystem::path& programFolder);

// "DorvanService" in the settings folder.
std::filesystem::path ServiceFolderIn(const std::filesystem::path& settingsFolder);

// "Dorvan Server Config" in the program's temporary folder, the per-user
// runtime folder ($XDG_RUNTIME_DIR/dorvan, else /tmp/dorvan-<uid>, 0700 and
// checked to be this user's alone). Throws std::runtime_error when that
// folder cannot be had.
std::filesystem::path DeploymentFolder();

}  // namespace dorvan
