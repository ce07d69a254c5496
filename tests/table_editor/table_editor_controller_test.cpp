// The controller over scripted gateway answers: loads, opening rules, the
// cross-instance lock, and what a failed or missing change leaves behind.
#include <gtest/gtest.h>

#include <deque>

#include "table_editor/table_editor_controller.h"
#include "util/named_lock.h"

namespace dorvan {
namespace {

// Answers in the order they are queued; each request is recorded.
struct ScriptedRequests : ITableEditorRequests {
  std::deque<TLoadAnswer> loads;
  std::deque<TExecAnswer> execs;
  std::vector<std::string> sent;
  // The request is recorded and then answered before returning. Controller callbacks therefore run
  // inside the call, and a test can check results right after it. An empty queue answers with a
  // failure "no answer", so an unplanned extra request shows up as an error.
  void LoadDefinition(const std::string& table, std::function<void(TLoadAnswer)> done) override {
    sent.push_back("load " + table);
    TLoadAnswer a = loads.empty() ? TLoadAnswer{false, "no answer", ""} : loads.front();
    if (!loads.empty()) loads.pop_front();
    done(a);
  }
  void ExecSql(const std::string& text, std::function<void(TExecAnswer)> done) override {
    sent.push_back("exec " + text);
    TExecAnswer a = execs.empty() ? TExecAnswer{false, "no answer"} : execs.front();
    if (!execs.empty()) execs.pop_front();
    done(a);
  }
};

struct RecordingEvents : ITableEditorEvents {
  std::vector<std::string> log;
  // Confirm returns this value; a test sets it to false to stand for the user saying no.
  bool confirm = true;
  void Busy(const std::string& t) override {
    // A Busy call with empty text is not logged, so the log holds only the busy messages that
    // carry words.
    if (!t.empty()) log.push_back("busy " + t);
  }
  void DefinitionLoaded() override { log.push_back("loaded"); }
  void MemoChanged(const std::string& t) override { log.push_back("memo " + t); }
  bool Confirm(const std::string&) override { return confirm; }
  void ShowError(const std::string& t) override { log.push_back("error " + t); }
  void ShowNotice(const std::string& t) override { log.push_back("notice " + t); }
  void NameChanged(const std::string& t) override { log.push_back("name " + t); }
  void Closed() override { log.push_back("closed"); }
};

// The process id in projectId keeps this run's lock names apart from another test process's. Every
// name but "Missing" counts as an existing table or view, and only "V" is a view.
TTableEditorContext Context() {
  TTableEditorContext c;
  c.projectId = "editor-test-" + std::to_string(::getpid());
  c.isTableOrView = [](const std::string& n) { return n != "Missing"; };
  c.isView = [](const std::string& n) { return n == "V"; };
  return c;
}

// New Field on a table still to be created: rows for the grid, never an
// alter statement; one int identity column on an embedded database.
TEST(TableEditorControllerTest, NewFieldOnANewTableBecomesAGridRow) {
  ScriptedRequests requests;
  RecordingEvents events;
  TTableEditorContext context = Context();
  // The embedded page is what brings in the one-int-identity-column rule checked below.
  context.page = TTablePage::Embedded;
  TTableEditorController editor(context, requests, events);
  editor.OpenNewTable();
  std::vector<TNewColumn> rows;
  const struct {
    const char* name;
    const char* type;
    bool identity;
    std::string typeInGrid;  // "" : refused with `error`
    std::string error;
  } cases[] = {
      {"Id", "int", true, "int identity", ""},
      {"Other", "bigint", true, "", "On an embedded database only one int column"},
      {"Name", "nvarchar(50)", false, "nvarchar(50)", ""},
      {"name", "int", false, "", "Field name is referenced more than once"},
      {"2nd", "int", false, "", "Invalid field name"},
      {"Qty", " ", false, "", "Please enter the field type"},
  };
  for (const auto& c : cases) {
    events.log.clear();
    const auto row = editor.NewTableField(rows, c.name, c.type, c.identity, true);
    if (c.typeInGrid.empty()) {
      EXPECT_FALSE(row) << c.name;
      ASSERT_EQ(events.log.size(), 1u) << c.name;
      // rfind at position 0 is a starts-with test, so only the beginning of the error message has
      // to match.
      EXPECT_EQ(events.log[0].rfind("error " + c.error, 0), 0u) << events.log[0];
      continue;
    }
    ASSERT_TRUE(row) << c.name << (events.log.empty() ? "" : events.log[0]);
    EXPECT_EQ(row->type, c.typeInGrid);
    // Accepted rows pile up, so later cases are judged against earlier ones. "Other" is refused
    // because Id is already the identity column. "name" clashes with "Name" regardless of case.
    rows.push_back(*row);
  }
  // The create statement is made from the rows at Save.
  EXPECT_TRUE(editor.CreateNewTable("Fresh", rows));
  ASSERT_FALSE(requests.sent.empty());
  // On the embedded page the int identity column becomes "integer not null primary key
  // autoincrement", and the lines are joined with CRLF.
  EXPECT_EQ(requests.sent[0],
            "exec create table [Fresh] (\r\n[Id] integer not null primary key autoincrement,\r\n"
            "[Name] nvarchar(50) null\r\n)");
  // An alter of a table that is not there yet is refused, nothing sent.
  TTableEditorController other(Context(), requests, events);
  other.OpenNewTable();
  const size_t sent = requests.sent.size();
  // CreateField alters an existing table. On a table that only exists in the grid it is refused
  // before anything is sent.
  EXPECT_FALSE(other.CreateField("Id", "int", false, false));
  EXPECT_EQ(requests.sent.size(), sent);
}

TEST(TableEditorControllerTest, AFailedFirstLoadClosesTheEditorAndReleasesItsLock) {
  ScriptedRequests r;
  RecordingEvents e;
  r.loads.push_back({false, "error: boom", ""});
  TTableEditorController c(Context(), r, e);
  // The brackets are stripped before the load is sent. OpenTable still returns "" here, because
  // the failed load is reported through the events, which end with the editor closed and its lock
  // released.
  EXPECT_EQ(c.OpenTable("[Orders]"), "");
  EXPECT_EQ(r.sent, std::vector<std::string>{"load Orders"});
  EXPECT_TRUE(c.ClosedDown());
  EXPECT_FALSE(c.LockHeld());
  EXPECT_EQ(e.log, (std::vector<std::string>{"busy Loading table definition...", "error error: boom", "closed"}));
}

TEST(TableEditorControllerTest, OpeningChecksTabsAndTheLockIgnoringCase) {
  TTableEditorRegistry registry;
  ScriptedRequests r;
  RecordingEvents e;
  r.loads.push_back({true, "", "Id:int:REQ:PK"});
  // With a registry the editor is findable from within this process. CheckOpen below finds it
  // despite the brackets and upper case, and hands it back through `existing`.
  TTableEditorController first(Context(), r, e, &registry);
  ASSERT_EQ(first.OpenTable("Orders"), "");
  EXPECT_TRUE(first.LockHeld());
  EXPECT_EQ(first.PrimaryKeyText(), "Id");

  TTableEditorController* existing = nullptr;
  EXPECT_EQ(TTableEditorController::CheckOpen("[ORDERS]", Context(), &registry, &existing), "");
  EXPECT_EQ(existing, &first);
  // "x-y" fails the name check. "Missing" fails context.isTableOrView.
  EXPECT_EQ(TTableEditorController::CheckOpen("x-y", Context(), &registry, &existing), "Invalid table name: x-y");
  EXPECT_EQ(TTableEditorController::CheckOpen("Missing", Context(), &registry, &existing), "No such Table or View");

  // Another instance (another registry) is refused by the lock, in any case.
  TTableEditorController second(Context(), r, e);
  EXPECT_EQ(second.OpenTable("orders"), "Object is already open in another Dorvan instance");
  // Close removes the editor from the registry and frees the lock, after which second can open the
  // table.
  first.Close();
  EXPECT_EQ(registry.Find("Orders"), nullptr);
  r.loads.push_back({true, "", "Id:int"});
  EXPECT_EQ(second.OpenTable("orders"), "");
}

TEST(TableEditorControllerTest, AFailedChangeKeepsTheMemoAndTheColumns) {
  ScriptedRequests r;
  RecordingEvents e;
  r.loads.push_back({true, "", "Id:int:REQ\tName:nvarchar:50"});
  TTableEditorController c(Context(), r, e);
  ASSERT_EQ(c.OpenTable("T1"), "");
  // Row 1 is the Name column of the loaded definition.
  c.Select(1);
  r.execs.push_back({false, "error: Cannot drop"});
  bool result = true;
  // DeleteField returns true because the change was started, while the callback gets false because
  // the exec failed. The memo keeps the statement and the columns stay as loaded.
  EXPECT_TRUE(c.DeleteField([&](bool ok) { result = ok; }));
  EXPECT_FALSE(result);
  EXPECT_EQ(c.Memo(), "alter table [T1] drop column [Name]");
  EXPECT_EQ(c.Columns().size(), 2u);
  EXPECT_EQ(e.log.back(), "error error: Cannot drop");
  EXPECT_EQ(r.sent.size(), 2u);  // the load and the exec, no reload

  // Said no: nothing is sent.
  e.confirm = false;
  // Declining the confirmation still returns true, but no statement is sent.
  EXPECT_TRUE(c.SetDefault("1"));
  EXPECT_EQ(r.sent.size(), 2u);
}

TEST(TableEditorControllerTest, AChangeMissingAfterTheReloadIsReported) {
  ScriptedRequests r;
  RecordingEvents e;
  r.loads.push_back({true, "", "Id:int"});
  // The second load is the reload after the exec. The definition comes back unchanged, so the
  // controller's check of the reloaded columns finds Qty missing and reports failure.
  r.loads.push_back({true, "", "Id:int"});  // the page answered ok but nothing changed
  r.execs.push_back({true, ""});
  TTableEditorController c(Context(), r, e);
  ASSERT_EQ(c.OpenTable("T2"), "");
  bool result = true;
  c.SaveNewColumns({{"Qty", "int", true, ""}}, [&](bool ok) { result = ok; });
  EXPECT_FALSE(result);
  EXPECT_EQ(e.log.back(), "error The change is not in the table after reloading: column Qty is not in the table");
}

TEST(TableEditorControllerTest, RenamesMoveTheLockAndReachTheBackupDefinitions) {
  ScriptedRequests r;
  RecordingEvents e;
  std::vector<std::string> renames;
  TTableEditorContext context = Context();
  context.renameTable = [&](const std::string& a, const std::string& b) { renames.push_back(a + ">" + b); };
  context.renameField = [&](const std::string& t, const std::string& a, const std::string& b) {
    renames.push_back(t + "." + a + ">" + b);
  };
  r.loads.push_back({true, "", "Id:int"});
  TTableEditorController c(context, r, e);
  ASSERT_EQ(c.OpenTable("Old3"), "");
  c.Select(0);
  // One exec and one reload are queued for each rename, taken in order: the field rename first,
  // then the table rename.
  r.execs = {{true, ""}, {true, ""}};
  r.loads = {{true, "", "Key:int"}, {true, "", "Key:int"}};
  c.RenameField("Key");
  c.RenameTable("New3");
  EXPECT_EQ(c.TableName(), "New3");
  // The field rename is reported under Old3 because it ran before the table was renamed. The table
  // rename then passes old and new names.
  EXPECT_EQ(renames, (std::vector<std::string>{"Old3.Id>Key", "Old3>New3"}));
  // After the table rename, the reload asks for the definition under the new name.
  EXPECT_EQ(r.sent.back(), "load New3");
  // The new name is locked, the old one free again.
  EXPECT_FALSE(TNamedLock::TryAcquire(TableEditorLockName(context.projectId, "new3")).Held());
  EXPECT_TRUE(TNamedLock::TryAcquire(TableEditorLockName(context.projectId, "OLD3")).Held());
}

TEST(TableEditorControllerTest, DroppingTheTableClosesTheEditor) {
  ScriptedRequests r;
  RecordingEvents e;
  r.loads.push_back({true, "", "Id:int"});
  r.execs.push_back({true, ""});
  TTableEditorController c(Context(), r, e);
  ASSERT_EQ(c.OpenTable("Order Details"), "");
  c.DropTable();
  // The whole name, blank included, sits inside one pair of brackets.
  EXPECT_EQ(r.sent.back(), "exec drop table [Order Details]");
  // A successful drop leaves nothing to edit: the editor closes, frees its lock and logs "closed"
  // last.
  EXPECT_TRUE(c.ClosedDown());
  EXPECT_FALSE(c.LockHeld());
  EXPECT_EQ(e.log.back(), "closed");
}

}  // namespace
}  // namespace dorvan
