// TSettingsFileStore: saves chosen values into a settings file and loads them
// back, each under its entry "name.property" (the names the files have always
// used: once the names of the window's controls).
//
// The file format, the value forms, the lock and the rules of saving live
// here; finding the values of a name and reading or writing one of their
// properties is ISettingsValues, which the typed settings objects implement
// with plain values (workbench_settings.h).
//
// Saving shares the file with other instances: under its lock file the file
// is read again, each entry this instance changed since it loaded (or last
// saved) is written with its value, every other entry keeps the file's value
// and that value is taken over.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "projects/project_ui.h"
#include "projects/settings_format.h"
#include "util/files.h"
#include "util/named_lock.h"

namespace dorvan {

// How the values of a name are stored (the kinds of control the entries once came from).
enum class TValueKind {
  Other,     // the plain properties (text, flag, number, date, size)
  List,      // "Items" are its lines (a combo box or list box once)
  ListView,  // "Items" are list-view items, "Columns" its column widths
  Memo,      // "Lines" are its lines
};

// One property value; only the member of the property's kind is used:
// Text: Text; ItemIndex, Width, Height, Left, Top: Number; Checked: Checked;
// Items of a list and Lines: Lines; Items of a list view: ListItems;
// Value: Value; Date: Date; Columns: Widths (0 = keep that column's width).
struct TPropertyValue {
  std::string Text;
  std::vector<std::string> Lines;
  std::vector<TListViewItem> ListItems;
  int Number = 0;
  bool Checked = false;
  double Value = 0;
  TLocalDateTime Date;
  std::vector<int> Widths;
};

class ISettingsValues {
 public:
  virtual ~ISettingsValues() = default;
  // The kind of the values of that name (names compared without regard to
  // case); nothing when there are none.
  virtual std::optional<TValueKind> KindOf(const std::string& name) = 0;
  // A word for the kind, for messages.
  virtual std::string KindName(const std::string& name) = 0;
  virtual TPropertyValue Get(const std::string& name, TPropertyKind property) = 0;
  // Setting a flag runs nothing else.
  virtual void Set(const std::string& name, TPropertyKind property, const TPropertyValue& value) = 0;
};

class TSettingsFileStore {
 public:
  TSettingsFileStore(ISettingsValues& values, IProjectsUi& ui, std::filesystem::path settingsFolder);

  // ---- Published properties ----
  std::string ProjectExtension = ".ini";
  std::string CaptionHeader;
  std::vector<std::string> PropertiesList;
  bool SingleProjectMode = false;
  bool SaveFormSize = true;

  // ---- Events ----
  std::function<void()> OnProjectLoad;
  std::function<void()> OnProjectSave;
  std::function<void()> OnProjectBeforeSave;
  std::function<void()> OnProjectClose;
  std::function<void()> OnSetProjectDefaultValues;
  // The owner form's new caption.
  std::function<void(const std::string&)> OnCaptionChange;

  // ---- Run-time state ----
  std::filesystem::path ProjectFn;
  std::string ProjectName;
  bool Modified = false;
  bool Active = true;
  std::filesystem::file_time_type LastLoadedFileDt{};
  bool AutoSave = false;
  bool FlagSaveAlways = false;
  bool IgnoreChangesOnExit = false;
  bool ForceSaveChanges = false;
  bool ForceNomutex = false;
  bool ForceNocaptionchange = false;
  // Today's date for unreadable dates (replaceable in tests).
  std::function<TLocalDateTime()> Today = LocalToday;
  std::chrono::milliseconds RetryDelay = kFileRetryDelay;
  std::chrono::milliseconds LockWait = std::chrono::milliseconds(2200);

  // Sets the file and loads it; false (nothing changed) when another holder
  // has the file's lock. An empty name closes the file: no file, every entry
  // back to its empty value.
  bool SetProject(const std::string& fileName);
  bool SetProject(const std::string& fileName, bool autoSave, bool singleProjectMode);
  // Auto-save and single-project mode; the file is the settings folder + the
  // program's file name in lower case + ".ini".
  bool SetSingleProject(const std::string& programName);
  // Loads ProjectFn when it exists (true); otherwise LastLoadedFileDt := none.
  bool ReloadProject();
  // False after showing "Saving to F FAILED" (the values stay unsaved) or
  // when there is no file.
  bool SaveProject();
  bool SaveSettings() { return SaveProject(); }
  // Asks for a new file (in the settings folder), saves every current value
  // there and loads it; an empty former file is deleted. False when cancelled.
  bool SaveProjectAs();
  // Closes the file (when it may close), takes the values of "empty.ini"
  // when there is one, and asks for a new project's name until one is free
  // and valid or the user cancels.
  bool NewProject();
  // Unless ignoring changes, false when ProjectCanClose is false.
  bool CloseProject(bool ignoreChanges);
  bool IsProjectChanged();
  bool ProjectCanClose();
  // True when the file's last-write time moved by 2 seconds or more since it
  // was loaded or saved, except a shift of one hour (3598 to 3602 seconds).
  bool ProjectModifiedExternally() const;
  void Init();

  // The file's lines for the current values.
  std::vector<std::string> RenderValues();
  // Takes over the values of a settings text.
  void LoadValues(const std::vector<std::string>& lines);

 private:
  struct TEntry {
    std::string entry, name, property;
    TPropertyKind kind;
    TValueKind valueKind;
  };
  // The valid entries whose names have values; reports the others.
  std::vector<TEntry> Entries();
  std::optional<std::vector<std::string>> RenderEntry(const TEntry& e);
  void ApplyEntry(const TEntry& e, const std::string& text);
  bool LoadFile();
  void RememberBase();
  bool TakeLock(const std::string& lockName);
  std::string Extension() const;

  ISettingsValues& values_;
  IProjectsUi& ui_;
  std::filesystem::path settingsFolder_;
  TNamedLock lock_;
  // Per entry, its value lines as last loaded or saved: what "changed since
  // loading" is measured against.
  std::map<std::string, std::vector<std::string>> base_;
  // The last load could not read the file: saving would overwrite it blind.
  bool readFailed_ = false;
};

// A new project's name: letters A-Z and a-z, digits, "-", "_" and "~" only
// (so no extension and no folder).
bool IsValidProjectFileName(std::string_view name);

// ---- Form position and size ----------------------------------------------

struct TFormRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TFormRect&) const = default;
};

// settings folder + the program's file name in lower case, ".exe" replaced by
// (or, without one, followed by) ".positions.ini".
std::filesystem::path PositionsFileName(const std::filesystem::path& settingsFolder, const std::string& programName);
// "left,top,width,height,Norm" for a normal window; for a maximised one
// "Max" and a rectangle inset from the work area by 1/16 of its width and
// 1/8 of its height on each side.
std::string PositionsLine(const TFormRect& bounds, bool maximized, const TFormRect& workArea);

struct TFormPlacement {
  bool Maximized = false;
  TFormRect Bounds;  // with Maximized: the normal bounds to remember
  bool SetPosition = true;
  bool SetWidth = true;
  bool SetHeight = true;
};
// How the form is placed from the positions file's first line (nothing: no
// file): without a file it fills the work area from its top-left corner.
TFormPlacement PlaceForm(const std::optional<std::string>& firstLine, const TFormRect& workArea,
                         const TFormRect& currentBounds);
// Writes the line (retry rule; a failure is ignored).
void FormSize_Save(const std::filesystem::path& positionsFile, const std::string& line);
// The first line of the positions file, nothing when there is no file.
std::optional<std::string> ReadPositionsLine(const std::filesystem::path& positionsFile);

}  // namespace dorvan
