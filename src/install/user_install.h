// What one user's installation adds besides the programs: a menu entry for the
// running program under $XDG_DATA_HOME, and taking it away again with what
// the program generated in the service folder. Settings, projects and backups
// are the user's and stay.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dorvan {

struct TUserEntryFiles {
  std::filesystem::path DesktopFile;  // $XDG_DATA_HOME/applications/dorvan.desktop
  std::filesystem::path IconFile;     // $XDG_DATA_HOME/icons/hicolor/scalable/apps/dorvan.svg
};
// $XDG_DATA_HOME defaults to ~/.local/share.
TUserEntryFiles UserEntryFiles();

// The desktop entry's Exec value for the program: quoted when the path holds
// blanks or characters the entry format reserves.
std::string DesktopExecValue(const std::filesystem::path& program);

// Writes the menu entry starting `program` and its icon. Throws
// std::runtime_error naming the file that could not be written.
TUserEntryFiles InstallDesktopEntry(const std::filesystem::path& program);

struct TUserUninstallReport {
  std::vector<std::filesystem::path> Removed;
  std::vector<std::string> Problems;  // each names what could not be removed
};

// Stops the local gateway of the settings folder (through dorvan-gateway
// --stop), removes the files the program generated in its service folder and
// the "Generate Resources" kit, each folder when empty, and the menu entry
// with its icon.
TUserUninstallReport UninstallForUser(const std::filesystem::path& settingsFolder,
                                      const std::filesystem::path& programFolder);

}  // namespace dorvan
