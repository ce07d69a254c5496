/*
 * Locates the gateway files by trying candidate folders in order and returning the first one that
 * exists as a directory. The build and install paths arrive as preprocessor macros that default to
 * empty, and an empty macro turns its candidate off.
 */
#include "deploy/installed_files.h"

#include <algorithm>

// Set by the build (src/deploy/CMakeLists.txt).
#ifndef DORVAN_BUILD_DIR
#define DORVAN_BUILD_DIR ""
#endif
#ifndef DORVAN_SOURCE_RESOURCES
#define DORVAN_SOURCE_RESOURCES ""
#endif
#ifndef DORVAN_INSTALL_DATADIR
#define DORVAN_INSTALL_DATADIR ""
#endif

namespace fs = std::filesystem;

namespace dorvan {

namespace {

bool IsFolder(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

bool InBuildTree(const fs::path& programFolder) {
  const fs::path build(DORVAN_BUILD_DIR);
  if (build.empty() || programFolder.empty()) return false;
  std::error_code ec;
  fs::path a = fs::weakly_canonical(programFolder, ec);
  if (ec) return false;
  fs::path b = fs::weakly_canonical(build, ec);
  if (ec) return false;
  // This is a component-wise prefix test. With a build folder of /a/b, a program in /a/b/src
  // matches every build component and gives true, while /a/bc fails at "bc" and gives false.
  auto [end, unused] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

fs::path FindResourcesFolder(const fs::path& programFolder) {
  if (InBuildTree(programFolder) && IsFolder(DORVAN_SOURCE_RESOURCES)) return DORVAN_SOURCE_RESOURCES;
  const fs::path relative = programFolder.parent_path() / "share" / "dorvan" / kInstalledGatewayFilesFolder;
  if (!programFolder.empty() && IsFolder(relative)) return relative;
  const fs::path installed = fs::path(DORVAN_INSTALL_DATADIR) / "dorvan" / kInstalledGatewayFilesFolder;
  if (!fs::path(DORVAN_INSTALL_DATADIR).empty() && IsFolder(installed)) return installed;
  return {};
}

}  // namespace dorvan
