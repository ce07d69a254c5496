#include "projects/workbench_settings.h"

#include <cmath>

#include "util/text.h"

namespace dorvan {

namespace fs = std::filesystem;

void TSettingsFields::Text(const std::string& control, std::string& field) {
  fields_.push_back({control, TControlKind::Other, [&field] {
                       TPropertyValue v;
                       v.Text = field;
                       return v;
                     },
                     [&field](const TPropertyValue& v) { field = v.Text; }});
  entries_.push_back(control + ".Text");
}

void TSettingsFields::Lines(const std::string& control, TControlKind kind, std::vector<std::string>& field) {
  fields_.push_back({control, kind, [&field] {
                       TPropertyValue v;
                       v.Lines = field;
                       return v;
                     },
                     [&field](const TPropertyValue& v) { field = v.Lines; }});
  entries_.push_back(control + (kind == TControlKind::Memo ? ".Lines" : ".Items"));
}

void TSettingsFields::Whole(const std::string& control, int& field) {
  fields_.push_back({control, TControlKind::Other, [&field] {
                       TPropertyValue v;
                       v.Value = field;
                       return v;
                     },
                     [&field](const TPropertyValue& v) { field = static_cast<int>(std::lround(v.Value)); }});
  entries_.push_back(control + ".Value");
}

void TSettingsFields::Flag(const std::string& control, bool& field) {
  fields_.push_back({control, TControlKind::Other, [&field] {
                       TPropertyValue v;
                       v.Checked = field;
                       return v;
                     },
                     [&field](const TPropertyValue& v) { field = v.Checked; }});
  entries_.push_back(control + ".Checked");
}

const TSettingsFields::TField* TSettingsFields::Find(const std::string& control) const {
  for (const TField& f : fields_)
    if (IEquals(f.control, control)) return &f;
  return nullptr;
}

std::optional<TControlKind> TSettingsFields::FindControl(const std::string& control) {
  const TField* f = Find(control);
  if (!f) return std::nullopt;
  return f->kind;
}

std::string TSettingsFields::ClassName(const std::string& control) { return Find(control) ? "value" : ""; }

TPropertyValue TSettingsFields::Get(const std::string& control, TPropertyKind) {
  const TField* f = Find(control);
  return f ? f->get() : TPropertyValue{};
}

void TSettingsFields::Set(const std::string& control, TPropertyKind, const TPropertyValue& value) {
  if (const TField* f = Find(control)) f->set(value);
}

void BindFields(TSettingsFields& f, TApplicationSettings& v) {
  f.Text("edLastSelectedProject", v.LastProject);
  f.Lines("edServer", TControlKind::List, v.Servers);
  f.Whole("edSplitterHeight", v.EditorSplitterHeight);
  f.Text("edWorkStationId", v.WorkstationId);
  f.Lines("edTunnels", TControlKind::List, v.GatewayAccounts);
  f.Whole("edEditorZoom", v.EditorZoom);
  f.Text("edWinmergePath", v.CompareProgram);
  f.Text("edTextEditorPath", v.TextEditorProgram);
  f.Flag("cbAcceptCompletionWithPunctuation", v.AcceptCompletionWithPunctuation);
  f.Text("edLastExportFolder", v.LastExportFolder);
}

void BindFields(TSettingsFields& f, TProjectSettings& v) {
  f.Text("edBackupRelativePath", v.BackupFolder);
  f.Lines("edLastSQL", TControlKind::Memo, v.LastSql);
  f.Lines("edNewBackupTables", TControlKind::Memo, v.NewBackupTables);
  f.Lines("cbEditors", TControlKind::List, v.Pages);
  f.Lines("edSimilarProjects", TControlKind::List, v.SimilarProjects);
  f.Lines("edDatabases", TControlKind::Memo, v.Databases);
  f.Text("edLastEditor", v.LastPage);
}

namespace {

// Reading shows nothing: the entries are this program's own, and an old
// file's notice is the window's business.
class TQuietUi : public IProjectsUi {
 public:
  void ShowError(const std::string&) override {}
  void ShowInformation(const std::string&) override {}
  TAnswer AskYesNoCancel(const std::string&) override { return TAnswer::Cancel; }
};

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
