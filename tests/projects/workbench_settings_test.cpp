/*
 * Checks that the workbench's typed settings read the older INI files in the test data folder into
 * values and write them back byte for byte. It also checks the rules for reading without a window,
 * and that two instances saving the same file keep each other's entries. Each test gets a fresh
 * temporary folder and a RecordingUi from the fixture. Prepare shortens a settings file's retry
 * delay and lock wait so that any wait on a lock stays short.
 */
#include "projects/workbench_settings.h"

#include <gtest/gtest.h>

#include "projects_test_support.h"
#include "util/files.h"

using namespace dorvan;
using namespace dorvan::test;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// Settings files as the workbench wrote them before its settings were typed
// values: every entry filled, a text with a blank line and a "[" line.
const fs::path kData = fs::path(DORVAN_SOURCE_DIR) / "tests/projects/data";

// Sets the underlying file's retry delay to 1 ms and its lock wait to 200 ms, so a save or load
// that meets a held lock gives up quickly. Call it before the first load or save.
template <class TValues>
void Prepare(TSettingsFile<TValues>& s) {
  s.File().RetryDelay = milliseconds(1);
  s.File().LockWait = milliseconds(200);
}

// The RecordingUi collects the messages the settings files report; the first test expects its
// error list to stay empty.
struct WorkbenchSettings : PrivateRuntimeDir {
  TempDir dir;
  RecordingUi ui;
};

// The application file is copied in as dorvan.ini because SetSingleProject("dorvan") is expected
// to load that file from the folder. Every entry listed below must then come back as a typed
// value.
TEST_F(WorkbenchSettings, FilesOfTheControlsEraAreReadIntoValuesAndWrittenBackByteForByte) {
  {
    TApplicationSettingsFile app(ui, dir.path());
    Prepare(app);
    fs::copy_file(kData / "application_settings.ini", dir / "dorvan.ini");
    ASSERT_TRUE(app.File().SetSingleProject("dorvan"));
    const TApplicationSettings& v = app.Values;
    EXPECT_EQ(v.LastProject, "");
    EXPECT_EQ(v.Servers, (std::vector<std::string>{"srv1", "srv2"}));
    EXPECT_EQ(v.EditorSplitterHeight, 220);
    EXPECT_EQ(v.WorkstationId, "vm-4913953");
    EXPECT_EQ(v.GatewayAccounts, std::vector<std::string>{"http://h/Dorvan.aspx##sa"});
    EXPECT_EQ(v.EditorZoom, 4);
    EXPECT_EQ(v.CompareProgram, "/usr/bin/meld");
    EXPECT_EQ(v.TextEditorProgram, "/usr/bin/kate");
    EXPECT_EQ(v.FileManagerProgram, "/usr/bin/nautilus");
    EXPECT_TRUE(v.AcceptCompletionWithPunctuation);
    EXPECT_EQ(v.LastExportFolder, "/tmp/exports");
    // Pointing ProjectFn at a new name makes SaveProject write a fresh file, so comparing its
    // bytes with the source proves nothing was lost or reformatted.
    app.File().ProjectFn = dir / "again.ini";
    ASSERT_TRUE(app.File().SaveProject());
    EXPECT_EQ(dir.Read("again.ini"), ReadFileBytes(kData / "application_settings.ini"));
  }
  {
    TProjectSettingsFile project(ui, dir.path());
    Prepare(project);
    // dir.Write creates the p subfolder, writes the bytes there and returns the path, which then
    // becomes the file to reload.
    project.File().ProjectFn = dir.Write("p/settings.ini", ReadFileBytes(kData / "project_settings.ini"));
    ASSERT_TRUE(project.File().ReloadProject());
    const TProjectSettings& v = project.Values;
    EXPECT_EQ(v.BackupFolder, "backups/daily");
    // A multi-line text is kept line by line: the blank line, the line starting with "[" (not
    // taken as a section header) and the leading spaces all survive.
    EXPECT_EQ(v.LastSql, (std::vector<std::string>{"select 'second page'", "", "[x] no header", "  indented"}));
    EXPECT_EQ(v.NewBackupTables, (std::vector<std::string>{"dbo.Orders", "dbo.Lines"}));
    EXPECT_EQ(v.Pages, (std::vector<std::string>{"editor_001.sql", "editor_002.sql"}));
    EXPECT_EQ(v.SimilarProjects, (std::vector<std::string>{"Demo live", "Demo test"}));
    EXPECT_TRUE(v.Databases.empty());
    EXPECT_EQ(v.LastPage, "editor_002.sql");
    // Each chart choice keeps its tab-separated fields verbatim, including an empty field and a
    // backslash sequence.
    EXPECT_EQ(v.ChartChoices, (std::vector<std::string>{"editor_001.sql\tpie\tCountry\tn",
                                                        "editor_002.sql\tline\t\tTotal\\s\tCount"}));
    // The q folder does not exist yet, so the assertion expects SaveProject to create it.
    project.File().ProjectFn = dir / "q/settings.ini";
    ASSERT_TRUE(project.File().SaveProject());
    EXPECT_EQ(dir.Read("q/settings.ini"), ReadFileBytes(kData / "project_settings.ini"));
  }
  // Neither the load nor the save in either block may report an error to the UI.
  EXPECT_EQ(ui.errors, std::vector<std::string>{});
}

TEST_F(WorkbenchSettings, ReadingWithoutAWindowFollowsTheWindowsRules) {
  // The application settings keep a value its file lacks; a project's file
  // lacking an entry gives the empty value; no file gives the defaults.
  const fs::path app = dir.Write("dorvan.ini", "\xEF\xBB\xBF[edWorkStationId.Text]\r\n>box-1234567\r\n");
  // The file holds only the workstation entry, so every other value must come from its default.
  const TApplicationSettings a = ReadApplicationSettings(app);
  EXPECT_EQ(a.WorkstationId, "box-1234567");
  // The splitter height is absent from the file, so it keeps the default of -1. The next line
  // gives the same default when the file does not exist at all.
  EXPECT_EQ(a.EditorSplitterHeight, -1);
  EXPECT_EQ(ReadApplicationSettings(dir / "none.ini").EditorSplitterHeight, -1);

  const fs::path project = dir.Write("p/settings.ini", "\xEF\xBB\xBF[edBackupRelativePath.Text]\r\n>  /srv/backups \r\n");
  const TProjectSettings p = ReadProjectSettings(project);
  // The value line carries spaces on both sides, and the expected result shows they are trimmed.
  EXPECT_EQ(p.BackupFolder, "/srv/backups");
  EXPECT_TRUE(p.Pages.empty());
  // A project file that does not exist gives empty values.
  EXPECT_EQ(ReadProjectSettings(dir / "p/none.ini").BackupFolder, "");
}

// Both instances work on the same file, as two running workbenches would.
TEST_F(WorkbenchSettings, AChangedValueIsSavedAndAnotherInstancesEntriesStay) {
  TProjectSettingsFile mine(ui, dir.path());
  TProjectSettingsFile theirs(ui, dir.path());
  Prepare(mine);
  Prepare(theirs);
  const fs::path file = dir.Write("p/settings.ini", ReadFileBytes(kData / "project_settings.ini"));
  // Both instances load the same file before either one changes anything.
  for (auto* s : {&mine, &theirs}) {
    s->File().ProjectFn = file;
    ASSERT_TRUE(s->File().ReloadProject());
  }
  theirs.Values.BackupFolder = "elsewhere";
  ASSERT_TRUE(theirs.File().SaveProject());
  mine.Values.Databases = {"master", "sales"};
  // Mine saves after theirs and changed only Databases. The assertions show that the save merges
  // with the file's current content: theirs' folder is kept on disk and is also taken into mine's
  // values.
  ASSERT_TRUE(mine.File().SaveProject());
  EXPECT_EQ(mine.Values.BackupFolder, "elsewhere");
  const TProjectSettings read = ReadProjectSettings(file);
  EXPECT_EQ(read.BackupFolder, "elsewhere");
  EXPECT_EQ(read.Databases, (std::vector<std::string>{"master", "sales"}));
}

}  // namespace
