/*
 * Adapts the plain settings structs to the settings file store. Each bind call records a field
 * under its name, with a getter and a setter that hold a reference to one struct member, and
 * appends that field's "name.property" entry. The BindFields overloads list these bindings for the
 * application and the project settings. The store then reads and writes through Get and Set, which
 * find the binding by name without regard to case. ReadSettings builds such a settings file with a
 * silent UI, points it at one file, reloads it and returns a copy of the values.
 */
#include "projects/workbench_settings.h"

#include <cmath>

#include "util/text.h"

namespace dorvan {

namespace fs = std::filesystem;

// Each lambda captures the member by reference, so the bound struct must outlive these fields and
// stay in place; TSettingsFile keeps both as members and deletes copying.
void TSettingsFields::Text(const std::string& name, std::string& field) {
  fields_.push_back({name, TValueKind::Other, [&field] {
                       TPropertyValue v;
                       v.Text = field;
                       return v;
                     },
                     [&field](const TPropertyValue& v) { field = v.Text; }});
  entries_.push_back(name + ".Text");
}

// The kind is stored for KindOf and picks the entry suffix: ".Lines" for Memo and ".Items" for any
// other kind.
void TSettingsFields::Lines(const std::string& name, TValueKind kind, std::vector<std::string>& field) {
  fields_.push_back({name, kind, [&field] {
                       TPropertyValue v;
                       v.Lines = field;
                       return v;
                     },
                     [&field](const TPropertyValue& v) { field = v.Lines; }});
  entries_.push_back(name + (kind == TValueKind::Memo ? ".Lines" : ".Items"));
}

// Reading goes through std::lround, so halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
void TSettingsFields::Whole(const std::string& name, int& field) {
  fields_.push_back({name, TValueKind::Other, [&field] {
                       TPropertyValue v;
                       v.Value = field;
                       return v;
                     },
                     [&field](const TPropertyValue& v) { field = static_cast<int>(std::lround(v.Value)); }});
  entries_.push_back(name + ".Value");
}

void TSettingsFields::Flag(const std::string& name, bool& field) {
  fields_.push_back({name, TValueKind::Other, [&field] {
                       TPropertyValue v;
                       v.Checked = field;
                       return v;
                     },
                     [&field](const TPropertyValue& v) { field = v.Checked; }});
  entries_.push_back(name + ".Checked");
}

// A linear scan; if a name were bound twice, the first binding would win.
const TSettingsFields::TField* TSettingsFields::Find(const std::string& name) const {
  for (const TField& f : fields_)
    if (IEquals(f.name, name)) return &f;
  return nullptr;
}

std::optional<TValueKind> TSettingsFields::KindOf(const std::string& name) {
  const TField* f = Find(name);
  if (!f) return std::nullopt;
  return f->kind;
}

// Every bound name reports "value" and an unknown name reports an empty string.
std::string TSettingsFields::KindName(const std::string& name) { return Find(name) ? "value" : ""; }

// An unknown name gives a default-constructed value; the property kind is ignored because each
// field carries exactly one property.
TPropertyValue TSettingsFields::Get(const std::string& name, TPropertyKind) {
  const TField* f = Find(name);
  return f ? f->get() : TPropertyValue{};
}

// Entries whose names are not bound are dropped without notice.
void TSettingsFields::Set(const std::string& name, TPropertyKind, const TPropertyValue& value) {
  if (const TField* f = Find(name)) f->set(value);
}

// The binding order fixes the order of Entries, which TSettingsFile hands to the store as its
// properties list.
void BindFields(TSettingsFields& f, TApplicationSettings& v) {
  f.Text("edLastSelectedProject", v.LastProject);
  f.Lines("edServer", TValueKind::List, v.Servers);
  f.Whole("edSplitterHeight", v.EditorSplitterHeight);
  f.Text("edWorkStationId", v.WorkstationId);
  f.Lines("edTunnels", TValueKind::List, v.GatewayAccounts);
  f.Whole("edEditorZoom", v.EditorZoom);
  f.Text("edWinmergePath", v.CompareProgram);
  f.Text("edTextEditorPath", v.TextEditorProgram);
  f.Text("edFileManagerPath", v.FileManagerProgram);
  f.Flag("cbAcceptCompletionWithPunctuation", v.AcceptCompletionWithPunctuation);
  f.Text("edLastExportFolder", v.LastExportFolder);
}

void BindFields(TSettingsFields& f, TProjectSettings& v) {
  f.Text("edBackupRelativePath", v.BackupFolder);
  f.Lines("edLastSQL", TValueKind::Memo, v.LastSql);
  f.Lines("edNewBackupTables", TValueKind::Memo, v.NewBackupTables);
  f.Lines("cbEditors", TValueKind::List, v.Pages);
  f.Lines("edSimilarProjects", TValueKind::List, v.SimilarProjects);
  f.Lines("edDatabases", TValueKind::Memo, v.Databases);
  f.Text("edLastEditor", v.LastPage);
  f.Lines("edChartChoices", TValueKind::Memo, v.ChartChoices);
}

namespace {

// Reading shows nothing: the entries are this program's own, and an old
// file's notice is the window's business.
class TQuietUi : public IProjectsUi {
 public:
  void ShowError(const std::string&) override {}
  void ShowInformation(const std::string&) override {}
  // Any question the store asks while reading is answered with Cancel.
  TAnswer AskYesNoCancel(const std::string&) override { return TAnswer::Cancel; }
};

// The settings folder is the file's parent. ProjectFn is set before ReloadProject, because the
// reload works on that path.
template <class TValues>
TValues ReadSettings(const fs::path& file, bool singleProjectMode) {
  TQuietUi ui;
  TSettingsFile<TValues> settings(ui, file.parent_path());
  settings.File().SingleProjectMode = singleProjectMode;
  settings.File().RetryDelay = std::chrono::milliseconds(50);
  settings.File().ProjectFn = file;
  settings.File().ReloadProject();
  return settings.Values;
}

}  // namespace

TApplicationSettings ReadApplicationSettings(const fs::path& file) {
  return ReadSettings<TApplicationSettings>(file, true);
}

TProjectSettings ReadProjectSettings(const fs::path& file) { return ReadSettings<TProjectSettings>(file, false); }

}  // namespace dorvan
