/*
 * Locates the gateway program and derives the service and deployment folders from fixed folder
 * names.
 */
#include "install/install_paths.h"

#include <unistd.h>

#include "deploy/installed_files.h"
#include "install/process.h"
#include "util/named_lock.h"

// Set by the build (src/install/CMakeLists.txt).
#ifndef DORVAN_BUILD_GATEWAY
#define DORVAN_BUILD_GATEWAY ""
#endif
#ifndef DORVAN_INSTALL_BINDIR
// Empty defaults switch off the build-tree and install-prefix lookups.
#define DORVAN_INSTALL_BINDIR ""
#endif

namespace fs = std::filesystem;

namespace dorvan {

namespace {

bool IsProgram(const fs::path& p) {
  std::error_code ec;
  // An empty path, a non-file or a file this user may not execute all count as no program.
  return !p.empty() && fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

fs::path FindGatewayProgram(const fs::path& programFolder) {
  // Each step is tried in order, and the first executable found wins; FindInPath is the last
  // resort.
  if (InBuildTree(programFolder) && IsProgram(DORVAN_BUILD_GATEWAY)) return DORVAN_BUILD_GATEWAY;
  if (!programFolder.empty() && IsProgram(programFolder / kGatewayProgramName)) return programFolder / kGatewayProgramName;
  const fs::path installed = fs::path(DORVAN_INSTALL_BINDIR) / kGatewayProgramName;
  if (!fs::path(DORVAN_INSTALL_BINDIR).empty() && IsProgram(installed)) return installed;
  return FindInPath(kGatewayProgramName);
}

fs::path ServiceFolderIn(const fs::path& settingsFolder) { return settingsFolder / kServiceFolderName; }

fs::path DeploymentFolder() { return LockFolder() / kDeploymentFolderName; }

}  // namespace dorvan
