// A gateway session and the tables it fills against the real gateway: typed
// loads, the schema-only load, and grid edits that become statements the
// gateway applies.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "chunked_apply/chunked_execution.h"
#include "gateway_client/gateway_session.h"
#include "support/shown_failure.h"
#include "util/notifier.h"
#include "util/text.h"
#include "workspace/session_chunk_sender.h"

namespace dorvan::e2e {
namespace {


class SessionResultsTest : public GatewaySuite {
 protected:
  void Connect(TGatewaySession& session, const std::string& db) { GatewaySuite::Connect(session, db, &notifier); }
  // A failure is shown as the windows show it.
  bool Shown(const std::function<void()>& call) { return test::ShownOnFailure(&notifier, call); }
  bool Open(TGatewaySession& session, TDataSet& table, const std::string& sql) {
    return Shown([&] { session.OpenSql(sql, table); });
  }
  test::RecordingNotifier notifier;
};

TEST_F(SessionResultsTest, OpenSqlLoadsTypedValuesThatRoundTripExactly) {
  // Texts that collide with the page's own markup and escapes.
  const std::vector<std::string> texts = {
      "a\tb",          "line1\nline2",  "cr\r\nlf",       "x < y > z",   "<td>cell</td>",
      "error: fake",   "warning: fake", "<dorvan:tab>",   "it's \"q\"",  "ünï ✓",
      "  padded  ",    "[section]",     "&amp; stays",    "",
  };
  std::string script =
      "create table V (id integer primary key, t nvarchar(100), n int, d datetime, m decimal(12,3));";
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string quoted = ReplaceAll(texts[i], "'", "''");
    script += "insert into V values (" + std::to_string(i + 1) + ", '" + quoted + "', " + std::to_string(i * 7) +
              ", '2023-0" + std::to_string(1 + i % 9) + "-15 10:20:30', " + std::to_string(i) + ".125);";
  }
  script += "insert into V values (100, NULL, NULL, NULL, NULL);";
  const std::string db = MakeDatabase("typed.db", script);

  TGatewaySession session;
  TDataSet ds;
  Connect(session, db);
  ASSERT_TRUE(Open(session, ds, "select id, t, n, d, m from V order by id")) << Join(notifier.errors, "\n");
  ASSERT_GT(ds.FieldCount(), 0);
  ASSERT_EQ(ds.FieldCount(), 6);
  EXPECT_EQ(ds.FieldName(0), "AutoRowId");
  struct Col {
    const char* name;
    FieldType type;
  };
  const Col cols[] = {{"id", FieldType::Integer}, {"t", FieldType::WideString}, {"n", FieldType::Integer},
                      {"d", FieldType::DateTime}, {"m", FieldType::BCD}};
  for (int f = 1; f <= 5; ++f) {
    EXPECT_EQ(ds.FieldName(f), cols[f - 1].name);
    EXPECT_EQ(ds.Field(f).type, cols[f - 1].type) << cols[f - 1].name;
  }
  EXPECT_EQ(ds.Field(2).size, 100);

  ASSERT_EQ(ds.RecordCount(), static_cast<int>(texts.size()) + 1);
  for (size_t i = 0; i < texts.size(); ++i) {
    const int r = static_cast<int>(i);
    EXPECT_EQ(std::get<long long>(ds.Value(r, 1)), static_cast<long long>(i + 1));
    // The page writes a line break as one marker that loads as CR LF, so a
    // lone LF comes back as CR LF; everything else comes back as it was.
    std::string expected = ReplaceAll(ReplaceAll(texts[i], "\r\n", "\n"), "\n", "\r\n");
    EXPECT_EQ(ds.ValueText(r, 2), expected) << "row " << i;
    EXPECT_EQ(std::get<long long>(ds.Value(r, 3)), static_cast<long long>(i * 7));
    EXPECT_EQ(std::get<TDateTimeValue>(ds.Value(r, 4)),
              (TDateTimeValue{2023, static_cast<int>(1 + i % 9), 15, 10, 20, 30, 0}));
    EXPECT_EQ(ds.StoredValue(r, 5), std::to_string(i) + ".125");
  }
  const int last = ds.RecordCount() - 1;
  // NULL stays NULL in every column, a text column's included; the empty text stays a text.
  for (int f = 2; f <= 5; ++f) EXPECT_TRUE(ds.IsNull(last, f)) << f;
  EXPECT_FALSE(ds.IsNull(static_cast<int>(texts.size()) - 1, 2));
  EXPECT_EQ(ds.ChangeCount(), 0);
  EXPECT_TRUE(notifier.errors.empty()) << Join(notifier.errors, "\n");
}

// The embedded page runs the batches after a failed one: the client loads
// the result tables of those that ran and shows the failure.
TEST_F(SessionResultsTest, ResultTablesBeforeAFailedBatchLoadWithItsError) {
  const std::string db = MakeDatabase("late.db", "create table T (a int); insert into T values (7);");
  TGatewaySession session;
  TDataSet ds;
  Connect(session, db);
  EXPECT_FALSE(Open(session, ds, "select a, 'error: kept' as e from T\r\nGO\r\nselect * from Nope\r\nGO\r\nselect 2"));
  ASSERT_GT(ds.FieldCount(), 0);
  ASSERT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.ValueText(0, ds.FindField("a")), "7");
  EXPECT_EQ(ds.ValueText(0, ds.FindField("e")), "error: kept");
  ASSERT_FALSE(notifier.errors.empty());
  EXPECT_TRUE(StartsWith(notifier.errors.back(), "error: batch at line 3 (select * from Nope): Invalid object name 'Nope'."))
      << notifier.errors.back();
  // A refusal without result tables loads nothing.
  TDataSet none;
  EXPECT_FALSE(Open(session, none, "select * from Nope"));
  EXPECT_EQ(none.FieldCount(), 0);
}

TEST_F(SessionResultsTest, DatabasesAndSchemaOnlyLoad) {
  const std::string db = MakeDatabase(
      "catalog.db3", "create table [Stock Items] (Id integer primary key, Label nvarchar(30) not null, "
                     "Price decimal(9,2), Seen datetime); insert into [Stock Items] values (1, 'a', 1, NULL);");
  TGatewaySession session;
  TDataSet ds;
  Connect(session, db);
  EXPECT_EQ(session.DatabaseNames(), std::vector<std::string>{"catalog"});

  ASSERT_TRUE(Shown([&] { session.LoadTableSchema("Stock Items", ds); })) << Join(notifier.errors, "\n");
  EXPECT_EQ(ds.RecordCount(), 0);
  ASSERT_EQ(ds.FieldCount(), 4);
  const std::pair<const char*, FieldType> expected[] = {{"Id", FieldType::Integer},
                                                        {"Label", FieldType::WideString},
                                                        {"Price", FieldType::BCD},
                                                        {"Seen", FieldType::DateTime}};
  for (int f = 0; f < 4; ++f) {
    EXPECT_EQ(ds.FieldName(f), expected[f].first);
    EXPECT_EQ(ds.Field(f).type, expected[f].second) << expected[f].first;
  }
  EXPECT_EQ(ds.Field(1).size, 30);
  EXPECT_TRUE(ds.Field(1).required);

  // A table that does not exist: the gateway answers the empty descriptor line,
  // which loads as an empty dataset without columns.
  TDataSet missing;
  EXPECT_TRUE(Shown([&] { session.LoadTableSchema("No Such Table", missing); }));
  EXPECT_EQ(missing.FieldCount(), 0);
}

TEST_F(SessionResultsTest, GridEditsBecomeStatementsTheGatewayApplies) {
  const std::string db = MakeDatabase(
      "grid.db",
      "create table [Order's Lines] (id integer primary key, name nvarchar(40), qty int, at datetime);"
      "insert into [Order's Lines] values (1, 'one', 10, '2020-01-01 00:00:00');"
      "insert into [Order's Lines] values (2, 'two', 20, NULL);"
      "insert into [Order's Lines] values (3, 'three', 30, NULL);");
  TGatewaySession session;
  TDataSet ds;
  Connect(session, db);
  ASSERT_TRUE(Open(session, ds, "select * from [Order's Lines] order by id")) << Join(notifier.errors, "\n");
  ds.SetMssqlTableNameForUpdate("Order's Lines");
  ds.SetMssqlPrimaryKey("id");

  // Modify row 1 (a value that tries to end the literal), delete row 2, insert a row.
  ds.SetValueText(0, ds.FindField("name"), std::string("it's'); drop table x; --"));
  ds.SetValueText(0, ds.FindField("at"), std::string("2021-06-07 08:09:10"));
  ds.MoveTo(1);
  ds.Delete();
  ds.Append();
  ds.SetFieldText(ds.FindField("id"), std::string("9"));
  // (Scripts travel as lines, so a line break arrives as CR LF.)
  ds.SetFieldText(ds.FindField("name"), std::string("new\tline\r\nrow"));
  ds.SetFieldText(ds.FindField("qty"), std::nullopt);
  ds.Post();
  ASSERT_EQ(ds.ChangeCount(), 3);

  TSessionChunkSender sender(session);
  TUpdateTarget target{ds, sender, &notifier, session.MssqlConnectionString, "grid", session.MssqlApplicationUrl};
  TAutoExecuteDialog dialog;
  ASSERT_TRUE(MssqlApplyDeltaUpdates(target, dialog)) << Join(notifier.errors, "\n");
  EXPECT_EQ(ds.ChangeCount(), 0);
  EXPECT_EQ(SqliteRows(db, "select id, name, qty, at from [Order's Lines] order by id"),
            (std::vector<std::string>{"1|it's'); drop table x; --|10|2021-06-07 08:09:10.000",
                                      "3|three|30|<null>", "9|new\tline\r\nrow|<null>|<null>"}));

  // A second open shows the same rows as the grid.
  TGatewaySession second;
  TDataSet again;
  Connect(second, db);
  ASSERT_TRUE(Open(second, again, "select * from [Order's Lines] order by id"));
  ASSERT_EQ(again.RecordCount(), ds.RecordCount());
  for (int r = 0; r < ds.RecordCount(); ++r) {
    for (int f = 1; f < ds.FieldCount(); ++f) EXPECT_EQ(again.ValueText(r, f), ds.ValueText(r, f)) << r << "," << f;
  }
}

}  // namespace
}  // namespace dorvan::e2e
