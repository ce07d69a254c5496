// The "Update database" window: chunks through the real gateway on a worker,
// a failing chunk reported and resumed, Cancel that stops after the chunk
// being sent, closing refused meanwhile, a message box of a worker thread.
#include "ui/dialogs/apply_updates_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <condition_variable>
#include <thread>

#include "dataset/dataset.h"
#include "gateway_client/gateway_session.h"
#include "support/gateway_process.h"
#include "ui/dialogs/qt_notifier.h"
#include "ui_test_support.h"
#include "util/text.h"
#include "workspace/session_chunk_sender.h"

using namespace dorvan;
using dorvan::test::GatewayProcess;
using dorvan::test::ProcessEventsUntil;
using dorvan::test::SafeRecorder;

namespace {

// 600 rows make 1,201 script lines, one identity line plus a separator and an insert for each row,
// which is enough for several chunks.
constexpr int kRows = 600;

// An identity-insert script of kRows rows; ids from 1.
std::string InsertScript() {
  // Each insert follows a --new command line, and the lines are joined with CRLF.
  std::vector<std::string> lines{"set identity_insert [Items] on"};
  for (int i = 1; i <= kRows; ++i) {
    lines.push_back("--new command");
    lines.push_back("insert into [Items] ( [id], [label] ) select " + std::to_string(i) + ", 'item number " +
                    std::to_string(i) + "'");
  }
  return Join(lines, "\r\n");
}

// Each test gets its own gateway process with an empty shop file and an Items table; logic sends
// through ds via the chunk sender and sets applied, which the success test expects to be true.
class ApplyUpdatesDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway.dir().Write("shop.sqlite", "");
    ds.Settings() = Connection();
    ds.SetNotifier(&ui);
    Run("create table Items (id integer primary key, label text)");
  }
  TConnectionSettings Connection() {
    TConnectionSettings c;
    c.MssqlApplicationUrl = gateway.EmbeddedUrl();
    c.DorvanUserName = GatewayProcess::kUser;
    c.DorvanPassword = GatewayProcess::kPassword;
    c.MssqlConnectionString = "Data Source=" + (gateway.folder() / "shop.sqlite").string();
    c.SettingsFolder = gateway.folder().string();
    return c;
  }
  // Run and Count each open a fresh session, apart from ds, which the dialog drives; a gateway
  // error fails the test and names the statement.
  void Run(const std::string& sql) {
    TGatewaySession session(Connection());
    try {
      session.ExecSql(sql);
    } catch (const TGatewayError& e) {
      FAIL() << sql << ": " << e.what();
    }
  }
  std::string Count() {
    TGatewaySession session(Connection());
    TDataSet rows;
    EXPECT_TRUE(session.OpenSql("select count(*) as n from Items", rows).HasResultSet);
    return rows.ValueText(0, rows.FindField("n"));
  }
  TUpdateDialogSetup Setup(const std::string& script) {
    TUpdateDialogSetup s;
    s.script = script;
    s.serverName = "shop";
    s.databaseName = "shop";
    s.applicationUrl = gateway.EmbeddedUrl();
    // The script's line count with thousands separators, as the dialog label shows it.
    s.lineCount = FormatThousands(static_cast<long long>(SplitTextLines(script).size()));
    return s;
  }
  // WaitForRun blocks until the worker's run ends, so the checks that follow see its final state.
  static void ClickAndWait(TFormApplyUpdates& dialog) {
    dialog.findChild<QPushButton*>("bApplyChanges")->click();
    dialog.WaitForRun();
  }

  GatewayProcess gateway;
  SafeRecorder ui;
  TGatewaySession ds;
  TSessionChunkSender sender{ds};
  bool applied = false;
  TApplyUpdates logic{sender, &ui, applied};
};

}  // namespace

TEST_F(ApplyUpdatesDialog, ChunksGoThroughTheGatewayOnAWorker) {
  TFormApplyUpdates dialog(&ui, &ui);
  dialog.Prepare(Setup(InsertScript()), logic);
  dialog.show();
  // 1 + 600 × 2 = 1,201 lines.
  EXPECT_EQ(dialog.findChild<QLabel*>("lblCommandCount")->text(), "1,201");
  EXPECT_EQ(dialog.findChild<QLabel*>("lblApplicationUrl")->text().toStdString(), gateway.EmbeddedUrl());
  EXPECT_FALSE(dialog.findChild<QWidget*>("PanelNote")->isVisible());
  ClickAndWait(dialog);
  EXPECT_TRUE(applied);
  // More than two chunks, so the script really was split.
  ASSERT_GT(logic.totalChunks(), 2u);
  EXPECT_EQ(ui.infos, std::vector<std::string>{"Finished successfully (Total chunks: " +
                                               std::to_string(logic.totalChunks()) + ")"})
      << testing::PrintToString(ui.Errors());
  EXPECT_EQ(dialog.StatusText(), "processed lines: 1200 of 1,200");
  EXPECT_EQ(dialog.findChild<QPushButton*>("bClose")->text(), "Close");
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(Count(), std::to_string(kRows));
  // The session is this thread's again.
  TDataSet one;
  EXPECT_TRUE(ds.OpenSql("select 1 as one", one).HasResultSet);
}

TEST_F(ApplyUpdatesDialog, FailingChunkIsReportedAndExecuteResumesThere) {
  // The first row of the third chunk is there already.
  const auto chunks = SplitScriptIntoChunks(SplitTextLines(InsertScript()));
  ASSERT_GT(chunks.size(), 3u);
  const std::string third = SplitTextLines(chunks[2])[2];
  // The id is the text between select and the next comma; for a line ending in select 401, 'item
  // number 401' it would be 401.
  const std::string clash = Split(third.substr(third.find("select ") + 7), ",")[0];
  // The planted id makes that chunk's insert break the primary key.
  Run("insert into Items values (" + clash + ", 'already here')");

  TFormApplyUpdates dialog(&ui, &ui);
  dialog.Prepare(Setup(InsertScript()), logic);
  dialog.show();
  ClickAndWait(dialog);
  EXPECT_EQ(dialog.StatusText().toStdString(), "chunk 3 of " + std::to_string(chunks.size()) + " failed");
  EXPECT_TRUE(dialog.findChild<QPushButton*>("bApplyChanges")->isEnabled());
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(ui.Errors().size(), 1u);
  EXPECT_TRUE(Contains(ui.Errors()[0], "Violation of PRIMARY KEY constraint")) << ui.Errors()[0];
  // The first two chunks stay committed and the failed third leaves none of its rows, so ids 1 to
  // clash − 1 plus the planted row give a count of exactly clash.
  EXPECT_EQ(Count(), std::to_string(std::stoi(clash)));  // two chunks and the planted row

  // Execute asks; "Yes" goes on at the failed chunk.
  Run("delete from Items where label = 'already here'");
  // Clear drops the earlier records; Yes answers the resume question.
  ui.Clear();
  ui.answers = {TAnswer::Yes};
  ClickAndWait(dialog);
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_TRUE(StartsWith(ui.questions[0], "Chunk 3 of " + std::to_string(chunks.size()) + " did not finish."));
  EXPECT_TRUE(ui.Errors().empty()) << ui.Errors()[0];
  // All 600 rows after resuming at chunk 3; had chunks 1 and 2 been sent again, their inserts
  // would have broken the key.
  EXPECT_EQ(Count(), std::to_string(kRows));
  EXPECT_EQ(ui.infos.size(), 1u);

  // Failure reports in an answer: counted, listed, the dialog stays open.
  TFormApplyUpdates second(&ui, &ui);
  ui.Clear();
  // Runs nothing and answers with two failed lines, so the parsing of an answer's failure report
  // can be checked.
  struct ReportingSender : IChunkSender {
    void SendBatchUpdate(const std::string&) override {}
    std::string LastAnswerText() const override {
      return "executing line 1: Violation of PRIMARY KEY constraint 'PK_Items' executing line 2: sql_query failed";
    }
  } reporting;
  bool reported = false;
  TApplyUpdates reportingLogic(reporting, &ui, reported);
  second.Prepare(Setup("update Items set label = 'x'"), reportingLogic);
  second.show();
  ClickAndWait(second);
  EXPECT_TRUE(second.isVisible());
  EXPECT_EQ(ui.warnings, std::vector<std::string>{"Finished with 2 errors"});
  auto* failures = second.findChild<QPlainTextEdit*>("edFailures");
  EXPECT_TRUE(failures->isVisible());
  // Each executing line N part becomes one N: message line.
  EXPECT_EQ(failures->toPlainText().toStdString(),
            "1: Violation of PRIMARY KEY constraint 'PK_Items'\n2: sql_query failed");
}

TEST_F(ApplyUpdatesDialog, CancelStopsAfterTheChunkAndClosingWaits) {
  // A sender that holds each chunk until the test lets it go.
  struct HeldSender : IChunkSender {
    std::mutex m;
    std::condition_variable cv;
    int sent = 0, released = 0;
    // Counts the chunk and blocks the worker until Release has been called as often, so the test
    // decides when each chunk ends.
    void SendBatchUpdate(const std::string&) override {
      std::unique_lock lock(m);
      ++sent;
      cv.notify_all();
      cv.wait(lock, [&] { return released >= sent; });
    }
    std::string LastAnswerText() const override { return {}; }
    void Release() {
      std::lock_guard lock(m);
      ++released;
      cv.notify_all();
    }
  } held;
  bool heldApplied = false;
  TApplyUpdates heldLogic(held, &ui, heldApplied);
  TFormApplyUpdates dialog(&ui, &ui);
  dialog.Prepare(Setup(InsertScript()), heldLogic);
  dialog.show();
  dialog.findChild<QPushButton*>("bApplyChanges")->click();
  // Waits until the worker is inside the first chunk.
  ASSERT_TRUE(ProcessEventsUntil([&] {
    std::lock_guard lock(held.m);
    return held.sent == 1;
  }));
  // Executing: the window stays, whatever closes it.
  EXPECT_TRUE(dialog.Executing());
  // Neither reject nor close hides the dialog while a chunk runs.
  dialog.reject();
  dialog.close();
  EXPECT_TRUE(dialog.isVisible());
  auto* cancel = dialog.findChild<QPushButton*>("bClose");
  // The first click asks for a stop; the button reads Stopping... until the current chunk returns.
  cancel->click();
  EXPECT_EQ(cancel->text(), "Stopping...");
  EXPECT_TRUE(dialog.isVisible());
  // Releasing the held chunk lets the run see the stop and end after chunk 1, so only one chunk
  // was sent.
  held.Release();
  dialog.WaitForRun();
  EXPECT_EQ(held.sent, 1);
  EXPECT_EQ(dialog.StatusText().toStdString(), "stopped after chunk 1 of " + std::to_string(heldLogic.totalChunks()));
  EXPECT_EQ(cancel->text(), "Cancel");
  EXPECT_TRUE(dialog.findChild<QPushButton*>("bApplyChanges")->isEnabled());
  // Once stopped, the button reads Cancel again and a click closes the window.
  cancel->click();
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(ApplyUpdatesDialog, ModalRunOfOneChunkClosesByItself) {
  TDataSet grid;
  // A target over an empty grid, using the fixture's sender and its session settings.
  TUpdateTarget target{grid, sender, &ui, ds.MssqlConnectionString, "shop", ds.MssqlApplicationUrl};
  TFormApplyUpdates dialog(&ui, &ui);
  // The click is queued before PrepareUpdateDialog and fires from the event loop that call runs,
  // so the single chunk applies without a user.
  QTimer::singleShot(0, &dialog, [&] { dialog.findChild<QPushButton*>("bApplyChanges")->click(); });
  EXPECT_TRUE(PrepareUpdateDialog(target, dialog, "insert into Items values (1, 'one')", "A note", false));
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(Count(), "1");
  // A one-chunk run that closes by itself leaves no info box.
  EXPECT_TRUE(ui.infos.empty());
}

TEST(QtNotifier, BoxOfAWorkerThreadShowsOnTheUiThreadOverTheActiveWindow) {
  QWidget window;
  window.setObjectName("owner");
  window.show();
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  TQtNotifier notifier;
  QString text, ownerName;
  bool onUiThread = false;
  // The timer answers the box from the UI thread's event loop, recording its text, its parent's
  // name and its thread before it clicks Yes.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      text = box->text();
      ownerName = box->parentWidget() ? box->parentWidget()->objectName() : QString();
      onUiThread = box->thread() == QApplication::instance()->thread();
      box->button(QMessageBox::Yes)->click();
    }
  });
  poll.start(20);
  bool answer = false;
  std::atomic<bool> done{false};
  // AskQuestion runs on a plain thread, while this thread keeps processing events until the worker
  // returns, so the box can appear and be answered on the UI thread.
  std::thread worker([&] {
    answer = notifier.AskQuestion("From the worker");
    done = true;
  });
  ProcessEventsUntil([&] { return done.load(); });
  worker.join();
  EXPECT_TRUE(answer);
  EXPECT_EQ(text, "From the worker");
  EXPECT_EQ(ownerName, "owner");
  EXPECT_TRUE(onUiThread);
}
