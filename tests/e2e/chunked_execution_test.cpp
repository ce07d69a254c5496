// Chunked script execution against the real gateway: a large identity-insert
// script goes in several requests, each leading with the switch; a failing
// chunk stops the run, keeps what earlier chunks did and the change log.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "chunked_apply/chunked_execution.h"
#include "gateway_client/gateway_session.h"
#include "util/notifier.h"
#include "util/text.h"
#include "workspace/session_chunk_sender.h"

namespace dorvan::e2e {
namespace {


// Sends every chunk through the real session and keeps what was sent and
// whether each request went through.
class RecordingSender : public TSessionChunkSender {
 public:
  using TSessionChunkSender::TSessionChunkSender;
  void SendBatchUpdate(const std::string& sql) override {
    sent.push_back(sql);
    results.push_back(false);
    TSessionChunkSender::SendBatchUpdate(sql);
    results.back() = true;
  }
  std::vector<std::string> sent;
  std::vector<bool> results;
};

constexpr int kRows = 2000;
const char* const kSwitch = "set identity_insert [Big] on\r\n";

class ChunkedExecutionTest : public GatewaySuite {
 protected:
  // The session on the database, and an empty grid with the columns of Big
  // and kRows inserted rows, ids 1..kRows.
  void Prepare(TGatewaySession& session, TDataSet& ds, const std::string& db) {
    Connect(session, db, &notifier);
    ds.SetNotifier(&notifier);
    session.LoadTableSchema("Big", ds);
    ds.SetMssqlTableNameForUpdate("Big");
    ds.SetMssqlPrimaryKey("id");
    ds.EnableIdentityInsert = true;
    for (int i = 1; i <= kRows; ++i) {
      ds.Append();
      ds.SetFieldText(0, std::to_string(i));
      ds.SetFieldText(1, "row " + std::to_string(i) + " of the script");
    }
    ds.Post();
    ASSERT_EQ(ds.ChangeCount(), kRows);
  }
  // The ids whose insert statements make up each chunk.
  static std::vector<std::vector<int>> IdsPerChunk(const std::vector<std::string>& chunks) {
    std::vector<std::vector<int>> out;
    for (const auto& c : chunks) {
      out.emplace_back();
      for (const auto& line : SplitTextLines(c)) {
        const std::string head = "insert into [Big] ( [id], [label] ) select ";
        if (!StartsWith(line, head)) continue;
        out.back().push_back(std::stoi(line.substr(head.size())));
      }
    }
    return out;
  }
  test::RecordingNotifier notifier;
};

TEST_F(ChunkedExecutionTest, IdentityInsertScriptArrivesInChunksEachLedByTheSwitch) {
  const std::string db = MakeDatabase("big.db", "create table Big (id integer primary key, label nvarchar(60));");
  TGatewaySession session;
  TDataSet ds;
  Prepare(session, ds, db);

  RecordingSender sender(session);
  TUpdateTarget target{ds, sender, &notifier, session.MssqlConnectionString, "big", session.MssqlApplicationUrl};
  TAutoExecuteDialog dialog;
  ASSERT_TRUE(MssqlApplyDeltaUpdates(target, dialog)) << Join(notifier.errors, "\n");

  ASSERT_GT(sender.sent.size(), 2u);
  for (const auto& chunk : sender.sent) EXPECT_TRUE(StartsWith(chunk, kSwitch));
  EXPECT_EQ(dialog.finishedMessage,
            "Finished successfully (Total chunks: " + std::to_string(sender.sent.size()) + ")");
  // Every statement went exactly once, in order.
  std::vector<int> all;
  for (const auto& ids : IdsPerChunk(sender.sent)) all.insert(all.end(), ids.begin(), ids.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kRows));
  for (int i = 0; i < kRows; ++i) EXPECT_EQ(all[i], i + 1);
  EXPECT_EQ(ds.ChangeCount(), 0);

  // Read back through the gateway.
  TGatewaySession reader(session.Settings());
  TDataSet check;
  reader.OpenSql("select count(*) as n, min(id) as lo, max(id) as hi, "
                 "sum(label = 'row ' || id || ' of the script') as good from Big",
                 check);
  ASSERT_EQ(check.RecordCount(), 1);
  for (const auto& [field, value] : std::vector<std::pair<const char*, const char*>>{
           {"n", "2000"}, {"lo", "1"}, {"hi", "2000"}, {"good", "2000"}}) {
    EXPECT_EQ(check.ValueText(0, check.FindField(field)), value) << field;
  }
}

TEST_F(ChunkedExecutionTest, FailureInTheThirdChunkKeepsTheFirstTwoAndTheChangeLog) {
  const std::string db = MakeDatabase("fail.db", "create table Big (id integer primary key, label nvarchar(60));");
  TGatewaySession session;
  TDataSet ds;
  Prepare(session, ds, db);

  // Find the chunks the script will be cut into and plant a row whose key a
  // statement in the middle of the third chunk repeats.
  ds.GenerateDeltaStatements();
  const auto planned = IdsPerChunk(SplitScriptIntoChunks(ds.UpdateSql));
  ASSERT_GT(planned.size(), 3u);
  const std::vector<int>& third = planned[2];
  const int clash = third[third.size() / 2];
  SqliteExec(db, "insert into Big values (" + std::to_string(clash) + ", 'already here')");

  RecordingSender sender(session);
  TUpdateTarget target{ds, sender, &notifier, session.MssqlConnectionString, "fail", session.MssqlApplicationUrl};
  TAutoExecuteDialog dialog;
  EXPECT_FALSE(MssqlApplyDeltaUpdates(target, dialog));

  EXPECT_EQ(sender.sent.size(), 3u);
  EXPECT_EQ(sender.results, (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(dialog.executeEnabled);
  EXPECT_TRUE(dialog.finishedMessage.empty());
  ASSERT_FALSE(notifier.errors.empty());
  EXPECT_TRUE(Contains(notifier.errors.front(), "Violation of PRIMARY KEY constraint")) << notifier.errors.front();
  EXPECT_EQ(ds.ChangeCount(), kRows);  // the grid still holds the edits as pending

  // Chunks one and two are in; the third stopped at the clash (statements
  // before it were already committed); nothing after it arrived.
  const int lastApplied = clash - 1;
  EXPECT_EQ(planned[1].back() < clash, true);
  EXPECT_EQ(SqliteRows(db, "select count(*), min(id), max(id) from Big where label <> 'already here'"),
            std::vector<std::string>{std::to_string(lastApplied) + "|1|" + std::to_string(lastApplied)});
  EXPECT_EQ(SqliteRows(db, "select count(*) from Big where id > " + std::to_string(clash)),
            std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace dorvan::e2e
