// Where a program finds the files installed with it: from its own place, so
// that a staged (DESTDIR) or moved installation runs as well as the one in
// the prefix it was built for, and a program run from the build tree takes
// the source tree's files.
#pragma once

#include <filesystem>

namespace dorvan {

// share/dorvan/gateway: the files a gateway folder is set up with.
inline constexpr const char* kInstalledGatewayFilesFolder = "gateway";

// True when the folder lies in the build tree the program was built in.
bool InBuildTree(const std::filesystem::path& programFolder);

// The gateway files (web.config and the page files). A program run from the
// build tree takes the source tree's files (src/gateway_page/resources);
// otherwise <program folder>/../share/dorvan/gateway (an installation moved
// as a whole), then the same folder under the install prefix chosen at build
// time. Empty when none exists.
std::filesystem::path FindResourcesFolder(const std::filesystem::path& programFolder);

}  // namespace dorvan
