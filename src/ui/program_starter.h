// Starting outside programs for the data tabs (a text editor for a source
// file, the file manager for a folder): always an argument vector, never a
// shell, the program detached. Behind a small interface so tests record the
// calls instead of opening windows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dorvan {
class INotifier;
class TExternalPrograms;
}  // namespace dorvan

namespace dorvan::ui {

class IProgramStarter {
 public:
  virtual ~IProgramStarter() = default;
  // Starts argv[0] (a bare name is looked up in PATH) with the rest as its
  // arguments; answers the reason when it could not start, else empty.
  virtual std::string Start(const std::vector<std::string>& argv) = 0;
  // The programs the settings name for a text file and for a folder (a path
  // or a bare name).
  virtual std::string TextEditor() { return "xdg-open"; }
  virtual std::string FileManager() { return "xdg-open"; }
};

// IProgramStarter through install/process.h.
class TDetachedStarter : public IProgramStarter {
 public:
  std::string Start(const std::vector<std::string>& argv) override;
};

// A folder shown in the file manager the settings name; a missing folder or
// program is said through `notifier` (in the window), never only on
// standard error.
void ShowFolderOrSay(TExternalPrograms& programs, INotifier& notifier, const std::filesystem::path& folder);

// The text editor on a file.
std::vector<std::string> EditorCommand(const std::filesystem::path& file, const std::string& editor = "xdg-open");
// The file manager on the folder that holds the file.
std::vector<std::string> LocateCommand(const std::filesystem::path& file, const std::string& fileManager = "xdg-open");

}  // namespace dorvan::ui
