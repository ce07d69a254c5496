/*
 * Starts the compare program, the text editor and the file manager named by settings, each as a
 * detached process given an argument vector, and keeps the files it hands them in a private
 * temporary folder of this instance. ResolveProgram turns a setting into an executable or throws
 * naming the setting to set. Start resolves the program first, then passes each file as one
 * argument and sends the program's standard error to a log in the private folder.
 * TPrivateTempFolder makes its folder on the first call to Folder(), numbers subfolders from 1 and
 * removes the whole tree when destroyed.
 */
#include "workspace/external_programs.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "install/process.h"
#include "util/files.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace dorvan {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// A limit in bytes of UTF-8, not in characters.
constexpr size_t kMaxNamePart = 120;

[[noreturn]] void NotFound(const TProgramSetting& setting, const std::string& program) {
  throw std::runtime_error(setting.Caption + " \"" + program + "\" was not found: set \"" + setting.Caption +
                           "\" in the settings (Ctrl+Shift+O)");
}

// mkdtemp fills in the trailing XXXXXX of the pattern in place, so it needs a writable,
// null-terminated copy; the folder is made with a fresh unique name, so a folder that already
// exists is never taken over.
fs::path MakePrivateFolder(const fs::path& where) {
  std::string pattern = where.string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data()))  // mode 0700
    throw std::runtime_error("cannot make a private folder in " + where.parent_path().string() + ": " +
                             std::strerror(errno));
  return fs::path(buffer.data());
}

}  // namespace

// A value with a '/' is taken as a path, which must be executable and not a folder; a bare name is
// searched in PATH. A value of blanks alone counts as empty: Value "  " with Default "meld" looks
// up meld.
fs::path ResolveProgram(const TProgramSetting& setting) {
  const std::string value = Trim(setting.Value);
  const std::string program = value.empty() ? setting.Default : value;
  if (program.find('/') != std::string::npos) {
    if (::access(program.c_str(), X_OK) != 0 || fs::is_directory(program)) NotFound(setting, program);
    return program;
  }
  fs::path found = FindInPath(program);
  if (found.empty()) NotFound(setting, program);
  return found;
}

TPrivateTempFolder::TPrivateTempFolder(std::string prefix, fs::path parent)
    : prefix_(std::move(prefix)), parent_(std::move(parent)) {}

// The error_code overload keeps the destructor from throwing; a folder that was never made (empty
// path) is left alone.
TPrivateTempFolder::~TPrivateTempFolder() {
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

const fs::path& TPrivateTempFolder::Folder() {
  // Made on the first call only; the prefix goes through FileNamePart, so "dorvan" gives
  // "<parent>/dorvan-" plus six characters chosen by mkdtemp.
  if (folder_.empty()) folder_ = MakePrivateFolder(parent_ / (FileNamePart(prefix_) + "-XXXXXX"));
  return folder_;
}

fs::path TPrivateTempFolder::NewSubfolder() {
  // next_ is raised before use, so the first subfolder is "1" and each later call gets the next
  // number.
  const fs::path sub = Folder() / std::to_string(++next_);
  std::error_code ec;
  fs::create_directory(sub, ec);
  if (ec) throw std::runtime_error("cannot make " + sub.string() + ": " + ec.message());
  // Sets owner-only rights whatever the process's umask gave create_directory.
  fs::permissions(sub, fs::perms::owner_all, ec);
  return sub;
}

std::string FileNamePart(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Each '/', '\\', control byte below 0x20 and DEL becomes '_'; bytes from 0x80 up pass
    // unchanged, so UTF-8 text keeps its characters.
    out += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c;
  }
  // Past 120 bytes the cut steps back over continuation bytes (10xxxxxx), so no character is
  // split: a two-byte character at bytes 119 and 120 is dropped whole and 119 bytes stay.
  if (out.size() > kMaxNamePart) {
    // Cut at a character boundary of UTF-8.
    size_t cut = kMaxNamePart;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // Leading dots become underscores one for one, so "..x" gives "__x" and no part is hidden or
  // reads as "." or ".."; an empty result becomes "_".
  size_t dots = 0;
  while (dots < out.size() && out[dots] == '.') ++dots;
  out.replace(0, dots, std::string(dots, '_'));
  return out.empty() ? "_" : out;
}

// The instance id is the folder's prefix, so the folders of different instances are told apart by
// name.
TExternalPrograms::TExternalPrograms(std::string instanceId) : temp_(std::move(instanceId)) {}

std::vector<fs::path> TExternalPrograms::CompareTexts(const TCompareSide& left, const TCompareSide& right) {
  // The program is looked up first: nothing is written for a missing one.
  ResolveProgram(CompareProgram);
  // Each comparison gets a new subfolder, so files the program may still be reading from an
  // earlier comparison are never written over.
  const fs::path folder = temp_.NewSubfolder();
  std::vector<fs::path> files;
  for (const TCompareSide* side : {&left, &right}) {
    fs::path file = folder / (FileNamePart(side->Label) + ".sql");
    // Two sides whose labels give the same file name would share one file; the right side then
    // gets " (2)".
    if (!files.empty() && file == files.front()) file = folder / (FileNamePart(side->Label) + " (2).sql");
    WriteFileBytes(file, std::string(kBom) + side->Text, TFileWriteOptions{0600, false});
    files.push_back(file);
  }
  Start(CompareProgram, files);
  return files;
}

std::vector<fs::path> TExternalPrograms::CompareFiles(const std::string& leftLabel, const fs::path& left,
                                                      const std::string& rightLabel, const fs::path& right) {
  ResolveProgram(CompareProgram);
  const fs::path folder = temp_.NewSubfolder();
  std::vector<fs::path> files;
  // The label and the source's file name are joined before FileNamePart, so a '/' in either cannot
  // reach into another folder; each copy holds the source's bytes as read, written with mode 0600.
  for (const auto& [label, source] : {std::pair{&leftLabel, &left}, std::pair{&rightLabel, &right}}) {
    const fs::path copy = folder / (FileNamePart(*label + " - " + source->filename().string()));
    WriteFileBytes(copy, ReadFileBytes(*source), TFileWriteOptions{0600, false});
    files.push_back(copy);
  }
  Start(CompareProgram, files);
  return files;
}

void TExternalPrograms::OpenInEditor(const fs::path& file) { Start(TextEditor, {file}); }

void TExternalPrograms::ShowInFileManager(const fs::path& fileOrFolder) {
  std::error_code ec;
  // A path that is no folder, or that cannot be checked, shows its parent folder instead.
  Start(FileManager, {fs::is_directory(fileOrFolder, ec) ? fileOrFolder : fileOrFolder.parent_path()});
}

void TExternalPrograms::Start(const TProgramSetting& setting, const std::vector<fs::path>& files) {
  // ResolveProgram throws before anything starts when the program is missing; argv[0] is the
  // resolved path.
  std::vector<std::string> argv{ResolveProgram(setting).string()};
  for (const fs::path& f : files) argv.push_back(f.string());
  // What the program writes to its standard error stays readable beside the files.
  StartDetached(argv, temp_.Folder() / (FileNamePart(setting.Caption) + ".log"));
}

}  // namespace dorvan
