// Writing a result's edits back through the real gateway, on the embedded
// page and on the SQL Server page (over the SQLite ODBC driver): one request,
// one transaction, every update and delete changing exactly one row; the
// change log merged only after success.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "gateway_client/gateway_session.h"
#include "support/gateway_process.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"
#include "chunked_apply/chunked_execution.h"
#include "util/text.h"
#include "workspace/result_edit_session.h"
#include "workspace/session_chunk_sender.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

void Exec(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// Every row as "Id|Name|Note|Score", NULL as "<null>".
std::vector<std::string> Rows(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "select Id, Name, Note, Score from People order by Id", -1, &st, nullptr);
  std::vector<std::string> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < 4; ++c) {
      if (c) row += "|";
      const unsigned char* t = sqlite3_column_text(st, c);
      row += t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// Sends chunks through the session and counts the requests.
struct CountingSender : TSessionChunkSender {
  using TSessionChunkSender::TSessionChunkSender;
  void SendBatchUpdate(const std::string& sql) override {
    sent.push_back(sql);
    TSessionChunkSender::SendBatchUpdate(sql);
  }
  std::vector<std::string> sent;
};

enum class Page { Embedded, SqlServerOverOdbc };

class ResultEditSession : public ::testing::TestWithParam<Page> {
 protected:
  static void SetUpTestSuite() {
    gateway_ = new GatewayProcess(
        "<?xml version=\"1.0\"?>\n<configuration><appSettings><add key=\"use_compression\" value=\"false\"/>"
        "<add key=\"odbc_driver\" value=\"SQLite3\"/></appSettings><connectionStrings/></configuration>\n");
  }
  static void TearDownTestSuite() {
    delete gateway_;
    gateway_ = nullptr;
  }
  void SetUp() override {
    file = gateway_->folder() / (GetParam() == Page::Embedded ? "edits_ce.db" : "edits_ms.db");
    std::filesystem::remove(file);
    Exec(file,
         "create table People (Id integer primary key, Name nvarchar(40), Note nvarchar(40) default 'none', "
         "Score int);"
         "insert into People values (1, 'Ann', 'a', 10), (2, 'Bob', 'b', 20), (3, 'Cy', 'c', 30);");
    Connect(reader);
    ds.SetNotifier(&notifier);
    ASSERT_TRUE(Open()) << Join(notifier.errors, "\n");
    ASSERT_EQ(ds.RecordCount(), 3);
    session.TableColumns = [](const std::string&) { return std::vector<std::string>{"Id", "Name", "Note", "Score"}; };
    session.Attach(shared, "People", "Id");
  }
  void Connect(TGatewaySession& d) {
    d.MssqlApplicationUrl = GetParam() == Page::Embedded ? gateway_->EmbeddedUrl() : gateway_->Url();
    d.DorvanUserName = GatewayProcess::kUser;
    d.DorvanPassword = GatewayProcess::kPassword;
    d.MssqlConnectionString = GetParam() == Page::Embedded ? "Data Source=" + file.string()
                                                           : "Data Source=.;Initial Catalog=" + file.string();
    d.SettingsFolder = dir.path().string();
    d.SetNotifier(&notifier);
  }
  // The rows into the grid, as the workspace loads a result; a failure is noted.
  bool Open() {
    try {
      reader.OpenSql("select * from People order by Id", ds);
      return true;
    } catch (const TGatewayError& e) {
      notifier.ShowError(e.what());
      return false;
    }
  }
  int Field(const char* name) { return ds.FindField(name); }
  // Name of row 1 to O'Brien, Note of row 2 to NULL, row 3 deleted, a new
  // row with a name only.
  void Edit() {
    ds.SetValueText(0, Field("Name"), "O'Brien");
    ds.SetValueText(1, Field("Note"), std::nullopt);
    ds.MoveTo(2);
    ds.Delete();
    ds.Append();
    ds.SetFieldText(Field("Id"), "7");
    ds.SetFieldText(Field("Name"), "new");
    ds.Post();
  }
  bool Apply() {
    sending = std::make_unique<TGatewaySession>();
    Connect(*sending);
    sender = std::make_unique<CountingSender>(*sending);
    TUpdateTarget target{ds, *sender, &notifier, sending->MssqlConnectionString, "edits", sending->MssqlApplicationUrl};
    TAutoExecuteDialog dialog;
    return session.Apply(target, dialog);
  }

  static GatewayProcess* gateway_;
  TempDir dir;
  std::filesystem::path file;
  RecordingNotifier notifier;
  TGatewaySession reader;
  std::shared_ptr<TDataSet> shared = std::make_shared<TDataSet>();
  TDataSet& ds = *shared;
  TResultEditSession session;
  std::unique_ptr<TGatewaySession> sending;
  std::unique_ptr<CountingSender> sender;
};
GatewayProcess* ResultEditSession::gateway_ = nullptr;

TEST_P(ResultEditSession, ARowDeletedMeanwhileFailsTheWholeApplyAndKeepsTheLog) {
  Edit();
  const int changes = ds.ChangeCount();
  ASSERT_EQ(changes, 4);
  // Another connection deletes the row whose note was set to NULL.
  Exec(file, "delete from People where Id = 2");
  const std::vector<std::string> before = Rows(file);
  EXPECT_FALSE(Apply());
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(sender->sent.size(), 1u);  // one request
  EXPECT_EQ(Rows(file), before);      // nothing changed, not even the statements before the failing one
  EXPECT_EQ(ds.ChangeCount(), changes);
  ASSERT_FALSE(notifier.errors.empty());
  // The SQL Server page over SQLite fails at the first T-SQL it meets; the
  // embedded page's bridge runs the check, which names the row.
  if (GetParam() == Page::Embedded) {
    EXPECT_TRUE(Contains(notifier.errors.front(), "[People] where Id=2")) << notifier.errors.front();
  }
}

INSTANTIATE_TEST_SUITE_P(BothPages, ResultEditSession, ::testing::Values(Page::Embedded, Page::SqlServerOverOdbc),
                         [](const auto& info) { return info.param == Page::Embedded ? "Embedded" : "SqlServer"; });

// The statements themselves run only where the row-count check runs: the
// embedded page's bridge; the SQL Server page gets the same text.
class ResultEditSessionEmbedded : public ResultEditSession {};

TEST_P(ResultEditSessionEmbedded, ApplyWritesAllAsOneTransactionAndMergesTheLog) {
  Edit();
  EXPECT_TRUE(Apply()) << Join(notifier.errors, "\n");
  EXPECT_EQ(sender->sent.size(), 1u);
  // O'Brien intact; NULL stays NULL; the unfilled columns of the new row took
  // their defaults (Note) or stayed NULL (Score).
  EXPECT_EQ(Rows(file), (std::vector<std::string>{"1|O'Brien|a|10", "2|Bob|<null>|20", "7|new|none|<null>"}));
  EXPECT_EQ(ds.ChangeCount(), 0);
  // Nothing left: said so, nothing sent.
  EXPECT_THROW(
      {
        try {
          session.Script(TSqlFlavour::Standard);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), kNoChangesDetected);
          throw;
        }
      },
      std::runtime_error);
}

TEST_P(ResultEditSessionEmbedded, AKeyMatchingSeveralRowsFailsAndAFailedApplyRunsAgainOnce) {
  // The typed key "Score" is not unique once two rows share a score.
  Exec(file, "update People set Score = 10 where Id = 2");
  ASSERT_TRUE(Open());
  session.Attach(shared, "People", "Score");
  ds.SetValueText(0, Field("Name"), "changed");
  EXPECT_FALSE(Apply());
  EXPECT_EQ(Rows(file)[0], "1|Ann|a|10");
  EXPECT_EQ(ds.ChangeCount(), 1);
  // With the right key the kept edit goes, once.
  session.SetUpdateTable("People", "Id");
  notifier.errors.clear();
  EXPECT_TRUE(Apply()) << Join(notifier.errors, "\n");
  EXPECT_EQ(Rows(file)[0], "1|changed|a|10");
  EXPECT_EQ(ds.ChangeCount(), 0);
}

// NULL and the empty text are different values through an edit: NULL -> ''
// writes N'', '' -> NULL writes null, the cells left alone are not written.
TEST_P(ResultEditSessionEmbedded, NullAndTheEmptyTextSurviveAnEdit) {
  Exec(file, "update People set Note = null where Id = 1; update People set Note = '' where Id = 2");
  ASSERT_TRUE(Open());
  ASSERT_TRUE(ds.IsNull(0, Field("Note")));
  ASSERT_FALSE(ds.IsNull(1, Field("Note")));
  ds.SetValueText(0, Field("Note"), std::string());
  ds.SetValueText(1, Field("Note"), std::nullopt);
  // Edited to what they were: no change.
  ds.SetValueText(2, Field("Name"), std::string("Cy"));
  const std::string script = Join(session.Script(TSqlFlavour::Standard).lines, "\n");
  EXPECT_TRUE(Contains(script, "set [Note]=N'' where Id=1")) << script;
  EXPECT_TRUE(Contains(script, "set [Note]=null where Id=2")) << script;
  EXPECT_FALSE(Contains(script, "Id=3")) << script;
  EXPECT_TRUE(Apply()) << Join(notifier.errors, "\n");
  EXPECT_EQ(Rows(file), (std::vector<std::string>{"1|Ann||10", "2|Bob|<null>|20", "3|Cy|c|30"}));
}

INSTANTIATE_TEST_SUITE_P(Embedded, ResultEditSessionEmbedded, ::testing::Values(Page::Embedded));

TEST(ResultEditColumns, OnlyColumnsOfTheUpdateTableAndOnlyWithItsKey) {
  auto ds = std::make_shared<TDataSet>();
  ds->LoadFromSl_HtmlTd({"AutoRowId:int<td>OrderId:int<td>ProductId:int<td>Quantity:int<td>Total:float<td>Name:nvarchar:40",
                         "1<td>10<td>5<td>2<td>4.5<td>chair"});
  TResultEditSession session;
  // [Order Details] has a two-column key; Total and Name come from elsewhere.
  session.TableColumns = [](const std::string& t) {
    return ReplaceAll(ReplaceAll(t, "[", ""), "]", "") == "Order Details" ? std::vector<std::string>{"OrderID", "ProductID", "UnitPrice", "Quantity", "Discount"}
                                : std::vector<std::string>{};
  };
  struct Case {
    const char* table;
    const char* key;
    std::vector<bool> editable;
  } cases[] = {
      {"Order Details", "OrderId, ProductId", {false, true, true, true, false, false}},
      {"[Order Details]", "OrderId,ProductId", {false, true, true, true, false, false}},
      // The result lacks part of the key: nothing is editable.
      {"Order Details", "OrderId,LineNo", {false, false, false, false, false, false}},
      {"Order Details", "", {false, false, false, false, false, false}},
      // A table the cache does not know: every column but the row number.
      {"Other", "OrderId", {false, true, true, true, true, true}},
      {"", "OrderId", {false, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    session.Attach(ds, c.table, c.key);
    EXPECT_EQ(session.EditableColumns(), c.editable) << c.table << " / " << c.key;
  }
}

}  // namespace
