// The refresh through the real gateway on the demo database: objects list,
// schema script, the columns of one table, and failures that change nothing.
#include "schema_cache/schema_refresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "schema_cache/demo_gateway.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"
#include "util/ui_dispatcher.h"

namespace dorvan {
namespace {

using test::DemoSession;
using test::RecordingNotifier;
using test::TempDir;

// The workers run fetches off the test thread and post their endings to the ui queue. The refresh
// is declared after the cache and the workers it refers to.
struct RefreshFixture : ::testing::Test {
  TempDir dir;
  RecordingNotifier notifier;
  TQueueDispatcher ui;
  TWorkers workers{ui};
  TSchemaCache cache;
  TSchemaRefresh refresh{cache, workers};

  RefreshFixture() { cache.Notifier = &notifier; }
  // The workers are closed before the members are destroyed, so no fetch still running can reach
  // the cache or the notifier afterwards.
  ~RefreshFixture() override { workers.Close(); }

  // Runs the user-interface queue until `done` was called.
  TFetchEnd Wait(bool& called, TFetchEnd& end) {
    // Pumps at most 3000 times with 10 ms sleeps, about 30 seconds, before the expectation reports
    // the timeout.
    for (int i = 0; i < 3000 && !called; ++i) {
      ui.ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(called);
    return end;
  }

  // Starts an objects refresh, checks that it runs, then waits for its end. The failure text is
  // captured only when a pointer is given.
  TFetchEnd RefreshObjects(std::unique_ptr<TGatewaySession> session, std::string* failure = nullptr) {
    bool called = false;
    TFetchEnd end{};
    EXPECT_TRUE(refresh.StartObjects(std::move(session), dir / "Objects.ini", [&](TFetchEnd e, const std::string& f) {
      called = true;
      end = e;
      if (failure) *failure = f;
    }));
    EXPECT_TRUE(refresh.ObjectsRunning());
    return Wait(called, end);
  }
};

TEST_F(RefreshFixture, ObjectsRefreshFillsTheCacheAndTheFile) {
  bool databasesSet = false;
  bool called = false;
  TFetchEnd end{};
  ASSERT_TRUE(refresh.StartObjects(
      DemoSession(&notifier), dir / "Objects.ini",
      [&](TFetchEnd e, const std::string&) { called = true, end = e; },
      [&](const std::string&) { databasesSet = true; }));
  // A second refresh is refused while the first is still running.
  EXPECT_FALSE(refresh.StartObjects(DemoSession(&notifier), dir / "Objects.ini", {}));  // one at a time
  ASSERT_EQ(Wait(called, end), TFetchEnd::Done);
  EXPECT_FALSE(databasesSet);  // the embedded page lists no databases
  EXPECT_EQ(cache.ObjectTypeOf("OpenOrders"), "V");
  EXPECT_EQ(cache.ObjectTypeOf("trg_Orders_Closed"), "TR");
  EXPECT_EQ(cache.PrimaryKeyOf("OrderLines"), "OrderId,LineNo");
  EXPECT_EQ(cache.FieldTypeOf("Products", "Price"), "decimal(10,2)");
  // The one info is the initialization notice given when Objects.ini is first written.
  EXPECT_EQ(notifier.infos.size(), 1u);  // "Database initialized..."
  // The foreign keys came with them, OrderLines' two among them.
  EXPECT_TRUE(cache.ForeignKeysKnown);
  std::vector<std::string> linesKeys;
  for (const auto& k : cache.ForeignKeys)
    if (k.ChildTable == "OrderLines") linesKeys.push_back(k.ParentTable + "(" + k.Columns.at(0).second + ")");
  EXPECT_EQ(linesKeys, (std::vector<std::string>{"Orders(OrderId)", "Products(ProductId)"}));

  TSchemaCache loaded;
  loaded.LoadObjectsFile(dir / "Objects.ini");
  // The loaded file must give the same text as the cache with table names lowered, because loading
  // lowers them.
  EXPECT_EQ(loaded.ObjectsFileText(), [&] {
    TSchemaCache again;
    again.Objects = cache.Objects;
    again.PrimaryKeys = cache.PrimaryKeys;
    again.Fields = cache.Fields;
    again.ForeignKeys = cache.ForeignKeys;
    again.ForeignKeysKnown = true;
    for (auto& f : again.Fields) f.TableName = ToLower(f.TableName);
    return again.ObjectsFileText();
  }());

  // The columns of one table after the reload: replaced, not duplicated.
  auto session = DemoSession(&notifier);
  // Fetches the columns of one table into the reloaded cache; the six columns replace the old ones
  // instead of being added to them.
  RefreshTableFields(loaded, *session, "[Orders]", dir / "Objects.ini");
  const auto fields = loaded.FieldsOfTable("orders");
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0], "OrderId: Integer");
  EXPECT_EQ(fields[4], "Status: string");
}

TEST_F(RefreshFixture, FailedOrCanceledRefreshChangesNothing) {
  ASSERT_EQ(RefreshObjects(DemoSession(&notifier)), TFetchEnd::Done);
  const std::string before = ReadFileBytes(dir / "Objects.ini");
  const auto objects = cache.Objects.size();

  auto wrong = DemoSession(&notifier);
  wrong->DorvanPassword = "wrong";
  std::string failure = "not called";
  // A wrong password ends as Failed. The error is shown once through the notifier, so the failure
  // passed to the caller is empty.
  EXPECT_EQ(RefreshObjects(std::move(wrong), &failure), TFetchEnd::Failed);
  // Shown once, as the request failed; nothing left for the caller to show.
  EXPECT_EQ(notifier.errors, std::vector<std::string>{"error: Dorvan authentication failed."});
  EXPECT_EQ(failure, "");

  bool called = false;
  TFetchEnd end{};
  refresh.StartObjects(DemoSession(&notifier), dir / "Objects.ini",
                       [&](TFetchEnd e, const std::string&) { called = true, end = e; });
  // After the cancel, the queue is pumped until the refresh stops running, so the next start is
  // accepted.
  refresh.ObjectsWorker()->Cancel();
  EXPECT_EQ(Wait(called, end), TFetchEnd::Canceled);
  for (int i = 0; i < 3000 && refresh.ObjectsRunning(); ++i) {
    ui.ProcessPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The project changed while the answer was on its way.
  called = false;
  ASSERT_TRUE(refresh.StartObjects(DemoSession(&notifier), dir / "Objects.ini",
                       [&](TFetchEnd e, const std::string&) { called = true, end = e; }));
  // Clearing the cache while the answer is in flight makes the ending Stale, and the cache stays
  // empty.
  cache.Clear();
  EXPECT_EQ(Wait(called, end), TFetchEnd::Stale);
  EXPECT_TRUE(cache.Objects.empty());

  auto missing = DemoSession(&notifier);
  // A table name with brackets and statements is refused by an exception. Objects.ini keeps its
  // earlier bytes, and the object count shows the first refresh had filled the cache.
  EXPECT_THROW(RefreshTableFields(cache, *missing, "NoSuchTable]; drop table Orders; --", dir / "Objects.ini"),
               TGatewayRefusal);
  EXPECT_EQ(ReadFileBytes(dir / "Objects.ini"), before);
  EXPECT_GT(objects, 10u);
}

TEST_F(RefreshFixture, SchemaScriptIsSavedWithADatedCopyAndCutIntoTexts) {
  bool called = false;
  TFetchEnd end{};
  const auto script = dir / "MsSqlDdl.sql";
  ASSERT_TRUE(refresh.StartScript(DemoSession(&notifier), script,
                                  [&](TFetchEnd e, const std::string&) { called = true, end = e; }));
  ASSERT_EQ(Wait(called, end), TFetchEnd::Done);
  int copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    copies += StartsWith(e.path().filename().string(), "MsSqlDdl_");
  EXPECT_EQ(copies, 1);
  // The cache holds only these two objects for the text lookups below.
  cache.Objects = {{"V", "OpenOrders"}, {"T", "Orders"}};
  const std::string view = cache.GetObjectText(script, "openorders");
  EXPECT_TRUE(StartsWith(view, "CREATE VIEW")) << view;
  EXPECT_TRUE(Contains(view, "WHERE o.Status = 'open'"));
  EXPECT_TRUE(StartsWith(cache.GetObjectScript(script, "OpenOrders", true), "alter VIEW"));
  EXPECT_TRUE(Contains(cache.GetObjectText(script, "Orders"), "PRIMARY KEY: OrderId"));

  // A failed fetch leaves the script as it was.
  const std::string before = ReadFileBytes(script);
  auto wrong = DemoSession(&notifier);
  wrong->DorvanPassword = "wrong";
  called = false;
  refresh.StartScript(std::move(wrong), script, [&](TFetchEnd e, const std::string&) { called = true, end = e; });
  EXPECT_EQ(Wait(called, end), TFetchEnd::Failed);
  EXPECT_EQ(ReadFileBytes(script), before);
}

// A failed request is shown where it is caught; what went wrong after an
// answer came is said by the caller, and an answer without objects changes nothing.
TEST_F(RefreshFixture, FailuresAreShownOnceOrSaidByTheCaller) {
  auto refused = DemoSession(&notifier);
  refused->DorvanPassword = "wrong";
  std::exception_ptr refusal;
  try {
    refused->DatabaseObjects();
  } catch (const TGatewayRefusal&) {
    refusal = std::current_exception();
  }
  ASSERT_TRUE(refusal);
  // A refused request is shown through the notifier where it is caught, so the text returned to
  // the caller is empty.
  EXPECT_EQ(ShowRequestFailure(*refused, refusal), "");
  EXPECT_EQ(notifier.errors, std::vector<std::string>{"error: Dorvan authentication failed."});

  auto answered = DemoSession(&notifier);
  const std::string objects = answered->DatabaseObjects();
  const struct {
    std::exception_ptr error;
    std::string said;
  } cases[] = {
      {std::make_exception_ptr(TGatewayAnswerError("no table in the answer")), "ExecuteSql: no table in the answer"},
      {std::make_exception_ptr(std::runtime_error("disk full")), "ExecuteSql: disk full"},
  };
  // Errors after an answer came are not shown. They are returned with the "ExecuteSql: " prefix,
  // and the error count stays at one.
  for (const auto& c : cases) EXPECT_EQ(ShowRequestFailure(*answered, c.error), c.said);
  EXPECT_EQ(notifier.errors.size(), 1u);

  // A real answer fills the cache and the file, giving the state that the refused answer below
  // must not change.
  ApplyObjectsAnswer(cache, objects, dir / "Objects.ini");
  const std::string before = ReadFileBytes(dir / "Objects.ini");
  try {
    ApplyObjectsAnswer(cache, "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n", dir / "Objects.ini");
    ADD_FAILURE() << "an answer without objects was taken";
  } catch (const TSchemaFetchError& e) {
    EXPECT_EQ(std::string(e.what()), "ExecuteSql: The answer holds no objects list");
  }
  EXPECT_EQ(cache.ObjectTypeOf("OpenOrders"), "V");
  EXPECT_EQ(ReadFileBytes(dir / "Objects.ini"), before);
}

}  // namespace
}  // namespace dorvan
