// Where the local gateway's parts are: the resources folder the gateway files
// are installed from, the dorvan-gateway program, the service folder it runs
// from, and the deployment folder for a remote server.
#pragma once

#include <filesystem>

#include "deploy/installed_files.h"  // FindResourcesFolder

namespace dorvan {

inline constexpr const char* kServiceFolderName = "DorvanService";
inline constexpr const char* kDeploymentFolderName = "Dorvan Server Config";
inline constexpr const char* kGatewayProgramName = "dorvan-gateway";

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
