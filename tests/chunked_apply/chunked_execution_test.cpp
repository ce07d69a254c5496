// Chunked script execution: the chunking rule, the identity-insert line per
// chunk, failure reports, resuming and stopping, and merging the change log
// only after a clean run of the script as generated.
#include "chunked_apply/chunked_execution.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "dataset/dataset.h"
#include "util/notifier.h"
#include "util/text.h"
#include "support/recording_notifier.h"

namespace dorvan {
namespace {

using test::RecordingNotifier;

// Records chunks; the request number `failAt` (from 1) fails.
struct FakeSender : IChunkSender {
  // Tests of chunked script execution: SplitScriptIntoChunks, TApplyUpdates::Execute reporting to
  // a TAutoExecuteDialog view, resuming with TExecuteStart::AtFailedChunk, stop requests, and
  // MssqlApplyDeltaUpdates, which merges a TDataSet's change log only after a clean run.
  // FakeSender stands in for the server. It records each chunk, runs the onSend hook so a test can
  // act during a send, throws on the failAt-th request, and returns answer as the server's text.
  // The logic reads that text for "executing line" failure reports.
  std::vector<std::string> sent;
  int failAt = 0;
  // This default answer has no "executing line" report, so sends that do not throw count as clean.
  std::string answer = "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n";
  std::function<void()> onSend;
  void SendBatchUpdate(const std::string& sql) override {
    sent.push_back(sql);
    if (onSend) onSend();
    // failAt is compared with the count already sent, counting from 1, so 0 never fails.
    if (static_cast<int>(sent.size()) == failAt) throw std::runtime_error("request " + std::to_string(failAt) + " refused");
  }
  std::string LastAnswerText() const override { return answer; }
};

// Statements of two lines each after their separator.
std::vector<std::string> InsertScript(int statements, bool identityInsert) {
  std::vector<std::string> lines;
  // 2000 statements give 6000 statement lines, plus the identity_insert line when asked for.
  if (identityInsert) lines.push_back("set identity_insert [T] on");
  for (int i = 1; i <= statements; ++i) {
    lines.push_back("--new command");
    lines.push_back("insert into [T] ( [id], [name] )");
    lines.push_back("select " + std::to_string(i) + ", N'name " + std::to_string(i) + "'");
  }
  return lines;
}

TEST(ChunkedExecution, ScriptWithoutIdentityInsertIsOneChunk) {
  auto lines = InsertScript(2000, false);
  auto chunks = SplitScriptIntoChunks(lines);
  ASSERT_EQ(chunks.size(), 1u);
  // Without identity_insert the script is not cut: all lines are joined by CRLF with a trailing
  // CRLF. An empty script gives no chunks.
  EXPECT_EQ(chunks[0], Join(lines, "\r\n") + "\r\n");
  EXPECT_TRUE(SplitScriptIntoChunks({}).empty());
}

TEST(ChunkedExecution, IdentityInsertScriptIsCutWithTheSwitchInEveryChunk) {
  auto lines = InsertScript(2000, true);
  auto chunks = SplitScriptIntoChunks(lines);
  ASSERT_GT(chunks.size(), 5u);
  std::string rebuilt;
  for (const auto& c : chunks) {
    EXPECT_TRUE(StartsWith(c, "set identity_insert [T] on\r\n"));
    EXPECT_TRUE(EndsWith(c, "\r\n"));
    auto body = c.substr(std::string("set identity_insert [T] on\r\n").size());
    // Every chunk holds whole statements; all but the last are past 10,000
    // characters, by less than one statement.
    EXPECT_TRUE(StartsWith(body, "--new command\r\n"));
    if (&c != &chunks.back()) {
      EXPECT_GT(c.size(), kChunkSize);
      // A chunk is closed only after the statement that crosses kChunkSize. One statement here is
      // about 76 characters, so an overshoot stays below 80.
      EXPECT_LT(c.size(), kChunkSize + 80);
    }
    rebuilt += body;
  }
  // The identity_insert line is removed because the loop stripped the copy that each chunk
  // repeats.
  lines.erase(lines.begin());
  EXPECT_EQ(rebuilt, Join(lines, "\r\n") + "\r\n");  // every line once, in order, none cut
}

TEST(ChunkedExecution, FailureInThirdChunkStopsAndExecuteResumesThereOrStartsOver) {
  FakeSender sender;
  sender.failAt = 3;
  RecordingNotifier n;
  bool applied = false;
  TApplyUpdates logic(sender, &n, applied);
  TAutoExecuteDialog view;
  const auto script = InsertScript(2000, true);
  // Chunk 3 throws, so Execute returns false after three sends. applied is still set, because
  // chunks 1 and 2 reached the server.
  EXPECT_FALSE(logic.Execute(script, view));
  EXPECT_EQ(sender.sent.size(), 3u);
  EXPECT_TRUE(applied);
  EXPECT_TRUE(view.executeEnabled);
  EXPECT_FALSE(view.closed);
  EXPECT_FALSE(logic.completedCleanly);
  EXPECT_EQ(view.statusTexts.back(), "chunk 3 of " + std::to_string(logic.totalChunks()) + " failed");
  // The request's failure is shown once, by the sender's rule.
  EXPECT_EQ(n.errors, std::vector<std::string>{"request 3 refused"});
  // Resume is allowed only for the same script: one trailing space on the last line refuses it.
  EXPECT_TRUE(logic.CanResume(script));
  // resumeChunk is zero-based, so 2 is the third chunk, the one that failed.
  EXPECT_EQ(logic.resumeChunk(), 2u);
  auto edited = script;
  edited.back() += " ";
  EXPECT_FALSE(logic.CanResume(edited));

  // Resuming sends the failed chunk again and the rest, nothing before it.
  const std::string third = sender.sent[2];
  sender.failAt = 0;
  sender.sent.clear();
  EXPECT_TRUE(logic.Execute(script, view, TExecuteStart::AtFailedChunk));
  EXPECT_EQ(sender.sent.front(), third);
  // The resumed run sends the failed chunk and the rest, totalChunks - 2 in all, while chunkCount
  // still counts every chunk of the script.
  EXPECT_EQ(sender.sent.size(), logic.totalChunks() - 2);
  EXPECT_EQ(logic.chunkCount, static_cast<int>(logic.totalChunks()));
  EXPECT_EQ(view.finishedMessage,
            "Finished successfully (Total chunks: " + std::to_string(logic.chunkCount) + ")");
  EXPECT_EQ(view.statusTexts.back(), "processed lines: 6000 of 6,000");
  EXPECT_FALSE(logic.CanResume(script));

  // Starting over sends the whole script from its first line.
  sender.sent.clear();
  // After a clean run CanResume is false, so AtFailedChunk falls back to sending the whole script.
  EXPECT_TRUE(logic.Execute(script, view, TExecuteStart::AtFailedChunk));
  EXPECT_EQ(sender.sent.size(), logic.totalChunks());
  EXPECT_TRUE(StartsWith(view.statusTexts.front(), "processing line: "));
}

TEST(ChunkedExecution, StopRequestEndsTheRunAfterTheChunkBeingSent) {
  FakeSender sender;
  RecordingNotifier n;
  bool applied = false;
  TApplyUpdates logic(sender, &n, applied);
  TAutoExecuteDialog view;
  const auto script = InsertScript(2000, true);
  // The stop request arrives during the second send. The run ends once that chunk is done, and
  // resumeChunk 2 continues with the third, so the two runs together send every chunk once.
  sender.onSend = [&] {
    if (sender.sent.size() == 2) logic.RequestStop();
  };
  EXPECT_FALSE(logic.Execute(script, view));
  EXPECT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(view.statusTexts.back(), "stopped after chunk 2 of " + std::to_string(logic.totalChunks()));
  EXPECT_TRUE(view.executeEnabled);
  EXPECT_EQ(logic.resumeChunk(), 2u);
  sender.onSend = nullptr;
  EXPECT_TRUE(logic.Execute(script, view, TExecuteStart::AtFailedChunk));
  EXPECT_EQ(sender.sent.size(), logic.totalChunks());
}

TEST(ChunkedExecution, FailureReportsAreCountedAndKeepTheDialogOpen) {
  FakeSender sender;
  // The answer holds three "executing line" markers, of which two are counted as failures; the
  // text of each runs up to the next marker.
  sender.answer = "ok executing line 1: Violation of PRIMARY KEY constraint executing line 2: "
                  "error converting executing line 3: fine";
  RecordingNotifier n;
  bool applied = false;
  TApplyUpdates logic(sender, &n, applied);
  TAutoExecuteDialog view;
  EXPECT_TRUE(logic.Execute({"update t set a=1", "--new command", "update t set a=2"}, view));
  EXPECT_EQ(sender.sent, std::vector<std::string>{"update t set a=1\r\n--new command\r\nupdate t set a=2\r\n"});
  EXPECT_FALSE(view.closed);
  EXPECT_EQ(view.finishedMessage, "Finished with 2 errors");
  EXPECT_EQ(view.failures, (std::vector<std::string>{" 1: Violation of PRIMARY KEY constraint ", " 2: error converting "}));
  EXPECT_TRUE(n.errors.empty());  // the view shows them; the logic adds no box of its own
  EXPECT_FALSE(logic.completedCleanly);

  // A clean single chunk closes the dialog by itself.
  sender.answer = "[dorvan version]";
  TAutoExecuteDialog clean;
  EXPECT_TRUE(logic.Execute({"update t set a=1"}, clean));
  EXPECT_TRUE(clean.closed);
  EXPECT_TRUE(clean.finishedMessage.empty());
  EXPECT_TRUE(logic.completedCleanly);
}

class ApplyDelta : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two rows keyed by id. Changing row 0's name leaves one pending change in the log.
    ds.LoadFromSl_HtmlTd({"AutoRowId:int<td>id:int<td>name:nvarchar:20", "1<td>1<td>a", "2<td>2<td>b"});
    ds.SetMssqlTableNameForUpdate("T");
    ds.SetMssqlPrimaryKey("id");
    ds.SetValueText(0, 2, "changed");
  }
  TDataSet ds;
  FakeSender sender;
  RecordingNotifier n;
  TAutoExecuteDialog dialog;
  TUpdateTarget target{ds, sender, &n, "Data Source=DbHost\\SQL; Initial Catalog=x", "x", "http://h/Dorvan.aspx"};
};

TEST_F(ApplyDelta, MergesOnlyAfterEveryChunkSucceeded) {
  sender.failAt = 1;
  // The only chunk throws, so the change stays pending and Execute returns false.
  EXPECT_FALSE(MssqlApplyDeltaUpdates(target, dialog));
  EXPECT_EQ(ds.ChangeCount(), 1);  // still pending: the database did not take it
  EXPECT_TRUE(ds.mssqlApplyResult);

  sender.failAt = 0;
  sender.sent.clear();
  EXPECT_TRUE(MssqlApplyDeltaUpdates(target, dialog));
  EXPECT_EQ(sender.sent, std::vector<std::string>{"--new command\r\nupdate [T] set [name]=N'changed' where id=1\r\n"});
  EXPECT_EQ(ds.ChangeCount(), 0);
  // The server name is the lowercased Data Source value. Without a Data Source key, the whole
  // string comes back lowercased.
  EXPECT_EQ(ServerOfConnectionString(target.connectionString), "dbhost\\sql");
  EXPECT_EQ(ServerOfConnectionString("Server=x"), "server=x");
}

TEST_F(ApplyDelta, CountLabelShowsTheScriptsLines) {
  ds.MoveTo(1);
  ds.Delete();
  EXPECT_TRUE(MssqlApplyDeltaUpdates(target, dialog));
  // Deleting row 2 adds a second statement, so the script has four lines.
  EXPECT_EQ(sender.sent.at(0), "--new command\r\nupdate [T] set [name]=N'changed' where id=1\r\n"
                               "--new command\r\ndelete from [T]  where id=2\r\n");
  EXPECT_EQ(dialog.setup.lineCount, "4");  // not the 3 change-log rows walked
  EXPECT_EQ(dialog.setup.serverName, "dbhost\\sql");
  EXPECT_EQ(dialog.setup.applicationUrl, "http://h/Dorvan.aspx");
  // Any other script: its line count.
  PrepareUpdateDialog(target, dialog, "a\r\nb", "", true);
  EXPECT_EQ(dialog.setup.lineCount, "2");
}

TEST_F(ApplyDelta, FailureReportInTheAnswerKeepsTheChangeLog) {
  // A failure report in the answer, without any exception, still keeps the change log. The
  // notifier shows the report once, and requery stays false.
  sender.answer = "executing line 1: sql_query failed";
  EXPECT_FALSE(MssqlApplyDeltaUpdates(target, dialog));
  EXPECT_EQ(ds.ChangeCount(), 1);
  EXPECT_EQ(n.errors, std::vector<std::string>{" 1: sql_query failed"});
  EXPECT_FALSE(target.requery);
}

// The window's Ctrl+R: the script run is not the change log any more.
struct EditingDialog : TAutoExecuteDialog {
  // Shown as modal, this dialog runs a different statement from the one the change log generated.
  void ShowModal(const TUpdateDialogSetup& s, TApplyUpdates& logic) override {
    setup = s;
    logic.Execute({"update [T] set [name]=N'other' where id=1"}, *this);
  }
};

TEST_F(ApplyDelta, EditedScriptIsNotMergedAndAsksForTheResultAgain) {
  EditingDialog editing;
  // The run succeeds, but the script sent is not the generated one, so the log is not merged and
  // requery is set. The next plain run merges and clears requery.
  EXPECT_TRUE(MssqlApplyDeltaUpdates(target, editing));
  EXPECT_EQ(sender.sent, std::vector<std::string>{"update [T] set [name]=N'other' where id=1\r\n"});
  EXPECT_EQ(ds.ChangeCount(), 1);
  EXPECT_TRUE(target.requery);
  EXPECT_TRUE(MssqlApplyDeltaUpdates(target, dialog));
  EXPECT_EQ(ds.ChangeCount(), 0);
  EXPECT_FALSE(target.requery);
}

}  // namespace
}  // namespace dorvan
