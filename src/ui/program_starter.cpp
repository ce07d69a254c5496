/*
 * Starts outside programs detached from an argument vector, and builds the vectors that open a
 * text editor on a file or a file manager on the file's folder. ShowFolderOrSay checks that a
 * folder exists before handing it to the file manager and reports each failure through the
 * notifier.
 */
#include "ui/program_starter.h"

#include <stdexcept>

#include "install/process.h"
#include "util/notifier.h"
#include "workspace/external_programs.h"

namespace dorvan::ui {

std::string TDetachedStarter::Start(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return "no program given";
  std::vector<std::string> args = argv;
  // Only a name without a slash is looked up in PATH; a relative or absolute path is used as
  // given.
  if (args[0].find('/') == std::string::npos) {
    const std::filesystem::path found = FindInPath(args[0]);
    if (found.empty()) return "Program not found: " + args[0];
    args[0] = found.string();
  }
  try {
    // Any exception from starting becomes its message, so the empty string is the only answer that
    // means the program started.
    StartDetached(args, {});
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

void ShowFolderOrSay(TExternalPrograms& programs, INotifier& notifier, const std::filesystem::path& folder) {
  std::error_code ec;
  // The error code overload keeps is_directory from throwing on an unreadable path; such a path
  // just counts as missing.
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
    notifier.ShowError("Folder does not exist: " + folder.string());
    return;
  }
  try {
    programs.ShowInFileManager(folder);
  } catch (const std::exception& e) {
    notifier.ShowError(e.what());
  }
}

std::vector<std::string> EditorCommand(const std::filesystem::path& file, const std::string& editor) {
  return {editor, file.string()};
}

std::vector<std::string> LocateCommand(const std::filesystem::path& file, const std::string& fileManager) {
  // A bare name such as "a.sql" has no parent path, so the file manager is shown the current
  // folder ".".
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  return {fileManager, folder.string()};
}

}  // namespace dorvan::ui
