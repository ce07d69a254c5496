// Other programs the workbench starts for the user: the compare program (two
// files side by side) and the text editor. Each starts detached with an
// argument vector, never through a shell, so a file or object name with
// blanks or quotes stays one argument. The programs come from settings:
// a path, or a name looked up in PATH; an empty setting means the default.
//
// Files handed to the compare program are written into a private folder of
// this instance (mode 0700), one subfolder per comparison, named after the
// side and the object, and stay there until the instance ends: the program
// may read them long after it was started, and nothing another comparison or
// another user writes can replace them. Scripts of the projects go as copies,
// so the program never edits the project's own files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

// A program setting: what the user sees it as, its value, and the program
// taken when the value is empty (when that is on the PATH).
struct TProgramSetting {
  std::string Caption;  // "Compare program", "Text editor"
  std::string Value;    // a path or a bare name; empty: Default
  std::string Default;  // "meld", "xdg-open"
};

// The executable a setting stands for. Throws std::runtime_error naming the
// setting to set when there is none.
std::filesystem::path ResolveProgram(const TProgramSetting& setting);

// A folder of this instance under the temporary folder, mode 0700, made on
// first use and removed with everything in it when this object goes.
class TPrivateTempFolder {
 public:
  explicit TPrivateTempFolder(std::string prefix = "dorvan",
                              std::filesystem::path parent = std::filesystem::temp_directory_path());
  ~TPrivateTempFolder();
  TPrivateTempFolder(const TPrivateTempFolder&) = delete;
  TPrivateTempFolder& operator=(const TPrivateTempFolder&) = delete;

  // Throws std::runtime_error when it cannot be made.
  const std::filesystem::path& Folder();
  // A new subfolder ("1", "2", ...), mode 0700.
  std::filesystem::path NewSubfolder();

 private:
  std::string prefix_;
  std::filesystem::path parent_, folder_;
  int next_ = 0;
};

// A part of a file name made of any text: path separators, control
// characters and leading dots replaced, cut to a length a file system takes.
std::string FileNamePart(std::string_view text);

// One side for the compare program: its label ("left", "right" and what it
// shows) and its text.
struct TCompareSide {
  std::string Label;
  std::string Text;
};

class TExternalPrograms {
 public:
  explicit TExternalPrograms(std::string instanceId);

  TProgramSetting CompareProgram{"Compare program", "", "meld"};
  TProgramSetting TextEditor{"Text editor", "", "xdg-open"};
  TProgramSetting FileManager{"File manager", "", "xdg-open"};

  // Writes the two texts (UTF-8 with byte-order mark) as "<label>.sql" into a
  // new subfolder and starts the compare program with the two files. Answers
  // the files. Throws std::runtime_error with what to tell the user.
  std::vector<std::filesystem::path> CompareTexts(const TCompareSide& left, const TCompareSide& right);
  // Copies the two files ("<label> - <file name>") and compares the copies.
  std::vector<std::filesystem::path> CompareFiles(const std::string& leftLabel, const std::filesystem::path& left,
                                                  const std::string& rightLabel,
                                                  const std::filesystem::path& right);
  // Opens a file (or a folder) with the text editor setting's program.
  void OpenInEditor(const std::filesystem::path& file);
  // Shows the folder of a file (a folder itself) in the file manager.
  void ShowInFileManager(const std::filesystem::path& fileOrFolder);

  TPrivateTempFolder& TempFolder() { return temp_; }

 private:
  void Start(const TProgramSetting& setting, const std::vector<std::filesystem::path>& files);
  TPrivateTempFolder temp_;
};

}  // namespace dorvan
