/*
 * Keeps a project's settings file in step with the values of named components. Entries turns
 * PropertiesList into checked entries, RenderEntry and ApplyEntry convert one value to and from
 * its section text, and LoadValues applies a file and records in base_ what it left in the
 * components. SetProject chooses the file, takes a named lock outside single-project mode unless
 * ForceNomutex is set, loads it and fires the callbacks. SaveProject writes under a lock file and
 * keeps the file's value for every entry not changed here since the last load or save;
 * ProjectCanClose, NewProject, CloseProject and SaveProjectAs are built on these calls. The free
 * functions at the end save and restore a form's placement in a positions file.
 */
#include "projects/settings_file_store.h"

#include <cmath>
#include <stdexcept>

#include "projects/settings_folder.h"
#include "util/sections.h"
#include "util/text.h"

namespace dorvan {
namespace fs = std::filesystem;

namespace {

// The lines written under an entry's header; never empty, so every header is followed by at least
// one value line.
std::vector<std::string> ValueLines(const std::string& text) {
  std::vector<std::string> lines = SplitTextLines(text);
  if (lines.empty()) lines.emplace_back();  // an empty value is an empty line
  return lines;
}

std::string JoinCrLf(const std::vector<std::string>& lines) { return Join(lines, "\r\n"); }

// A failed lookup gives the default time, the same value SetProject stores for a missing file, so
// ProjectModifiedExternally compares like with like.
fs::file_time_type LastWriteTime(const fs::path& file) {
  std::error_code ec;
  const auto t = fs::last_write_time(file, ec);
  return ec ? fs::file_time_type{} : t;
}

// Only an exact "[entry]" line counts; SaveProject uses it to tell an entry missing from the file
// (this instance's value is written) from one that is present with an empty body.
bool HasHeader(const std::vector<std::string>& lines, const std::string& entry) {
  const std::string header = "[" + entry + "]";
  for (const auto& line : lines) {
    if (line == header) return true;
  }
  return false;
}

}  // namespace

TSettingsFileStore::TSettingsFileStore(ISettingsValues& values, IProjectsUi& ui, fs::path settingsFolder)
    : values_(values), ui_(ui), settingsFolder_(std::move(settingsFolder)) {}

// Rebuilt on every call, so each bad line is reported again every time it runs. A line is skipped
// when it is blank, cannot be split into component and property, names an unknown property or
// component, or pairs a property with a component kind it does not fit; later steps therefore only
// see usable entries.
std::vector<TSettingsFileStore::TEntry> TSettingsFileStore::Entries() {
  std::vector<TEntry> entries;
  for (const auto& raw : PropertiesList) {
    TEntry e;
    if (IsBlankText(raw) || !SplitPropertyEntry(raw, e.name, e.property)) continue;
    e.entry = Trim(raw);
    e.kind = PropertyKindOf(e.property);
    if (e.kind == TPropertyKind::Unknown) {
      ui_.ShowError("Unknown property: " + e.property);
      continue;
    }
    const std::optional<TValueKind> kind = values_.KindOf(e.name);
    if (!kind) {
      ui_.ShowError("Component " + e.name + " not found");
      continue;
    }
    e.valueKind = *kind;
    // Items suits every kind except Other and Memo; Lines suits only Memo.
    if ((e.kind == TPropertyKind::Items && (e.valueKind == TValueKind::Other || e.valueKind == TValueKind::Memo)) ||
        (e.kind == TPropertyKind::Lines && e.valueKind != TValueKind::Memo)) {
      ui_.ShowError("Unknown class for object " + e.name);
      continue;
    }
    if (e.kind == TPropertyKind::Columns && e.valueKind != TValueKind::ListView) {
      ui_.ShowError("Unknown LV class for object: " + e.name + ", class: " + values_.KindName(e.name));
      continue;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// Gives nullopt only for Unknown, which Entries has already filtered out, so entries from Entries
// always render.
std::optional<std::vector<std::string>> TSettingsFileStore::RenderEntry(const TEntry& e) {
  const TPropertyValue v = values_.Get(e.name, e.kind);
  std::string text;
  switch (e.kind) {
    case TPropertyKind::Text: text = Escape(v.Text); break;
    case TPropertyKind::ItemIndex:
    case TPropertyKind::Width:
    case TPropertyKind::Height:
    case TPropertyKind::Left:
    // Numbers are written as decimal text, e.g. a Width of 640 becomes "640".
    case TPropertyKind::Top: text = std::to_string(v.Number); break;
    case TPropertyKind::Checked: text = v.Checked ? "1" : "0"; break;
    case TPropertyKind::Items:
      // The item list is joined with CRLF and escaped as a single text; LoadValues unescapes it
      // and ApplyEntry splits it back into lines.
      text = Escape(JoinCrLf(e.valueKind == TValueKind::ListView ? FormatListViewItems(v.ListItems) : v.Lines));
      break;
    case TPropertyKind::Lines: text = Escape(JoinCrLf(v.Lines)); break;
    case TPropertyKind::Date: text = FormatSettingsDate(v.Date); break;
    case TPropertyKind::Value: text = FormatSettingsNumber(v.Value); break;
    case TPropertyKind::Columns: {
      std::vector<std::string> widths;
      for (int w : v.Widths) widths.push_back(std::to_string(w));
      // e.g. widths {120, 80} become "120,80".
      text = Join(widths, ",");
      break;
    }
    case TPropertyKind::Unknown: return std::nullopt;
  }
  return ValueLines(text);
}

// Takes text that has already been unescaped, builds a single TPropertyValue and passes it to the
// component with one Set call.
void TSettingsFileStore::ApplyEntry(const TEntry& e, const std::string& text) {
  TPropertyValue v;
  switch (e.kind) {
    case TPropertyKind::Text: v.Text = text; break;
    // An index defaults to -1 and sizes and positions default to 0.
    case TPropertyKind::ItemIndex: v.Number = ParseSettingsInt(text, -1); break;
    case TPropertyKind::Width:
    case TPropertyKind::Height:
    case TPropertyKind::Left:
    case TPropertyKind::Top: v.Number = ParseSettingsInt(text, 0); break;
    // Only the exact text "1" checks the box; "true" or " 1" leaves it unchecked.
    case TPropertyKind::Checked: v.Checked = text == "1"; break;
    case TPropertyKind::Items:
      if (e.valueKind == TValueKind::ListView) v.ListItems = ParseListViewItems(SplitTextLines(text));
      else v.Lines = SplitTextLines(text);
      break;
    case TPropertyKind::Lines: v.Lines = SplitTextLines(text); break;
    case TPropertyKind::Date: {
      const std::optional<TLocalDateTime> date = ParseSettingsDate(text);
      // A date that cannot be parsed becomes today's date.
      v.Date = date ? *date : Today();
      break;
    }
    case TPropertyKind::Value: v.Value = ParseSettingsNumber(text); break;
    case TPropertyKind::Columns:
      // Each comma field gives one width, so the number of widths follows the number of fields.
      for (const auto& w : Split(text, ",")) v.Widths.push_back(ParseSettingsInt(w, 0));
      break;
    case TPropertyKind::Unknown: return;
  }
  values_.Set(e.name, e.kind, v);
}

// The whole file as this instance would write it now, a header and a body per entry;
// IsProjectChanged compares it with the disk.
std::vector<std::string> TSettingsFileStore::RenderValues() {
  std::vector<std::string> lines;
  for (const auto& e : Entries()) {
    std::optional<std::vector<std::string>> value = RenderEntry(e);
    if (!value) continue;
    lines.push_back("[" + e.entry + "]");
    lines.insert(lines.end(), value->begin(), value->end());
  }
  return lines;
}

void TSettingsFileStore::LoadValues(const std::vector<std::string>& lines) {
  const std::string text = JoinCrLf(lines);
  // The whole text is searched for "FormVersion=", and loading still goes on after the message.
  if (Contains(text, "FormVersion=")) ui_.ShowInformation("Upgrade required. Please see use unit upgrade_jv.pas");
  const std::vector<TEntry> entries = Entries();
  for (const auto& e : entries) {
    // An application settings file that lacks an entry leaves its value as
    // it was made.
    if (SingleProjectMode && !Contains(text, e.entry)) continue;
    // Outside single-project mode every entry is applied, including one the file lacks.
    ApplyEntry(e, Unescape(GetSectionText(lines, e.entry)));
  }
  // base_ holds what the components show after the load, in rendered form, so in SaveProject a
  // difference in formatting alone does not count as a change made here.
  base_.clear();
  for (const auto& e : entries) {
    if (auto value = RenderEntry(e)) base_[e.entry] = *value;
  }
}

// Values are applied whatever the outcome; readFailed_ makes SaveProject refuse to write, and only
// a clean read returns true.
bool TSettingsFileStore::LoadFile() {
  const TSharedFileRead read = ReadSharedFile(ProjectFn, RetryDelay);
  readFailed_ = read.Outcome == TFileReadOutcome::Unreadable;
  LoadValues(read.Lines);
  return read.Outcome == TFileReadOutcome::Read;
}

// The same normalized name already held returns true without acquiring again. On an exception or a
// failed acquire the error is shown and the old lock stays held.
bool TSettingsFileStore::TakeLock(const std::string& lockName) {
  const std::string normalized = NormalizeLockName(lockName);
  if (lock_.Held() && lock_.Name() == normalized) return true;
  TNamedLock fresh;
  try {
    fresh = TNamedLock::TryAcquire(lockName);
  } catch (const std::exception& e) {
    ui_.ShowError(e.what());
    return false;
  }
  if (!fresh.Held()) {
    ui_.ShowError("Could not create mutex: " + normalized);
    return false;
  }
  lock_ = std::move(fresh);  // the old lock goes only now that the new one is held
  return true;
}

// Ensures a leading dot, e.g. "ini" gives ".ini"; ".ini" and an empty extension stay as they are.
std::string TSettingsFileStore::Extension() const {
  return ProjectExtension.empty() || ProjectExtension[0] == '.' ? ProjectExtension : "." + ProjectExtension;
}

// Only ASCII letters, digits, '-', '_' and '~' are accepted, so a dot, a space or a path separator
// is refused, e.g. "my.proj".
bool IsValidProjectFileName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

// An empty fileName leaves no project: ProjectFn is empty, values load from nothing and the
// defaults callback runs. The lock is taken before ProjectFn changes, so a refusal leaves the
// current project as it was.
bool TSettingsFileStore::SetProject(const std::string& fileName) {
  const std::string extension = Extension();
  fs::path file;
  std::string lockName;
  if (!fileName.empty()) {
    file = fileName;
    if (!file.has_extension()) file += extension;
    file = InSettingsFolder(settingsFolder_, file.string());
    // The lock is named after the file's stem, e.g. "alpha.ini" gives "alpha".
    lockName = file.stem().string();
  }
  if (!SingleProjectMode && !ForceNomutex && !lockName.empty() && !TakeLock(lockName)) {
    ui_.ShowError("Project " + lockName + " is already open");
    return false;
  }
  ProjectFn = file;
  // The file name with the extension text replaced by nothing, e.g. "alpha.ini" gives "alpha".
  ProjectName = file.empty() ? std::string() : ReplaceAll(file.filename().string(), extension, "");
  std::error_code ec;
  const bool exists = !file.empty() && fs::exists(file, ec);
  // The timestamp is taken before the load, and a missing file gets the default time.
  LastLoadedFileDt = exists ? LastWriteTime(file) : fs::file_time_type{};
  if (exists) {
    LoadFile();
  } else {
    readFailed_ = false;
    LoadValues({});
    // Defaults are set after the empty load, so they replace whatever the empty sections applied.
    if (OnSetProjectDefaultValues) OnSetProjectDefaultValues();
  }
  if (!SingleProjectMode && !ForceNocaptionchange && OnCaptionChange) {
    // e.g. an empty CaptionHeader with project "alpha" gives "Project: alpha"; a header "Tool"
    // gives "Tool, alpha".
    if (ProjectName.empty()) OnCaptionChange(CaptionHeader);
    else OnCaptionChange((CaptionHeader.empty() ? std::string("Project: ") : CaptionHeader + ", ") + ProjectName);
  }
  if (!ProjectName.empty() && OnProjectLoad) OnProjectLoad();
  return true;
}

// The modes are set before delegating, so single-project mode already skips the lock and the
// caption here.
bool TSettingsFileStore::SetProject(const std::string& fileName, bool autoSave, bool singleProjectMode) {
  AutoSave = autoSave;
  SingleProjectMode = singleProjectMode;
  return SetProject(fileName);
}

// e.g. "Tool.EXE" becomes "tool.ini" in the settings folder, with auto-save on and single-project
// mode set.
bool TSettingsFileStore::SetSingleProject(const std::string& programName) {
  std::string name = ToLower(fs::path(programName).filename().string());
  if (EndsWith(name, ".exe")) name.resize(name.size() - 4);
  return SetProject((settingsFolder_ / (name + ".ini")).string(), true, true);
}

// Loads again without touching the lock, the caption or the callbacks; a missing file resets the
// timestamp and returns false.
bool TSettingsFileStore::ReloadProject() {
  std::error_code ec;
  if (ProjectFn.empty() || !fs::exists(ProjectFn, ec)) {
    LastLoadedFileDt = fs::file_time_type{};
    return false;
  }
  LastLoadedFileDt = LastWriteTime(ProjectFn);
  LoadFile();
  return true;
}

bool TSettingsFileStore::SaveProject() {
  if (ProjectFn.empty()) return false;
  // The before-save callback runs only for saves the user requested, not auto-saves.
  if (!AutoSave && OnProjectBeforeSave) OnProjectBeforeSave();
  const std::vector<TEntry> entries = Entries();
  std::vector<std::pair<const TEntry*, std::string>> adopted;
  try {
    // A file that could not be read is not written over blind.
    if (readFailed_) throw std::runtime_error("unread");
    CreatePrivateFolders(ProjectFn.parent_path());
    // The lock file is held until the try block ends, so the file is read and written under it and
    // the adopted values are applied after it is released.
    TFileLock lock(LockFileFor(ProjectFn), LockWait);
    const TSharedFileRead disk = ReadSharedFile(ProjectFn, RetryDelay);
    if (disk.Outcome == TFileReadOutcome::Unreadable) throw std::runtime_error("unreadable");
    std::vector<std::string> out;
    for (const auto& e : entries) {
      std::optional<std::vector<std::string>> value = RenderEntry(e);
      if (!value) continue;
      auto base = base_.find(e.entry);
      // Unchanged here means the rendered value still equals the one recorded at the last load or
      // save.
      const bool mineUnchanged = base != base_.end() && base->second == *value;
      if (mineUnchanged && HasHeader(disk.Lines, e.entry)) {
        // Not changed here: the file's value stays, another instance may have set it.
        std::vector<std::string> theirs = GetSectionLines(disk.Lines, e.entry);
        // An empty section body is read as one empty line, as ValueLines would write it.
        if (theirs.empty()) theirs.emplace_back();
        // Values are compared trimmed, so a difference in surrounding whitespace alone is not
        // adopted into the components.
        if (Trim(JoinCrLf(theirs)) != Trim(JoinCrLf(*value))) adopted.emplace_back(&e, Unescape(JoinCrLf(theirs)));
        value = std::move(theirs);
      }
      out.push_back("[" + e.entry + "]");
      out.insert(out.end(), value->begin(), value->end());
    }
    // Only entries are written, so sections of the file that match no entry are not carried over.
    WriteSharedFile(ProjectFn, out, RetryDelay);
  } catch (const std::exception&) {
    ui_.ShowError(SavingFailedMessage(ProjectFn));
    return false;
  }
  // Adopted values reach the components only after the write succeeded; a failed save leaves the
  // components and base_ untouched.
  for (const auto& [e, text] : adopted) ApplyEntry(*e, text);
  base_.clear();
  for (const auto& e : entries) {
    if (auto value = RenderEntry(e)) base_[e.entry] = *value;
  }
  Modified = false;
  // The new write time becomes the reference, so this instance's own save is not reported as an
  // external change.
  LastLoadedFileDt = LastWriteTime(ProjectFn);
  if (OnProjectSave) OnProjectSave();
  return true;
}

bool TSettingsFileStore::IsProjectChanged() {
  // No project, or a path containing "empty.ini", never counts as changed.
  if (ProjectName.empty() || Contains(ToLower(ProjectFn.string()), "empty.ini")) return false;
  std::error_code ec;
  if (!fs::exists(ProjectFn, ec) || Modified) return true;
  const TSharedFileRead disk = ReadSharedFile(ProjectFn, RetryDelay);
  // A missing file, unsaved edits or an unreadable file count as changed; otherwise the rendered
  // sections are compared with the file's.
  if (disk.Outcome != TFileReadOutcome::Read) return true;
  return SettingsSections(RenderValues()) != SettingsSections(disk.Lines);
}

bool TSettingsFileStore::ProjectCanClose() {
  if (IgnoreChangesOnExit || ProjectFn.empty() || !IsProjectChanged()) return true;
  // A failed save keeps the form open: closing would lose the changes.
  if (ForceSaveChanges) return SaveProject();
  switch (ui_.AskYesNoCancel("Project " + ProjectName + " has changed. Save changes?" +
                             "\r\r(Press Shift-Cancel to examine differences in Winmerge)")) {
    case TAnswer::Yes: return SaveProject();
    // Answering No clears Modified and lets the project close unsaved.
    case TAnswer::No: Modified = false; return true;
    case TAnswer::Cancel: break;
  }
  return false;
}

bool TSettingsFileStore::SaveProjectAs() {
  const std::string extension = Extension();
  const std::optional<fs::path> chosen =
      ui_.AskSaveFile("Projects (*" + extension + ")", "*" + extension, settingsFolder_);
  // A cancelled dialog or an empty name changes nothing.
  if (!chosen || chosen->empty()) return false;
  fs::path file = *chosen;
  // A missing or different extension is appended, e.g. "beta" gives "beta.ini".
  if (file.extension() != extension) file += extension;
  file = InSettingsFolder(settingsFolder_, file.string());
  const fs::path former = ProjectFn;
  std::error_code ec;
  // The former file is removed only when it is a different, zero-byte regular file.
  if (!former.empty() && former != file && fs::is_regular_file(former, ec) && fs::file_size(former, ec) == 0)
    fs::remove(former, ec);
  // Every value goes to the new file as it stands now: nothing there is
  // another instance's to keep.
  const auto base = std::move(base_);
  const bool readFailed = readFailed_;
  base_.clear();
  readFailed_ = false;
  ProjectFn = file;
  // On failure ProjectFn, base_ and readFailed_ are put back, so the old project stays current; on
  // success SetProject loads the new file and takes its lock.
  if (!SaveProject()) {
    ProjectFn = former;
    base_ = base;
    readFailed_ = readFailed;
    return false;
  }
  return SetProject(file.string());
}

bool TSettingsFileStore::NewProject() {
  if (!ProjectCanClose()) return false;
  // Changes are ignored because ProjectCanClose has just settled them.
  CloseProject(true);
  // "empty.ini" (normally missing, which empties every value).
  const fs::path empty = settingsFolder_ / "empty.ini";
  std::error_code ec;
  LoadValues(fs::exists(empty, ec) ? ReadSharedFile(empty, RetryDelay).Lines : std::vector<std::string>{});
  // Cleared so the emptied values do not count as unsaved changes.
  Modified = false;
  // The question repeats until the name is valid and unused, or the user cancels.
  for (;;) {
    const std::optional<std::string> name = ui_.AskText("New project", "Enter new project name:");
    if (!name) return false;
    if (!IsValidProjectFileName(*name)) {
      ui_.ShowError("Please enter a valid project name, without an extension.");
      continue;
    }
    const fs::path file = settingsFolder_ / (*name + Extension());
    if (fs::exists(file, ec)) {
      ui_.ShowError("Project " + *name + " already exists");
      continue;
    }
    return SetProject(file.string());
  }
}

bool TSettingsFileStore::CloseProject(bool ignoreChanges) {
  if (!ignoreChanges && !ProjectCanClose()) return false;
  // The lock is released before SetProject("") clears the file, and the close callback runs last.
  lock_.Release();
  Modified = false;
  SetProject("");
  if (OnProjectClose) OnProjectClose();
  return true;
}

bool TSettingsFileStore::ProjectModifiedExternally() const {
  std::error_code ec;
  if (ProjectFn.empty() || !fs::exists(ProjectFn, ec)) return false;
  const auto diff = LastWriteTime(ProjectFn) - LastLoadedFileDt;
  const double seconds = std::fabs(std::chrono::duration<double>(diff).count());
  // Differences under 2 s count as none, and so do differences between 3598 and 3602 s; e.g. 1.5 s
  // gives false, 10 s true, 3600 s false.
  return seconds >= 2 && !(seconds >= 3598 && seconds <= 3602);
}

// Only sets the defaults; no file is read.
void TSettingsFileStore::Init() {
  if (OnSetProjectDefaultValues) OnSetProjectDefaultValues();
}

// ---------------------------------------------------------------- positions

fs::path PositionsFileName(const fs::path& settingsFolder, const std::string& programName) {
  // The same name rule as SetSingleProject, e.g. "Tool.EXE" gives "tool.positions.ini".
  std::string name = ToLower(fs::path(programName).filename().string());
  if (EndsWith(name, ".exe")) name.resize(name.size() - 4);
  return settingsFolder / (name + ".positions.ini");
}

std::string PositionsLine(const TFormRect& bounds, bool maximized, const TFormRect& workArea) {
  TFormRect r = bounds;
  if (maximized) {
    // A maximized form stores a rectangle centered in the work area, e.g. 1920x1080 gives
    // "120,135,1680,810,Max".
    r.Left = workArea.Width / 16;
    r.Top = workArea.Height / 8;
    r.Width = workArea.Width - 2 * r.Left;
    r.Height = workArea.Height - 2 * r.Top;
  }
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Width) + "," +
         std::to_string(r.Height) + "," + (maximized ? "Max" : "Norm");
}

TFormPlacement PlaceForm(const std::optional<std::string>& firstLine, const TFormRect& workArea,
                         const TFormRect& currentBounds) {
  TFormPlacement placement;
  // With no saved line the form fills the work area.
  if (!firstLine) {
    placement.Bounds = workArea;
    return placement;
  }
  std::vector<std::string> fields = Split(*firstLine, ",");
  // Short lines are padded to five fields, e.g. "10,20" keeps left 10 and top 20, and the current
  // width and height.
  fields.resize(std::max<size_t>(fields.size(), 5));
  if (Trim(fields[4]) == "Max") {
    placement.Maximized = true;
    placement.Bounds = currentBounds;
    return placement;
  }
  placement.Bounds.Left = ParseSettingsInt(fields[0], 0);
  placement.Bounds.Top = ParseSettingsInt(fields[1], 0);
  placement.Bounds.Width = ParseSettingsInt(fields[2], 0);
  placement.Bounds.Height = ParseSettingsInt(fields[3], 0);
  // A width or height that is not positive keeps the form's current size.
  placement.SetWidth = placement.Bounds.Width > 0;
  placement.SetHeight = placement.Bounds.Height > 0;
  if (!placement.SetWidth) placement.Bounds.Width = currentBounds.Width;
  if (!placement.SetHeight) placement.Bounds.Height = currentBounds.Height;
  return placement;
}

// Uses WriteSharedFile's default retry instead of a store's RetryDelay.
void FormSize_Save(const fs::path& positionsFile, const std::string& line) {
  try {
    WriteSharedFile(positionsFile, {line});
  } catch (const std::exception&) {
    // Window positions are not worth a message.
  }
}

std::optional<std::string> ReadPositionsLine(const fs::path& positionsFile) {
  const TSharedFileRead read = ReadSharedFile(positionsFile);
  if (read.Outcome != TFileReadOutcome::Read) return std::nullopt;
  // Gives nothing for a missing or unreadable file, an empty string for a file without lines,
  // otherwise only the first line.
  return read.Lines.empty() ? std::string() : read.Lines[0];
}

}  // namespace dorvan
