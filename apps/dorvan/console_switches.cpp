/*
 * Handles the dorvan switches that need no window, checked in a fixed order: version, help or h,
 * the desktop entry, then uninstall. The first that matches decides the exit status, and later
 * ones are not looked at. Only the last two touch the disk, and their exceptions become a message
 * on stderr and status 1. When nothing matches, nullopt tells the caller to start the workbench.
 */
#include "console_switches.h"

#include <cstdio>
#include <exception>

#include "install/user_install.h"
#include "projects/command_line.h"
#include "projects/settings_folder.h"

#ifndef DORVAN_VERSION
// Lets a build that defines no version still compile.
#define DORVAN_VERSION ""
#endif

namespace dorvan {

namespace fs = std::filesystem;

namespace {

void PrintHelp() {
  std::printf(
      "usage: dorvan [PROJECT] [--project=NAME] [switches]\n"
      "The Dorvan workbench: SQL Server databases reached through an HTTP gateway.\n"
      "\n"
      "  PROJECT, --project=NAME   open that project\n"
      "  --noinstall               keep the settings in the program's folder\n"
      "  --debug                   diagnostics in the debug log\n"
      "  --install-desktop-entry   add a menu entry for this program (also: forceinstall)\n"
      "  --uninstall               stop the local gateway, remove the menu entry and the\n"
      "                            service folder's generated files; settings, projects\n"
      "                            and backups stay\n"
      "  --version                 print the version\n"
      "  --help                    print this help\n");
}

}  // namespace

std::optional<int> RunConsoleSwitches(const std::vector<std::string>& args) {
  if (HasSwitch(args, "version")) {
    std::printf("dorvan %s\n", DORVAN_VERSION);
    return 0;
  }
  if (HasSwitch(args, "help") || HasSwitch(args, "h")) {
    PrintHelp();
    return 0;
  }
  try {
    if (HasSwitch(args, "install-desktop-entry") || HasSwitch(args, "forceinstall")) {
      const TUserEntryFiles files = InstallDesktopEntry(ProgramFolder() / "dorvan");
      std::printf("Added the menu entry %s\n", files.DesktopFile.c_str());
      return 0;
    }
    if (HasSwitch(args, "uninstall")) {
      // noinstall steers which settings folder is chosen, and that same folder is reported at the
      // end as kept.
      const fs::path settings = ChooseSettingsFolder(ProgramFolder(), HasSwitch(args, "noinstall")).Folder;
      const TUserUninstallReport report = UninstallForUser(settings, ProgramFolder());
      for (const auto& removed : report.Removed) std::printf("Removed %s\n", removed.c_str());
      for (const auto& problem : report.Problems) std::fprintf(stderr, "dorvan: %s\n", problem.c_str());
      std::printf("Settings, projects and backups stay in %s\n", settings.c_str());
      // Problems do not stop the removal. Each is printed, and any one of them makes the exit
      // status 1.
      return report.Problems.empty() ? 0 : 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dorvan: %s\n", e.what());
    return 1;
  }
  return std::nullopt;
}

}  // namespace dorvan
