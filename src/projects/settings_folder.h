// The settings folder (the projects file, the application settings, the
// project folders) and the files in it that several program instances share.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/files.h"

namespace dorvan {

// Overrides every other rule (tests, scripted use).
inline constexpr const char* kSettingsDirVariable = "DORVAN_SETTINGS_DIR";

struct TSettingsFolderChoice {
  std::filesystem::path Folder;
  // A notice for the user, empty when there is none (the "noinstall" switch
  // used from an installed program).
  std::string Notice;
};

// The folder of the running executable.
std::filesystem::path ProgramFolder();
// True when the folder lies under /usr, /usr/local or /opt.
bool IsUnderInstallPrefix(const std::filesystem::path& folder);

// The file that makes a program folder a portable copy, which keeps its
// settings beside the program.
inline constexpr const char* kPortableMarkerFileName = "dorvan.portable";

// Where settings live, in this order: DORVAN_SETTINGS_DIR when set and not
// empty; the program folder with "noinstall", or when that folder holds the
// portable marker, is outside the install prefixes and writable (a portable
// copy); otherwise $XDG_DATA_HOME/dorvan (default ~/.local/share/dorvan). An
// installed program (staged, moved or in a prefix) thus never writes beside
// itself. Nothing is created.
TSettingsFolderChoice ChooseSettingsFolder(const std::filesystem::path& programFolder, bool noinstall);
// ChooseSettingsFolder, created when missing. The data folder of the program
// (the last choice) is narrowed to mode 0700; a folder the user gave or the
// program folder keeps its mode.
TSettingsFolderChoice GetSettingsFolder(const std::filesystem::path& programFolder, bool noinstall);

// A relative name is placed in the settings folder; an absolute one is kept.
std::filesystem::path InSettingsFolder(const std::filesystem::path& settingsFolder, std::string_view name);

// Creates the folder and its missing parents with mode 0700.
void CreatePrivateFolders(const std::filesystem::path& folder);

// ---- Files shared by instances ---------------------------------------------
// Sectioned settings files are read with the retry rule and replaced whole
// under a lock file beside them ("<name>.lock"), written to a temporary file
// in the same folder with mode 0600, flushed and renamed.

struct TSharedFileRead {
  TFileReadOutcome Outcome = TFileReadOutcome::Missing;
  std::vector<std::string> Lines;
};

TSharedFileRead ReadSharedFile(const std::filesystem::path& file,
                               std::chrono::milliseconds delay = kFileRetryDelay);
// The lines as UTF-8 with byte-order mark, each ended by CR LF, an empty last
// line left out; retry rule. Throws std::runtime_error with the text
// "Saving to " + file + " FAILED" when every try fails (the file is as it was).
void WriteSharedFile(const std::filesystem::path& file, const std::vector<std::string>& lines,
                     std::chrono::milliseconds delay = kFileRetryDelay);
std::filesystem::path LockFileFor(const std::filesystem::path& file);
std::string SavingFailedMessage(const std::filesystem::path& file);

}  // namespace dorvan
