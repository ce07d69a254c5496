#include "install/install_paths.h"

#include <unistd.h>

#include <algorithm>

#include "install/process.h"
#include "util/named_lock.h"

// Set by the build (src/install/CMakeLists.txt).
#ifndef DORVAN_BUILD_DIR
#define DORVAN_BUILD_DIR ""
#endif
#ifndef DORVAN_SOURCE_RESOURCES
#define DORVAN_SOURCE_RESOURCES ""
#endif
#ifndef DORVAN_BUILD_GATEWAY
#define DORVAN_BUILD_GATEWAY ""
#endif
#ifndef DORVAN_INSTALL_DATADIR
#define DORVAN_INSTALL_DATADIR ""
#endif
#ifndef DORVAN_INSTALL_BINDIR
#define DORVAN_INSTALL_BINDIR ""
#endif

namespace fs = std::filesystem;

namespace dorvan {

namespace {

bool IsFolder(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

bool IsProgram(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// True when the folder lies in the build tree this library was built in.
bool InBuildTree(const fs::path& programFolder) {
  const fs::path build(DORVAN_BUILD_DIR);
  if (build.empty() || programFolder.empty()) return false;
  std::error_code ec;
  fs::path a = fs::weakly_canonical(programFolder, ec);
  if (ec) return false;
  fs::path b = fs::weakly_canonical(build, ec);
  if (ec) return false;
  auto [end, unused] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

}  // namespace

fs::path FindResourcesFolder(const fs::path& programFolder) {
  if (InBuildTree(programFolder) && IsFolder(DORVAN_SOURCE_RESOURCES)) return DORVAN_SOURCE_RESOURCES;
  const fs::path relative = programFolder.parent_path() / "share" / "dorvan" / kResourcesFolderName;
  if (!programFolder.empty() && IsFolder(relative)) return relative;
  const fs::path installed = fs::path(DORVAN_INSTALL_DATADIR) / "dorvan" / kResourcesFolderName;
  if (!fs::path(DORVAN_INSTALL_DATADIR).empty() && IsFolder(installed)) return installed;
  return {};
}

fs::path FindGatewayProgram(const fs::path& programFolder) {
  if (InBuildTree(programFolder) && IsProgram(DORVAN_BUILD_GATEWAY)) return DORVAN_BUILD_GATEWAY;
  if (!programFolder.empty() && IsProgram(programFolder / kGatewayProgramName)) return programFolder / kGatewayProgramName;
  const fs::path installed = fs::path(DORVAN_INSTALL_BINDIR) / kGatewayProgramName;
  if (!fs::path(DORVAN_INSTALL_BINDIR).empty() && IsProgram(installed)) return installed;
  return FindInPath(kGatewayProgramName);
}

fs::path ServiceFolderIn(const fs::path& settingsFolder) { return settingsFolder / kServiceFolderName; }

fs::path DeploymentFolder() { return LockFolder() / kDeploymentFolderName; }

}  // namespace dorvan
