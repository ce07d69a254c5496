/*
 * Places and removes one user's menu entry and icon under the XDG data folder, and removes what
 * the program generated for that user. UserEntryFiles derives both paths from DataHome.
 * InstallDesktopEntry writes the icon and then the entry, whose Exec value comes from
 * DesktopExecValue. UninstallForUser stops the gateway, removes fixed lists of names from the
 * service folder and the deployment kit, and then removes the menu files. Each removal or failure
 * is recorded in the report.
 */
#include "install/user_install.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "deploy/deploy_files.h"
#include "install/install_paths.h"
#include "install/local_web_server.h"
#include "install/process.h"
#include "install/service_files.h"
#include "util/files.h"

namespace fs = std::filesystem;

namespace dorvan {

namespace {

fs::path DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty XDG_DATA_HOME counts as unset; without HOME the base is ./.local/share, relative to
  // the working folder.
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".local" / "share";
}

void Write(const fs::path& file, const std::string& content) {
  std::error_code ec;
  // Folder creation errors are ignored; the write that follows reports the failure.
  fs::create_directories(file.parent_path(), ec);
  WriteFileBytes(file, content, TFileWriteOptions{0644, true});
}

void RemoveFile(const fs::path& file, TUserUninstallReport& report) {
  std::error_code ec;
  // symlink_status looks at a link itself, so a dangling link is still removed, and remove deletes
  // the link rather than its target.
  if (!fs::exists(fs::symlink_status(file, ec))) return;
  if (fs::remove(file, ec)) {
    report.Removed.push_back(file);
  } else {
    report.Problems.push_back("cannot remove " + file.string() + ": " + ec.message());
  }
}

}  // namespace

TUserEntryFiles UserEntryFiles() {
  const fs::path data = DataHome();
  return {data / "applications" / "dorvan.desktop", data / "icons" / "hicolor" / "scalable" / "apps" / "dorvan.svg"};
}

std::string DesktopExecValue(const fs::path& program) {
  const std::string path = program.string();
  std::string value;
  bool quote = false;
  // This first pass only decides whether the whole value needs double quotes; one reserved
  // character anywhere is enough.
  for (char c : path) {
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\' || c == '>' || c == '<' || c == '~' || c == '|' ||
        c == '&' || c == ';' || c == '$' || c == '*' || c == '?' || c == '#' || c == '(' || c == ')' || c == '`')
      quote = true;
  }
  for (char c : path) {
    // Percent is doubled in every case because the entry format reads % as the start of a field
    // code.
    if (c == '%') {
      value += "%%";
    } else if (quote && (c == '"' || c == '`' || c == '$')) {
      value += "\\\\";  // the quoting backslash, itself escaped in the entry's string
      value += c;
    } else if (c == '\\') {
      // A backslash becomes two characters unquoted and four quoted, for the same two levels.
      // Example: /opt/my app/x becomes "/opt/my app/x" in quotes, and /opt/a$b becomes
      // "/opt/a\\$b".
      value += quote ? "\\\\\\\\" : "\\\\";
    } else {
      value += c;
    }
  }
  return quote ? "\"" + value + "\"" : value;
}

TUserEntryFiles InstallDesktopEntry(const fs::path& program) {
  const TUserEntryFiles files = UserEntryFiles();
  Write(files.IconFile, IconSvg());
  Write(files.DesktopFile, DesktopEntry(DesktopExecValue(program)));
  return files;
}

TUserUninstallReport UninstallForUser(const fs::path& settingsFolder, const fs::path& programFolder) {
  TUserUninstallReport report;
  const fs::path service = ServiceFolderIn(settingsFolder);
  std::error_code ec;
  if (fs::is_directory(service, ec)) {
    const fs::path gateway = FindGatewayProgram(programFolder);
    if (!gateway.empty()) {
      // The stop gets 20 seconds. A non-zero code, including -1 for not started or timed out, is
      // only reported, and removal goes on.
      const TProgramRun run = RunProgram({gateway.string(), "--stop", service.string()}, std::chrono::seconds(20));
      if (run.ExitCode != 0) report.Problems.push_back("cannot stop the local gateway of " + service.string());
    }
    // Only these names are removed, so any other file in the folder stays, and so does the folder.
    for (const char* name : {kPageFileName, kEmbeddedPageFileName, kWebConfigFileName, kCredentialsFileName,
                             kPortFileName, kStartLockFileName, kGatewayLogFileName, ".dorvan-gateway.lock"}) {
      RemoveFile(service / name, report);
    }
    // The folder is removed only when the listed removals left it empty.
    if (fs::is_empty(service, ec) && fs::remove(service, ec)) report.Removed.push_back(service);
  }
  // The "Generate Resources" kit holds credentials: it goes too.
  try {
    // Any exception in this block skips the rest of the kit; the menu entry is still removed
    // below.
    const fs::path kit = DeploymentFolder();
    for (const char* name : {kWebConfigFileName, kPageFileName, kCredentialsFileName, kServiceUnitFileName,
                             kNginxSiteFileName, kApacheSiteFileName, kDeploymentReadmeFileName}) {
      RemoveFile(kit / name, report);
    }
    if (fs::is_directory(kit, ec) && fs::is_empty(kit, ec) && fs::remove(kit, ec)) report.Removed.push_back(kit);
  } catch (const std::exception&) {
    // No runtime folder: no kit either.
  }
  // The menu files are removed last, whatever happened above.
  const TUserEntryFiles entry = UserEntryFiles();
  RemoveFile(entry.DesktopFile, report);
  RemoveFile(entry.IconFile, report);
  return report;
}

}  // namespace dorvan
