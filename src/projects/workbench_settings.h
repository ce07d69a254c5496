// The workbench's settings as typed values: the application settings (one
// file per installation) and a project's settings (its settings.ini).
//
// Each value is bound to the entry that stores it ("name.property", the
// names the files have always used); TSettingsFileStore keeps the file
// format, the lock and the merge with other instances. The window shows and
// edits these values, the backup core and the command line read them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "projects/settings_file_store.h"

namespace dorvan {

struct TApplicationSettings {
  std::string LastProject;                  // the project opened last
  std::vector<std::string> Servers;         // kept as found; nothing reads it
  int EditorSplitterHeight = -1;            // the editor's height above the results; -1: not set
  std::string WorkstationId;                // computer name + "-" + a number, made once
  std::vector<std::string> GatewayAccounts; // one line per application URL: URL "##" user
  int EditorZoom = 0;
  std::string CompareProgram;               // the file-compare program ("" : the default)
  std::string TextEditorProgram;            // the text editor ("" : the default)
  std::string FileManagerProgram;           // the program that shows folders ("" : the default)
  bool AcceptCompletionWithPunctuation = false;
  std::string LastExportFolder;
};

struct TProjectSettings {
  std::string BackupFolder;                 // where backups go, relative to the project or absolute
  std::vector<std::string> LastSql;         // the editor's text when the project closed
  std::vector<std::string> NewBackupTables;
  std::vector<std::string> Pages;           // the editor page files, in list order
  std::vector<std::string> SimilarProjects; // the comparison's similar projects
  std::vector<std::string> Databases;       // the databases of the project's server
  std::string LastPage;                     // the page file shown last
  std::vector<std::string> ChartChoices;    // each page's chart choice, one line per page
};

// The values of a settings object, each under its entry, as the settings file
// component reads and writes them. Entries keep the order of binding.
class TSettingsFields : public ISettingsValues {
 public:
  void Text(const std::string& name, std::string& field);
  // "Lines" for TValueKind::Memo, "Items" for TValueKind::List.
  void Lines(const std::string& name, TValueKind kind, std::vector<std::string>& field);
  // "Value": written with five decimals, read rounded to a whole number.
  void Whole(const std::string& name, int& field);
  void Flag(const std::string& name, bool& field);

  // "name.property" per value, in binding order.
  const std::vector<std::string>& Entries() const { return entries_; }

  std::optional<TValueKind> KindOf(const std::string& name) override;
  std::string KindName(const std::string& name) override;
  TPropertyValue Get(const std::string& name, TPropertyKind property) override;
  void Set(const std::string& name, TPropertyKind property, const TPropertyValue& value) override;

 private:
  struct TField {
    std::string name;
    TValueKind kind;
    std::function<TPropertyValue()> get;
    std::function<void(const TPropertyValue&)> set;
  };
  const TField* Find(const std::string& name) const;
  std::vector<TField> fields_;
  std::vector<std::string> entries_;
};

void BindFields(TSettingsFields& fields, TApplicationSettings& values);
void BindFields(TSettingsFields& fields, TProjectSettings& values);

// A settings object and its file.
template <class TValues>
class TSettingsFile {
 public:
  TSettingsFile(IProjectsUi& ui, std::filesystem::path settingsFolder) : file_(fields_, ui, std::move(settingsFolder)) {
    BindFields(fields_, Values);
    file_.PropertiesList = fields_.Entries();
  }
  TSettingsFile(const TSettingsFile&) = delete;
  TSettingsFile& operator=(const TSettingsFile&) = delete;

  TValues Values;
  TSettingsFileStore& File() { return file_; }

 private:
  TSettingsFields fields_;
  TSettingsFileStore file_;
};

using TApplicationSettingsFile = TSettingsFile<TApplicationSettings>;
using TProjectSettingsFile = TSettingsFile<TProjectSettings>;

// The values of a settings file as the window would load them (a missing
// file gives the defaults), without showing anything.
TApplicationSettings ReadApplicationSettings(const std::filesystem::path& file);
TProjectSettings ReadProjectSettings(const std::filesystem::path& file);

}  // namespace dorvan
