// Starting outside programs for the data tabs (a text editor for a source
// file, the file manager for a folder): always an argument vector, never a
// shell, the program detached. Behind a small interface so tests record the
// calls instead of opening windows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dorvan::ui {

class IProgramStarter {
 public:
  virtual ~IProgramStarter() = default;
  // Starts argv[0] (a bare name is looked up in PATH) with the rest as its
  // arguments; answers the reason when it could not start, else empty.
  virtual std::string Start(const std::vector<std::string>& argv) = 0;
};

// IProgramStarter through install/process.h.
class TDetachedStarter : public IProgramStarter {
 public:
  std::string Start(const std::vector<std::string>& argv) override;
};

// The text editor of a file: `xdg-open` on it.
std::vector<std::string> EditorCommand(const std::filesystem::path& file);
// The file manager on the folder that holds the file.
std::vector<std::string> LocateCommand(const std::filesystem::path& file);

}  // namespace dorvan::ui
