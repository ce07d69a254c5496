/*
 * Exercises the store that writes chosen control properties of a form to a per-project text file
 * and loads them back, plus its value-format and form-position helpers. A fixture adds controls of
 * several kinds to a fake form and builds stores with short lock timings and a fixed today; tests
 * fill the form, save, reopen and compare. Problems and questions go through the recording UI,
 * whose preset answers steer closing, Save As and New Project. Stores sharing one file, in one
 * process or in forked ones, must merge each other's changes, while the per-project lock refuses a
 * second ordinary open.
 */
#include "projects/settings_file_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "projects/settings_folder.h"
#include "projects_test_support.h"
#include "util/named_lock.h"

using namespace dorvan;
using namespace dorvan::test;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// Prefixes the three bytes every saved file starts with, so expected file text compares as one
// string; the change test strips the same three bytes with substr(3).
std::string Bom(const std::string& text) { return "\xEF\xBB\xBF" + text; }

// The main window's per-project settings and a few controls of every kind.
struct SettingsFixture : PrivateRuntimeDir {
  // The base SetUp runs first so XDG_RUNTIME_DIR points at the private folder before any store
  // takes its named lock. Each control gets the kind and class name the store checks when it
  // reads, writes or rejects a property.
  void SetUp() override {
    PrivateRuntimeDir::SetUp();
    form.Add("edBackupRelativePath");
    form.Add("edLastSQL", TValueKind::Memo, "TMemo");
    form.Add("cbEditors", TValueKind::List, "TComboBox");
    form.Add("edSplitterHeight", TValueKind::Other, "TSpinEdit");
    form.Add("cbDebug", TValueKind::Other, "TCheckBox");
    form.Add("lvTasks", TValueKind::ListView, "TListView");
    form.Add("dtFrom", TValueKind::Other, "TDateTimePicker");
  }
  // Short RetryDelay and LockWait make a save blocked by a held lock fail after about 200 ms
  // instead of hanging. Today is fixed at 2024-02-29, the value an unreadable date falls back to.
  // The order of PropertiesList is the order of sections in the saved file, and one control may
  // appear twice with different properties.
  std::unique_ptr<TSettingsFileStore> Make(FakeForm& f, RecordingUi& u) {
    auto q = std::make_unique<TSettingsFileStore>(f, u, dir.path());
    q->RetryDelay = milliseconds(1);
    q->LockWait = milliseconds(200);
    q->Today = [] { return TLocalDateTime{2024, 2, 29, 0, 0, 0, 0}; };
    q->PropertiesList = {"edBackupRelativePath.Text", "edLastSQL.Lines", "cbEditors.Items", "cbEditors.ItemIndex",
                         "edSplitterHeight.Value", "cbDebug.Checked", "lvTasks.Items", "lvTasks.Columns",
                         "dtFrom.Date", "edSplitterHeight.Width"};
    return q;
  }
  // Gives every listed property a non-default value: SQL lines with an empty line, one shaped like
  // a section header and one with leading blanks, a list item whose last subitem is empty, and a
  // zero column width, each of which escaping and parsing must keep.
  void Fill(FakeForm& f) {
    f.At("edBackupRelativePath", TPropertyKind::Text).Text = "backups\\daily";
    f.At("edLastSQL", TPropertyKind::Lines).Lines = {"select 1", "", "[x] is no header", "  indented"};
    f.At("cbEditors", TPropertyKind::Items).Lines = {"editor_001.sql", "editor_002.sql"};
    f.At("cbEditors", TPropertyKind::ItemIndex).Number = 1;
    f.At("edSplitterHeight", TPropertyKind::Value).Value = 212.5;
    f.At("cbDebug", TPropertyKind::Checked).Checked = true;
    f.At("lvTasks", TPropertyKind::Items).ListItems = {{true, "Task 1", {"a", ""}, false}, {false, "Task 2", {}, false}};
    f.At("lvTasks", TPropertyKind::Columns).Widths = {120, 0, 80};
    f.At("dtFrom", TPropertyKind::Date).Date = {2023, 12, 31, 23, 59, 58, 7};
    f.At("edSplitterHeight", TPropertyKind::Width).Number = 300;
  }
  TempDir dir;
  FakeForm form;
  RecordingUi ui;
};

}  // namespace

// Escape puts ">" before each line and joins with CRLF; Unescape drops one ">" per line. A lone CR
// or LF also ends a line, so the fourth case comes back as three CRLF lines, and outer blank lines
// and blanks are dropped. A line already starting with ">" gets a second one so it survives.
TEST(SettingsFormat, EscapeAndUnescape) {
  struct Case {
    std::string text, escaped, back;
  } cases[] = {
      {"", "", ""},
      {"one", ">one", "one"},
      {"a\r\n[b]\r\n\r\nc", ">a\r\n>[b]\r\n>\r\n>c", "a\r\n[b]\r\n\r\nc"},
      {"a\rb\nc", ">a\r\n>b\r\n>c", "a\r\nb\r\nc"},  // CR and LF alone split lines too
      {"\r\n\r\n  x  \r\n\r\n", ">x", "x"},          // outer blank lines and blanks are lost
      {">quoted", ">>quoted", ">quoted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Escape(c.text), c.escaped) << c.text;
    EXPECT_EQ(Unescape(c.escaped), c.back) << c.text;
  }
  EXPECT_EQ(Unescape("plain\r\n>x"), "plain\r\nx");  // lines without ">" stay
}

// Numbers are written with five decimals and a dot whatever the locale, so -0.000004 keeps its
// sign as "-0.00000". Parsing gives 0 for a comma decimal, text, an empty string and infinity.
TEST(SettingsFormat, ValueFormsInTheCLocale) {
  EXPECT_EQ(FormatSettingsNumber(212.5), "212.50000");
  EXPECT_EQ(FormatSettingsNumber(-0.000004), "-0.00000");
  struct Case {
    const char* text;
    double value;
  } numbers[] = {{"212.50000", 212.5}, {"7", 7}, {"-3.25", -3.25}, {"12,5", 0}, {"abc", 0}, {"", 0}, {"inf", 0}};
  for (const auto& c : numbers) EXPECT_EQ(ParseSettingsNumber(c.text), c.value) << c.text;
  // The given default comes back for empty text or trailing junk, but surrounding blanks are
  // accepted.
  EXPECT_EQ(ParseSettingsInt("", -1), -1);
  EXPECT_EQ(ParseSettingsInt(" 4 ", -1), 4);
  EXPECT_EQ(ParseSettingsInt("4x", -1), -1);

  // The parser also takes a T separator, no seconds or no time, and rejects dates that cannot
  // exist: 2023 is no leap year, month 13 and hour 24 fail, and the dotted day-first form is not
  // read.
  EXPECT_EQ(FormatSettingsDate({2024, 1, 2, 3, 4, 5, 6}), "2024-01-02 03:04:05.006");
  struct DateCase {
    const char* text;
    std::optional<TLocalDateTime> date;
  } dates[] = {
      {"2024-01-02 03:04:05.006", TLocalDateTime{2024, 1, 2, 3, 4, 5, 6}},
      {"2024-01-02T03:04:05", TLocalDateTime{2024, 1, 2, 3, 4, 5, 0}},
      {"2024-01-02 03:04", TLocalDateTime{2024, 1, 2, 3, 4, 0, 0}},
      {"2024-02-29", TLocalDateTime{2024, 2, 29, 0, 0, 0, 0}},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-01-02 24:00", std::nullopt},
      {"02.01.2024", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : dates) EXPECT_EQ(ParseSettingsDate(c.text), c.date) << c.text;

  // Each item is one line: 0 or 1 after "<checked>", the caption after "<caption>", each subitem
  // after "<FF>". The older "#" form also sets the selection flag, and an empty line gives no
  // item.
  const std::vector<TListViewItem> items{{true, "cap", {"s1", "s2"}, false}, {false, "", {}, false}};
  EXPECT_EQ(FormatListViewItems(items), (std::vector<std::string>{"<checked>1<caption>cap<FF>s1<FF>s2", "<checked>0<caption>"}));
  EXPECT_EQ(ParseListViewItems(FormatListViewItems(items)), items);
  // The older form: caption, check mark and selection separated by "#".
  EXPECT_EQ(ParseListViewItems({"old#1#1<FF>sub", "", "x"}),
            (std::vector<TListViewItem>{{true, "old", {"sub"}, true}, {false, "x", {}, false}}));
}

// A bare name resolves to that name plus .ini in the settings folder, and opening the missing file
// empties the controls, hence the second Fill. Text, lines and list items are escaped line by
// line; numbers, flags, widths and dates stand alone, 212.5 as 212.50000 and widths comma-joined.
TEST_F(SettingsFixture, ValuesRoundTripThroughTheFile) {
  Fill(form);
  auto q = Make(form, ui);
  ASSERT_TRUE(q->SetProject("settings"));
  EXPECT_EQ(q->ProjectFn, dir / "settings.ini");
  EXPECT_EQ(q->ProjectName, "settings");
  Fill(form);  // loading the missing file emptied the controls
  ASSERT_TRUE(q->SaveProject());
  EXPECT_EQ(dir.Read("settings.ini"),
            Bom("[edBackupRelativePath.Text]\r\n>backups\\daily\r\n"
                "[edLastSQL.Lines]\r\n>select 1\r\n>\r\n>[x] is no header\r\n>  indented\r\n"
                "[cbEditors.Items]\r\n>editor_001.sql\r\n>editor_002.sql\r\n"
                "[cbEditors.ItemIndex]\r\n1\r\n"
                "[edSplitterHeight.Value]\r\n212.50000\r\n"
                "[cbDebug.Checked]\r\n1\r\n"
                "[lvTasks.Items]\r\n><checked>1<caption>Task 1<FF>a<FF>\r\n><checked>0<caption>Task 2\r\n"
                "[lvTasks.Columns]\r\n120,0,80\r\n"
                "[dtFrom.Date]\r\n2023-12-31 23:59:58.007\r\n"
                "[edSplitterHeight.Width]\r\n300\r\n"));
  // The store creates the file readable and writable only by its owner.
  EXPECT_EQ(fs::status(dir / "settings.ini").permissions(), fs::perms(0600));
  EXPECT_FALSE(q->IsProjectChanged());
  // The expected copy is taken before CloseProject(true) empties the form and the other form
  // copied after it, so only the reload can refill it.
  const FakeForm expected = form;
  q->CloseProject(true);  // empties the controls

  FakeForm other = form;
  EXPECT_TRUE(other.At("edLastSQL", TPropertyKind::Lines).Lines.empty());
  auto r = Make(other, ui);
  ASSERT_TRUE(r->SetProject((dir / "settings.ini").string()));
  for (auto& [name, control] : expected.controls) {
    for (auto& [kind, value] : control.values) {
      const TPropertyValue& got = other.At(name, kind);
      EXPECT_EQ(got.Text, value.Text) << name;
      EXPECT_EQ(got.Lines, value.Lines) << name;
      EXPECT_EQ(got.ListItems, value.ListItems) << name;
      EXPECT_EQ(got.Number, value.Number) << name;
      EXPECT_EQ(got.Checked, value.Checked) << name;
      EXPECT_EQ(got.Value, value.Value) << name;
      EXPECT_EQ(got.Date, value.Date) << name;
      EXPECT_EQ(got.Widths, value.Widths) << name;
    }
  }
  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
}

// Empty or unreadable entries fall back: Text to empty, ItemIndex "x" to -1, 12,5 to 0, a word
// date to the fixed today and an empty width to 0.
TEST_F(SettingsFixture, MissingAndBrokenEntries) {
  Fill(form);
  dir.Write("p.ini", Bom("[edBackupRelativePath.Text]\r\n\r\n[cbEditors.ItemIndex]\r\nx\r\n"
                         "[edSplitterHeight.Value]\r\n12,5\r\n[dtFrom.Date]\r\nyesterday\r\n"
                         "[edSplitterHeight.Width]\r\n\r\n[unknown.Text]\r\n>kept?\r\n"));
  auto q = Make(form, ui);
  q->SetProject("p.ini");
  EXPECT_EQ(form.At("edBackupRelativePath", TPropertyKind::Text).Text, "");
  EXPECT_EQ(form.At("cbEditors", TPropertyKind::ItemIndex).Number, -1);
  EXPECT_EQ(form.At("edSplitterHeight", TPropertyKind::Value).Value, 0);
  EXPECT_EQ(form.At("dtFrom", TPropertyKind::Date).Date, (TLocalDateTime{2024, 2, 29, 0, 0, 0, 0}));
  EXPECT_EQ(form.At("edSplitterHeight", TPropertyKind::Width).Number, 0);
  // Entries missing from a per-project file take their empty values.
  EXPECT_TRUE(form.At("edLastSQL", TPropertyKind::Lines).Lines.empty());
  EXPECT_TRUE(form.At("cbEditors", TPropertyKind::Items).Lines.empty());
  EXPECT_FALSE(form.At("cbDebug", TPropertyKind::Checked).Checked);
  EXPECT_EQ(form.At("lvTasks", TPropertyKind::Columns).Widths, std::vector<int>{0});  // 0: widths stay
  // Unknown entries of the file are not kept.
  q->SaveProject();
  // Saving writes only the listed properties, so the unknown section read from the file is gone.
  EXPECT_EQ(dir.Read("p.ini").find("unknown"), std::string::npos);

  // The application settings (single-project mode) keep designed values of entries the file lacks.
  FakeForm app;
  // In single-project mode the file is the program file's name lower-cased with .ini, AutoSave is
  // on, and a property the file lacks keeps its designed value, 250 here, instead of being
  // emptied.
  app.Add("edSplitterHeight", TValueKind::Other, "TSpinEdit");
  app.Add("edWorkStationId");
  app.At("edSplitterHeight", TPropertyKind::Value).Value = 250;
  dir.Write("dorvan.ini", Bom("[edWorkStationId.Text]\r\n>host-1234567\r\n"));
  TSettingsFileStore settings(app, ui, dir.path());
  settings.PropertiesList = {"edWorkStationId.Text", "edSplitterHeight.Value"};
  ASSERT_TRUE(settings.SetSingleProject("/opt/dorvan/bin/Dorvan.EXE"));
  EXPECT_EQ(settings.ProjectFn, dir / "dorvan.ini");
  EXPECT_TRUE(settings.AutoSave);
  EXPECT_EQ(app.At("edSplitterHeight", TPropertyKind::Value).Value, 250);
  EXPECT_EQ(app.At("edWorkStationId", TPropertyKind::Text).Text, "host-1234567");
  EXPECT_TRUE(ui.errors.empty());
}

// Each unusable entry gives one message in list order: an unknown property, a control the form
// lacks, Items or Lines on a class without them, Columns on a non-list-view. Entries without
// exactly one dot and blank ones give no message; the valid entry still loads.
TEST_F(SettingsFixture, MessagesForEntriesThatDoNotFit) {
  auto q = Make(form, ui);
  q->PropertiesList = {"edBackupRelativePath.Colour", "edMissing.Text", "edBackupRelativePath.Items",
                       "cbEditors.Lines", "cbEditors.Columns", "no_dot", "a.b.c", "  ", "edLastSQL.Lines"};
  q->SetProject("m.ini");
  EXPECT_EQ(ui.errors, (std::vector<std::string>{"Unknown property: Colour", "Component edMissing not found",
                                                 "Unknown class for object edBackupRelativePath",
                                                 "Unknown class for object cbEditors",
                                                 "Unknown LV class for object: cbEditors, class: TComboBox"}));
  ui.errors.clear();
  form.At("edLastSQL", TPropertyKind::Lines).Lines = {"x"};
  q->SaveProject();
  // Saving repeats the five messages and writes only the valid entry.
  EXPECT_EQ(ui.errors.size(), 5u);  // the same messages when saving
  EXPECT_EQ(dir.Read("m.ini"), Bom("[edLastSQL.Lines]\r\n>x\r\n"));
  // A file holding a FormVersion line gives an information message, not an error.
  dir.Write("v.ini", Bom("FormVersion=2\r\n"));
  q->SetProject("v.ini");
  EXPECT_EQ(ui.infos, (std::vector<std::string>{"Upgrade required. Please see use unit upgrade_jv.pas"}));
}

TEST_F(SettingsFixture, IsProjectChangedComparesValuesInTheirOrder) {
  Fill(form);
  auto q = Make(form, ui);
  q->SetProject("c.ini");
  EXPECT_TRUE(q->IsProjectChanged());  // no file yet
  Fill(form);
  q->SaveProject();
  EXPECT_FALSE(q->IsProjectChanged());
  // Sections in another order hold the same settings.
  std::vector<std::string> lines = SplitTextLines(dir.Read("c.ini").substr(3));
  std::rotate(lines.begin(), lines.begin() + 2, lines.end());
  WriteSharedFile(dir / "c.ini", lines);
  EXPECT_FALSE(q->IsProjectChanged());
  // Two lines of a value swapped are a change.
  auto& sql = form.At("edLastSQL", TPropertyKind::Lines).Lines;
  std::swap(sql[0], sql[2]);
  EXPECT_TRUE(q->IsProjectChanged());
  std::swap(sql[0], sql[2]);
  // The Modified flag alone is enough to report a change.
  q->Modified = true;
  EXPECT_TRUE(q->IsProjectChanged());
  q->Modified = false;
  auto empty = Make(form, ui);
  empty->SetProject("empty.ini");
  EXPECT_FALSE(empty->IsProjectChanged());
}

// The file time is moved against the saved one: 0 and 1 second, 3598 to 3602 seconds and -3600
// count as unchanged, so a one-hour shift is tolerated; 2, 5, 3597, 3603 and -5 count as changed.
// A missing file counts as unchanged.
TEST_F(SettingsFixture, ModifiedExternallyIgnoresAnHourShift) {
  auto q = Make(form, ui);
  q->SetProject("t.ini");
  q->SaveProject();
  const auto saved = fs::last_write_time(q->ProjectFn);
  struct Case {
    int seconds;
    bool modified;
  } cases[] = {{0, false}, {1, false}, {2, true}, {5, true}, {3597, true}, {3598, false},
               {3600, false}, {3602, false}, {3603, true}, {-3600, false}, {-5, true}};
  for (const auto& c : cases) {
    fs::last_write_time(q->ProjectFn, saved + std::chrono::seconds(c.seconds));
    EXPECT_EQ(q->ProjectModifiedExternally(), c.modified) << c.seconds;
  }
  fs::remove(q->ProjectFn);
  EXPECT_FALSE(q->ProjectModifiedExternally());
}

TEST_F(SettingsFixture, FailedSaveKeepsTheChangesAndTheFormOpen) {
  Fill(form);
  auto q = Make(form, ui);
  q->SetProject("f.ini");
  Fill(form);
  q->Modified = true;
  {
    // While this lock is held SaveProject gives up after LockWait with a FAILED message and
    // Modified stays set; answering Yes still keeps the project open, with or without
    // ForceSaveChanges.
    TFileLock held(LockFileFor(dir / "f.ini"));
    EXPECT_FALSE(q->SaveProject());
    EXPECT_EQ(ui.errors, (std::vector<std::string>{"Saving to " + (dir / "f.ini").string() + " FAILED"}));
    EXPECT_TRUE(q->Modified);
    ui.answer = TAnswer::Yes;
    EXPECT_FALSE(q->ProjectCanClose());  // the save failed: closing would lose the changes
    q->ForceSaveChanges = true;
    EXPECT_FALSE(q->ProjectCanClose());
    q->ForceSaveChanges = false;
  }
  EXPECT_EQ(ui.questions.front(),
            "Project f has changed. Save changes?\r\r(Press Shift-Cancel to examine differences in Winmerge)");
  // The lock went at the end of the block, so Yes now saves and clears Modified.
  EXPECT_TRUE(q->ProjectCanClose());  // Yes, and the save works now
  EXPECT_FALSE(q->Modified);
  q->Modified = true;
  ui.answer = TAnswer::Cancel;
  // Unforced closing asks first: Cancel keeps the project, No closes it unsaved and clears
  // ProjectFn.
  EXPECT_FALSE(q->CloseProject(false));
  ui.answer = TAnswer::No;
  EXPECT_TRUE(q->CloseProject(false));
  EXPECT_TRUE(q->ProjectFn.empty());
}

// A folder in place of the file makes the load fail, and SaveProject then refuses instead of
// replacing it. Once a readable file is there, ReloadProject loads it and saving works again.
TEST_F(SettingsFixture, UnreadableFileIsNotSavedOver) {
  fs::create_directory(dir / "u.ini");
  dir.Write("u.ini/inside", "x");
  auto q = Make(form, ui);
  q->SetProject("u.ini");
  EXPECT_FALSE(q->SaveProject());
  EXPECT_TRUE(fs::is_directory(dir / "u.ini"));
  fs::remove_all(dir / "u.ini");
  dir.Write("u.ini", Bom("[edBackupRelativePath.Text]\r\n>restored\r\n"));
  EXPECT_TRUE(q->ReloadProject());
  EXPECT_EQ(form.At("edBackupRelativePath", TPropertyKind::Text).Text, "restored");
  EXPECT_TRUE(q->SaveProject());
}

// The file is saved filled, then opened by two stores with ForceNomutex, without which the second
// open is refused. Each store changes a different control; b's save writes its own change, keeps
// a's from the file and copies a's value into its form.
TEST_F(SettingsFixture, SavingKeepsWhatAnotherInstanceChanged) {
  Fill(form);
  auto a = Make(form, ui);
  a->SetProject("shared.ini");
  Fill(form);
  a->SaveProject();
  a->CloseProject(true);
  a->ForceNomutex = true;
  a->SetProject("shared.ini");
  FakeForm otherForm = form;
  RecordingUi otherUi;
  auto b = Make(otherForm, otherUi);
  b->ForceNomutex = true;
  b->SetProject("shared.ini");

  form.At("edBackupRelativePath", TPropertyKind::Text).Text = "from a";
  otherForm.At("cbDebug", TPropertyKind::Checked).Checked = false;
  ASSERT_TRUE(a->SaveProject());
  ASSERT_TRUE(b->SaveProject());
  // b wrote its own change, kept a's and took a's into its control.
  EXPECT_EQ(otherForm.At("edBackupRelativePath", TPropertyKind::Text).Text, "from a");
  // A third store reading the file sees both changes.
  FakeForm fresh = form;
  auto c = Make(fresh, ui);
  c->ForceNomutex = true;
  c->SetProject("shared.ini");
  EXPECT_EQ(fresh.At("edBackupRelativePath", TPropertyKind::Text).Text, "from a");
  EXPECT_FALSE(fresh.At("cbDebug", TPropertyKind::Checked).Checked);
  // Saving again without changes keeps b's change in a's file view too.
  ASSERT_TRUE(a->SaveProject());
  EXPECT_FALSE(form.At("cbDebug", TPropertyKind::Checked).Checked);
}

// Two forked children each save ten rounds of one control with a 20-second LockWait; the final
// file must hold both last values, so every save has to merge the other's writes. A child exits 0
// only if all saves succeed with no error shown; _exit skips the exit handlers inherited from the
// test process.
TEST_F(SettingsFixture, ProcessesSharingASettingsFileLoseNothing) {
  constexpr int kRounds = 10;
  const std::vector<std::string> controls = {"edBackupRelativePath", "edLastSQL"};
  std::vector<pid_t> children;
  for (size_t n = 0; n < controls.size(); ++n) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      FakeForm f = form;
      RecordingUi u;
      TSettingsFileStore q(f, u, dir.path());
      q.RetryDelay = milliseconds(5);
      q.LockWait = milliseconds(20000);
      q.ForceNomutex = true;
      q.PropertiesList = {"edBackupRelativePath.Text", "edLastSQL.Lines"};
      q.SetProject("multi.ini");
      bool ok = true;
      for (int i = 1; i <= kRounds && ok; ++i) {
        if (n == 0) f.At(controls[n], TPropertyKind::Text).Text = "a" + std::to_string(i);
        else f.At(controls[n], TPropertyKind::Lines).Lines = {"b", std::to_string(i)};
        ok = q.SaveProject();
      }
      _exit(ok && u.errors.empty() ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(dir.Read("multi.ini"), Bom("[edBackupRelativePath.Text]\r\n>a10\r\n[edLastSQL.Lines]\r\n>b\r\n>10\r\n"));
}

// Opening a project creates a named mutex for its name; a second store then fails on "first.ini"
// with two messages and changes nothing, so the name with or without extension is one project.
TEST_F(SettingsFixture, FileLockOfASettingsFile) {
  auto a = Make(form, ui);
  ASSERT_TRUE(a->SetProject("first"));
  EXPECT_TRUE(MutexExists("first"));
  RecordingUi otherUi;
  auto b = Make(form, otherUi);
  EXPECT_FALSE(b->SetProject("first.ini"));
  EXPECT_EQ(otherUi.errors, (std::vector<std::string>{"Could not create mutex: Global\\first", "Project first is already open"}));
  EXPECT_TRUE(b->ProjectFn.empty());  // nothing changed
  ASSERT_TRUE(a->SetProject("first"));  // its own file again keeps its lock
  ASSERT_TRUE(a->SetProject("second"));  // the new lock first, then the old one goes
  EXPECT_TRUE(MutexExists("second"));
  EXPECT_FALSE(MutexExists("first"));
  EXPECT_TRUE(b->SetProject("first"));
  a->CloseProject(true);
  EXPECT_FALSE(MutexExists("second"));
  auto single = Make(form, ui);
  single->SetProject("first", true, true);  // single-project mode takes no lock
  EXPECT_TRUE(ui.errors.empty());
}

// The first open, of a missing file, fires defaults, caption and load; the reopen after a save
// fires no defaults. The caption is "Project: " plus the name without CaptionHeader, header, comma
// and name with it, and the header alone once closed.
TEST_F(SettingsFixture, CaptionAndEvents) {
  auto q = Make(form, ui);
  std::vector<std::string> events;
  q->OnCaptionChange = [&](const std::string& c) { events.push_back("caption:" + c); };
  q->OnProjectLoad = [&] { events.push_back("load"); };
  q->OnSetProjectDefaultValues = [&] { events.push_back("defaults"); };
  q->OnProjectBeforeSave = [&] { events.push_back("before"); };
  q->OnProjectSave = [&] { events.push_back("save"); };
  q->OnProjectClose = [&] { events.push_back("close"); };
  q->SetProject("ev");
  q->CaptionHeader = "Import";
  q->SaveProject();
  q->SetProject("ev");
  q->CloseProject(true);
  EXPECT_EQ(events, (std::vector<std::string>{"defaults", "caption:Project: ev", "load", "before", "save",
                                              "caption:Import, ev", "load", "defaults", "caption:Import", "close"}));
}

// A line is left, top, width, height and Norm or Max; a maximized form stores a rect inside the
// work area, 100,112,1400,676 for 1600 by 900, not its own bounds.
TEST(FormPositions, LinesAndPlacement) {
  const TFormRect work{0, 0, 1600, 900};
  EXPECT_EQ(PositionsLine({10, 20, 800, 600}, false, work), "10,20,800,600,Norm");
  EXPECT_EQ(PositionsLine({10, 20, 800, 600}, true, work), "100,112,1400,676,Max");
  EXPECT_EQ(PositionsFileName("/s", "/opt/dorvan/Dorvan.exe"), fs::path("/s/dorvan.positions.ini"));
  EXPECT_EQ(PositionsFileName("/s", "dorvan"), fs::path("/s/dorvan.positions.ini"));

  const TFormRect current{5, 5, 640, 480};
  // Without a line the form takes the whole work area; a two-number line keeps the current size
  // with SetWidth off; a Max line keeps the current bounds and maximizes.
  TFormPlacement none = PlaceForm(std::nullopt, work, current);
  EXPECT_FALSE(none.Maximized);
  EXPECT_EQ(none.Bounds, work);
  TFormPlacement normal = PlaceForm("10,20,800,600,Norm", work, current);
  EXPECT_EQ(normal.Bounds, (TFormRect{10, 20, 800, 600}));
  TFormPlacement shortLine = PlaceForm("10,20", work, current);
  EXPECT_EQ(shortLine.Bounds, (TFormRect{10, 20, 640, 480}));
  EXPECT_FALSE(shortLine.SetWidth);
  TFormPlacement max = PlaceForm("100,112,1400,676,Max", work, current);
  EXPECT_TRUE(max.Maximized);
  EXPECT_EQ(max.Bounds, current);

  test::TempDir dir;
  // A missing file reads as no line, and saving into a folder that does not exist is ignored.
  EXPECT_EQ(ReadPositionsLine(dir / "p.positions.ini"), std::nullopt);
  FormSize_Save(dir / "p.positions.ini", "1,2,3,4,Norm");
  EXPECT_EQ(ReadPositionsLine(dir / "p.positions.ini"), "1,2,3,4,Norm");
  FormSize_Save(dir / "no" / "such" / "p.positions.ini", "x");  // ignored
}

// "Save Project As": every value goes to the chosen file (the extension
// added), which is then the project; an empty former file goes.
TEST_F(SettingsFixture, SaveProjectAsWritesEveryValueToTheNewFile) {
  auto q = Make(form, ui);
  dir.Write("old.ini", "");
  ASSERT_TRUE(q->SetProject("old"));
  Fill(form);
  ui.saveAs = std::nullopt;  // cancelled: nothing changes
  EXPECT_FALSE(q->SaveProjectAs());
  EXPECT_EQ(q->ProjectFn, dir / "old.ini");
  EXPECT_EQ(ui.offered, "Projects (*.ini)|*.ini|" + dir.path().string());

  // A file already there is written over whole, not merged.
  dir.Write("copy.ini", Bom("[edBackupRelativePath.Text]\r\n>theirs\r\n"));
  // The name without extension gets .ini; the existing copy.ini is replaced whole, so the form
  // keeps its own value, the empty old.ini is deleted and the new file counts as unchanged.
  ui.saveAs = dir / "copy";
  ASSERT_TRUE(q->SaveProjectAs());
  EXPECT_EQ(q->ProjectFn, dir / "copy.ini");
  EXPECT_EQ(q->ProjectName, "copy");
  EXPECT_FALSE(fs::exists(dir / "old.ini"));
  EXPECT_EQ(form.At("edBackupRelativePath", TPropertyKind::Text).Text, "backups\\daily");
  EXPECT_NE(dir.Read("copy.ini").find("[edBackupRelativePath.Text]\r\n>backups\\daily\r\n"), std::string::npos);
  EXPECT_FALSE(q->IsProjectChanged());
  EXPECT_TRUE(ui.errors.empty());
}

// "New Project": asked until a valid free name is given or the user cancels.
TEST_F(SettingsFixture, NewProjectAsksForAValidFreeName) {
  auto q = Make(form, ui);
  dir.Write("taken.ini", Bom("[edBackupRelativePath.Text]\r\n>x\r\n"));
  ASSERT_TRUE(q->SetProject("taken"));
  form.At("edBackupRelativePath", TPropertyKind::Text).Text = "changed";
  ui.answer = TAnswer::Cancel;  // "has changed. Save changes?" cancelled: nothing asked
  EXPECT_FALSE(q->NewProject());
  EXPECT_TRUE(ui.prompts.empty());
  ui.answer = TAnswer::No;
  // Names are tried in turn: with an extension, empty and with a blank are invalid, an existing
  // one is refused, and letters, digits, underscore, tilde and hyphen are accepted.
  ui.typed = {"my.ini", "", "a b", "taken", "Fresh_1~-x"};
  ASSERT_TRUE(q->NewProject());
  // One question from the cancelled call and one from this call, answered No, which drops the
  // change unsaved.
  EXPECT_EQ(ui.questions.size(), 2u);
  EXPECT_EQ(ui.prompts, std::vector<std::string>(5, "New project/Enter new project name:"));
  const std::string invalid = "Please enter a valid project name, without an extension.";
  EXPECT_EQ(ui.errors, (std::vector<std::string>{invalid, invalid, invalid, "Project taken already exists"}));
  EXPECT_EQ(q->ProjectFn, dir / "Fresh_1~-x.ini");
  EXPECT_EQ(form.At("edBackupRelativePath", TPropertyKind::Text).Text, "");
  EXPECT_FALSE(q->Modified);

  // Cancelled: no project is open any more, and none was made.
  ui.typed.clear();
  // With no typed names left the prompt cancels; the open project is still closed, and the new
  // one, never saved, has no file.
  EXPECT_FALSE(q->NewProject());
  EXPECT_TRUE(q->ProjectFn.empty());
  EXPECT_FALSE(fs::exists(dir / "Fresh_1~-x.ini"));
}
