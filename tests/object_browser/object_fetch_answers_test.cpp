// Object fetches whose answers the demo gateway never gives: no object text
// marker, an empty text. Nothing arrives in the editor and the lock goes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "gateway_client/test_http_server.h"
#include "object_browser/object_edit.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/ui_dispatcher.h"

namespace dorvan {
namespace {

using test::RecordingNotifier;
using test::ScriptedAnswer;
using test::TempDir;
using test::TestHttpServer;

// Wraps the given body in a result page via test::ResultPage with fixed arguments, so each case
// spells out only the body the fake gateway answers with.
std::string Page(const std::string& rest) { return test::ResultPage(rest, "main", "64", "SQL Server"); }

// View stub whose editor text starts as "kept" and changes only through SetEditorText, so the test
// can see whether a fetch wrote anything into the editor; every other call is ignored.
struct NullView : IObjectEditView {
  std::string text = "kept";
  std::string EditorText() const override { return text; }
  void SetEditorText(const std::string& t) override { text = t; }
  bool EditorModified() const override { return false; }
  void SetEditorModified(bool) override {}
  void SetFetchEnabled(bool) override {}
  void SetSaveEnabled(bool) override {}
  void PleaseWait(bool, const std::string&) override {}
  void ShowAlert(const std::string&) override {}
};

TEST(ObjectFetchAnswers, NoMarkerOrEmptyTextBringsNothing) {
  TempDir runtime, folder;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  TestHttpServer server;
  RecordingNotifier notifier;
  TQueueDispatcher ui;
  TWorkers workers{ui};
  TTaskList tasks;
  // Each call builds a fresh gateway session aimed at the local test server, with its settings
  // folder set to the temp folder that holds the object cache files written below.
  TObjectBrowser::TNewSession newSession = [&] {
    auto session = std::make_unique<TGatewaySession>();
    session->MssqlApplicationUrl = server.Url();
    session->DorvanUserName = "u";
    session->DorvanPassword = "p";
    session->SettingsFolder = folder.path().string();
    session->SetNotifier(&notifier);
    return session;
  };
  TObjectBrowser browser{workers, tasks, notifier, newSession};
  NullView view;
  TObjectEditSession session{browser, workers, tasks, notifier, view, newSession};
  // The cache and its script both there: opening fetches nothing.
  WriteTextWithRetry(folder / "Objects.ini", "[tables]\r\nV,Sales\r\n");
  WriteTextWithRetry(folder / "MsSqlDdl.sql", "");
  // Every project file points into the temp folder; the id is fixed so that ObjectLockName at the
  // end of each case names the same lock the session took.
  TObjectBrowserProject p;
  p.ProjectId = "{00000000-0000-0000-0000-000000000002}";
  p.ProjectFolder = folder.path();
  p.ObjectsFile = folder / "Objects.ini";
  p.ScriptFile = folder / "MsSqlDdl.sql";
  p.SpHistoryFile = folder / "Sp.log";
  browser.OpenProject(p);

  struct Case {
    std::string answer;
    std::vector<std::string> messages;
  };
  // The first answer carries object text but no "[[ObjectText]]" marker and is reported as an
  // error prefixed "E:ExecuteSql: "; the second has the marker followed only by blanks and gives
  // an informational "I:" message.
  const Case cases[] = {
      {Page("create view Sales as select 1\r\n"), {"E:ExecuteSql: " + std::string(kNoObjectTextMarkerMessage)}},
      {Page("[[ObjectText]]\r\n   \r\n"), {"I:" + std::string(kEmptyObjectTextMessage)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Cleared so each case compares only the messages its own fetch produced.
    notifier.messages.clear();
    // One scripted 200 answer is queued for the one fetch that follows.
    server.Queue(ScriptedAnswer(200, c.answer));
    ASSERT_TRUE(session.Fetch("Sales"));
    // Polls at most 2000 times at 5 ms, about 10 s, while the fetch runs, pumping the UI queue
    // each round so work posted to the dispatcher runs on this thread.
    for (int i = 0; i < 2000 && session.Fetching(); ++i) {
      ui.ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(notifier.messages, c.messages);
    EXPECT_EQ(view.text, "kept");
    // Whichever answer came, the lock must be gone both from the session and as a named mutex.
    EXPECT_FALSE(session.HoldsLock());
    EXPECT_FALSE(MutexExists(ObjectLockName(p.ProjectId, "Sales")));
  }
  workers.Close();
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace dorvan
