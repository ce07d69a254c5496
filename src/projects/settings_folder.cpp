/*
 * Decides where settings live and creates that folder, then reads and writes the settings files
 * that several instances share. ChooseSettingsFolder picks one folder from four sources: the
 * environment variable, the noinstall switch, a portable marker, or the user's data folder.
 * GetSettingsFolder creates the chosen folder and narrows the data folder's mode. WriteSharedFile
 * builds the file's bytes once and retries the write with a pause between tries.
 */
#include "projects/settings_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "util/encoding.h"
#include "util/text.h"

namespace dorvan {
namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

fs::path DataFolderOfUser() {
  const std::string xdg = Env("XDG_DATA_HOME");
  if (!xdg.empty()) return fs::path(xdg) / "dorvan";
  const std::string home = Env("HOME");
  // When HOME is unset or empty, the folder is relative to the current directory:
  // "./.local/share/dorvan".
  return fs::path(home.empty() ? "." : home) / ".local" / "share" / "dorvan";
}

}  // namespace

fs::path ProgramFolder() {
  std::error_code ec;
  // /proc/self/exe links to the running executable; when it cannot be read, the current directory
  // stands in.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

bool IsUnderInstallPrefix(const fs::path& folder) {
  const fs::path normal = folder.lexically_normal();
  for (const fs::path prefix : {"/usr", "/opt"}) {  // /usr/local lies under /usr
    // The comparison is by whole path components. "/usr/bin" matches the prefix "/usr", but
    // "/usrx" does not, because mismatch stops at "usrx" before reaching the end of the prefix.
    auto [endPrefix, endFolder] = std::mismatch(prefix.begin(), prefix.end(), normal.begin(), normal.end());
    (void)endFolder;
    if (endPrefix == prefix.end()) return true;
  }
  return false;
}

TSettingsFolderChoice ChooseSettingsFolder(const fs::path& programFolder, bool noinstall) {
  TSettingsFolderChoice choice;
  // A non-empty variable is taken as given: no install-prefix check and no notice.
  const std::string given = Env(kSettingsDirVariable);
  if (!given.empty()) {
    choice.Folder = given;
    return choice;
  }
  const bool installed = IsUnderInstallPrefix(programFolder);
  if (noinstall) {
    if (installed) {
      choice.Notice = "You have specified \"noinstall\" while in \"" + programFolder.string() +
                      "\".\rSome settings will be created in " + programFolder.string();
    }
    choice.Folder = programFolder;
    return choice;
  }
  std::error_code ec;
  // A portable copy needs all three conditions: outside the prefixes, the marker file present, and
  // the folder writable by this process. An error from the file check counts as no marker.
  if (!installed && fs::is_regular_file(programFolder / kPortableMarkerFileName, ec) &&
      ::access(programFolder.c_str(), W_OK) == 0) {
    choice.Folder = programFolder;
    return choice;
  }
  choice.Folder = DataFolderOfUser();
  return choice;
}

TSettingsFolderChoice GetSettingsFolder(const fs::path& programFolder, bool noinstall) {
  TSettingsFolderChoice choice = ChooseSettingsFolder(programFolder, noinstall);
  // Only the user's data folder, chosen without the variable, gets mode 0700. Comparing with a
  // fresh DataFolderOfUser tells it apart from the program folder.
  const bool ownDataFolder = Env(kSettingsDirVariable).empty() && choice.Folder == DataFolderOfUser();
  CreatePrivateFolders(choice.Folder);
  if (ownDataFolder) ::chmod(choice.Folder.c_str(), 0700);
  return choice;
}

fs::path InSettingsFolder(const fs::path& settingsFolder, std::string_view name) {
  const fs::path p(name);
  return p.is_absolute() ? p : settingsFolder / p;
}

void CreatePrivateFolders(const fs::path& folder) {
  fs::path current;
  for (const auto& part : folder) {
    current /= part;
    // Root and empty components are skipped, so "/a/b" tries mkdir on "/a" and then on "/a/b".
    if (current == current.root_path() || current.empty()) continue;
    // EEXIST is accepted. mkdir also reports it for a plain file, and the is_directory check after
    // the loop catches that case.
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error("Cannot create the folder " + current.string() + ": " + std::strerror(errno));
    }
  }
  if (!fs::is_directory(folder)) throw std::runtime_error("Cannot create the folder " + folder.string());
}

// ---------------------------------------------------------------- shared files

TSharedFileRead ReadSharedFile(const fs::path& file, std::chrono::milliseconds delay) {
  TSharedFileRead read;
  std::string text;
  read.Outcome = ReadTextChecked(file, text, delay);
  if (read.Outcome == TFileReadOutcome::Read) read.Lines = SplitTextLines(text);
  return read;
}

void WriteSharedFile(const fs::path& file, const std::vector<std::string>& lines, std::chrono::milliseconds delay) {
  size_t count = lines.size();
  // Only one trailing empty line is dropped: {"[a.Text]", ">x", ""} writes two lines, each ending
  // in CR LF.
  if (count > 0 && lines.back().empty()) --count;
  std::string bytes(kUtf8Bom);
  for (size_t i = 0; i < count; ++i) {
    bytes += lines[i];
    bytes += "\r\n";
  }
  for (int attempt = 1; attempt <= kFileRetryAttempts; ++attempt) {
    try {
      WriteFileBytes(file, bytes, TFileWriteOptions{0600, true});
      return;
    } catch (const std::exception&) {
      // The last failed attempt is rethrown as the saving-failed message, with the cause nested
      // inside it.
      if (attempt == kFileRetryAttempts) std::throw_with_nested(std::runtime_error(SavingFailedMessage(file)));
      std::this_thread::sleep_for(delay);
    }
  }
  throw std::runtime_error(SavingFailedMessage(file));
}

fs::path LockFileFor(const fs::path& file) { return fs::path(file.string() + ".lock"); }

std::string SavingFailedMessage(const fs::path& file) { return "Saving to " + file.string() + " FAILED"; }

}  // namespace dorvan
