// The job controller on a scripted gateway and a clock that moves only when
// the controller sleeps.
#include <gtest/gtest.h>

#include <deque>

#include "backup/backup_job.h"
#include "backup/backup_state.h"
#include "gateway_client/gateway_errors.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {
namespace {

// A failed request (the gateway's refusal).
std::exception_ptr Refusal(const std::string& text) { return std::make_exception_ptr(TGatewayRefusal(text)); }

// Each ReadProgress pops one scripted text. JobEnded answers end once polls reach endAfterReads.
// Check pops answers until one is left, which then repeats, and -12 throws a transport error
// instead of answering.
struct TScriptedGateway : IBackupGateway {
  std::string serverState;               // what init answers
  std::exception_ptr initFails;          // set: init throws it
  std::deque<std::string> reads;         // one text per poll; then empty reads
  int endAfterReads = -1;                // the job request ends after this many polls
  TJobRequestEnd end;
  std::deque<int> checks;                // answers in order, the last repeats; -12: the request fails
  std::optional<std::vector<std::string>> volumes;  // of the backup folder
  int polls = 0, cancels = 0, starts = 0;
  std::string session;
  std::vector<std::string> calls;

  std::string InitProgress(bool custom) override {
    calls.push_back(custom ? "init custom" : "init incremental");
    // Rethrowing lets each case choose the error type that init raises.
    if (initFails) std::rethrow_exception(initFails);
    return serverState;
  }
  void StartJob(const std::string& text, bool) override {
    ++starts;
    session = text;
  }
  std::optional<TJobRequestEnd> JobEnded() override {
    // A negative endAfterReads means the request never reports an end by itself.
    if (endAfterReads >= 0 && polls >= endAfterReads) return end;
    return std::nullopt;
  }
  std::string ReadProgress(bool) override {
    ++polls;
    if (reads.empty()) return "";
    std::string text = reads.front();
    reads.pop_front();
    return text;
  }
  void ResetProgress() override {}
  void Cancel(bool custom) override {
    ++cancels;
    calls.push_back(custom ? "cancel custom" : "cancel incremental");
  }
  std::optional<std::vector<std::string>> VolumeNames() override { return volumes; }
  int Check(bool custom) override {
    calls.push_back(custom ? "check custom" : "check incremental");
    // With no scripted answers every check says -1.
    if (checks.empty()) return -1;
    const int answer = checks.front();
    // The last answer stays, so the repeated checks of a long silence all see it.
    if (checks.size() > 1) checks.pop_front();
    if (answer == -12) throw TGatewayTransportError("no connection");
    return answer;
  }
};

// Sleep advances now by the pause. Time passes only through the controller's own waits, so silence
// limits are reached without real waiting.
struct TFakeClock : IBackupClock {
  std::chrono::steady_clock::time_point now{};
  std::chrono::steady_clock::time_point Now() override { return now; }
  void Sleep(std::chrono::milliseconds pause) override { now += pause; }
};

struct TEvents : IBackupJobEvents {
  std::vector<std::string> statuses, lines;
  bool goOn = false;
  int differ = 0;
  void JobStatus(const std::string& text) override { statuses.push_back(text); }
  void JobProgressLine(const std::string& line) override { lines.push_back(line); }
  // differ counts the times the states were found different; goOn is the answer to that question.
  bool StatesDiffer(const std::string&, const std::string&) override {
    ++differ;
    return goOn;
  }
};

// A completed incremental job's whole progress text: status lines, progress details, the
// database_backup section with the next state, debug messages and the completed mark under
// finalization.
const std::vector<std::string> kCompletedProgress = {
    "initializing backup type: incremental_backup", "initializing", "backing up table: Items", "",
    "[progress details]", "", "table: Items", ".id:none..3", "", "", "[database_backup]", "...[job_id]",
    "...00001", "...[Items]", "...id=3", "", "[debug messages]", ".finalizing", "", "[finalization]",
    "<completed>"};
// The database_backup section's dotted lines, without the blank lines around them.
const std::string kNextState = "...[job_id]\r\n...00001\r\n...[Items]\r\n...id=3";

struct JobFixture : ::testing::Test {
  test::TempDir dir;
  TBackupStateFile state{dir / "LastBackupState.ini"};
  TScriptedGateway gateway;
  TEvents events;
  TFakeClock clock;
  TBackupJob job{gateway, events, clock};

  // Each test starts from a state file for job 00000, with a byte order mark.
  void SetUp() override {
    WriteFileBytes(state.File(), "\xEF\xBB\xBF...[job_id]\r\n...00000");
    state.Load();
  }
  std::string StateOnDisk() { return ReadFileBytes(state.File()); }
};

// The state comes from the progress sections joined, however they were split.
TEST_F(JobFixture, AResultSplitAtAnyLineAcrossPollsIsSavedWhole) {
  // cut runs from 0 to the line count inclusive, so each half is empty once. Each cut writes its
  // own state file, so the results don't mix.
  for (size_t cut = 0; cut <= kCompletedProgress.size(); ++cut) {
    SCOPED_TRACE("cut at line " + std::to_string(cut));
    TBackupStateFile s(dir / ("state" + std::to_string(cut) + ".ini"));
    s.Load();
    TScriptedGateway g;
    // An empty first read, then the two halves.
    g.reads = {"", Join({kCompletedProgress.begin(), kCompletedProgress.begin() + static_cast<long>(cut)}, "\r\n"),
               Join({kCompletedProgress.begin() + static_cast<long>(cut), kCompletedProgress.end()}, "\r\n")};
    TBackupJob j(g, events, clock);
    // The session sent to the gateway loses the dots and no_action_taken, as the session check
    // below expects.
    TBackupJobResult r = j.Run("...[job_id]\r\n...00000\r\nno_action_taken", false, &s);
    EXPECT_EQ(r.End, TJobEnd::Completed) << r.Message;
    EXPECT_TRUE(r.StateSaved) << r.Message;
    EXPECT_EQ(s.Text(), kNextState);
    EXPECT_EQ(ReadFileBytes(s.File()), "\xEF\xBB\xBF" + kNextState);
    EXPECT_EQ(g.session, "[job_id]\r\n00000");
    // ProgressDetails is the block between the progress details header and the next blank line.
    EXPECT_EQ(r.ProgressDetails, "table: Items\r\n.id:none..3");
  }
}

TEST_F(JobFixture, ACancelledJobThatCompletesAnywaySavesItsState) {
  gateway.reads = {"initializing", "", Join(kCompletedProgress, "\r\n")};
  // The cancel comes after the first poll and is sent once, but the completed mark wins, so the
  // state is still saved.
  job.CancelSource = [this] { return gateway.polls >= 1; };
  TBackupJobResult r = job.Run("", false, &state);
  EXPECT_EQ(gateway.cancels, 1);
  EXPECT_EQ(r.End, TJobEnd::Completed);
  EXPECT_TRUE(r.StateSaved);
  EXPECT_EQ(state.Text(), kNextState);
}

TEST_F(JobFixture, ACancelledJobEndsAtItsMarkAndKeepsTheState) {
  const std::string before = StateOnDisk();
  // The canceled mark ends the job even after progress lines.
  gateway.reads = {"initializing\r\nbacking up table: Big", "processing row: 500", "\r\n[finalization]\r\n<canceled>"};
  job.CancelSource = [this] { return gateway.polls >= 2; };
  TBackupJobResult r = job.Run("", false, &state);
  EXPECT_EQ(r.End, TJobEnd::Canceled);
  EXPECT_EQ(gateway.cancels, 1);
  // The file's bytes, mark included, are unchanged.
  EXPECT_EQ(StateOnDisk(), before);
}

TEST_F(JobFixture, FailuresLeaveTheStateAsItWas) {
  const std::string before = StateOnDisk();
  // A failed request is shown once, as the job's notifier shows gateway errors.
  struct Case {
    const char* name;
    std::function<void(TScriptedGateway&)> script;
    TJobEnd end;
    const char* message;
    std::vector<std::string> shown;
  } cases[] = {
      {"error answer without end mark",
       [](TScriptedGateway& g) {
         g.reads = {"initializing"};
         // The request ends after two polls with the refusal, which becomes both the message and
         // the one error shown.
         g.endAfterReads = 2;
         g.end = {Refusal("error: table first field format incorrect")};
       },
       TJobEnd::Failed, "error: table first field format incorrect", {"error: table first field format incorrect"}},
      {"silence past the limit",
       [](TScriptedGateway& g) {
         g.reads = {"initializing"};
         // The check answers 130 seconds without activity, past the 120 in the message. Nothing is
         // shown, because the check itself succeeded.
         g.checks = {130};
       },
       TJobEnd::Failed, "no progress from the backup job for 120 seconds", {}},
      {"a result that is not a state",
       [](TScriptedGateway& g) {
         // Completed, but the section holds an undotted line and a table section without lines, so
         // no state is taken.
         g.reads = {"[database_backup]\r\nexported ok\r\n...[Items]\r\n\r\n[finalization]\r\n<completed>"};
       },
       TJobEnd::Completed, "the job's next-session text is missing or malformed; the backup state was not changed", {}},
      {"an empty result",
       [](TScriptedGateway& g) { g.reads = {"[database_backup]\r\n\r\n[finalization]\r\n<completed>"}; },
       TJobEnd::Completed, "the job's next-session text is missing or malformed; the backup state was not changed", {}},
      {"init refused",
       [](TScriptedGateway& g) { g.initFails = Refusal("error: another backup is in progress. Please try in 30 seconds"); },
       TJobEnd::Failed, "error: another backup is in progress. Please try in 30 seconds",
       {"error: another backup is in progress. Please try in 30 seconds"}},
      {"silence and a failed check",
       [](TScriptedGateway& g) {
         g.reads = {"initializing"};
         // The failed check is shown, yet the result is still the silence failure.
         g.checks = {-12};
       },
       TJobEnd::Failed, "no progress from the backup job for 120 seconds", {"no connection"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedGateway g;
    // Gateway, clock and notifier are new for each case. The state file is shared, so every case
    // must leave it as it was.
    c.script(g);
    TFakeClock clk;
    TBackupJob j(g, events, clk);
    test::RecordingNotifier notifier;
    j.Notifier = &notifier;
    TBackupJobResult r = j.Run("", false, &state);
    EXPECT_EQ(r.End, c.end);
    EXPECT_EQ(r.Message, c.message);
    EXPECT_EQ(notifier.errors, c.shown);
    EXPECT_FALSE(r.StateSaved);
    EXPECT_EQ(StateOnDisk(), before);
  }
}

// A progress file that a long statement keeps alive (its age stays low) is not silence.
TEST_F(JobFixture, SilenceCountsOnlyWhenTheProgressFileAgesToo) {
  gateway.reads = {"initializing"};
  // 800 empty polls make a long gap before the completed text arrives.
  for (int i = 0; i < 800; ++i) gateway.reads.push_back("");
  gateway.reads.push_back(Join(kCompletedProgress, "\r\n"));
  // Check answers 3 seconds since the last activity, so the gap is not taken as silence.
  gateway.checks = {3};
  TBackupJobResult r = job.Run("", false, &state);
  EXPECT_EQ(r.End, TJobEnd::Completed) << r.Message;
  // The clock passed 150 seconds, more than the 120-second limit, so only the check's low age kept
  // the job going.
  EXPECT_GT(clock.now - std::chrono::steady_clock::time_point{}, std::chrono::seconds(150));
}

TEST_F(JobFixture, DifferentStatesStopBeforeTheJobUnlessTheUserGoesOn) {
  gateway.serverState = "...[job_id]\r\n...00007";
  // The server's job 00007 differs from the loaded 00000. StatesDiffer answers no, so nothing
  // starts, and both texts come back without dots.
  TBackupJobResult r = job.Run(state.Text(), false, &state);
  EXPECT_EQ(r.End, TJobEnd::NothingRun);
  EXPECT_EQ(gateway.starts, 0);
  EXPECT_EQ(r.ClientState, "[job_id]\r\n00000");
  EXPECT_EQ(r.ServerState, "[job_id]\r\n00007");

  // The same state with "no_action_taken" and blanks is no difference.
  gateway.serverState = "...[job_id]\r\n...00000\r\n...no_action_taken\r\n";
  gateway.reads = {Join(kCompletedProgress, "\r\n")};
  EXPECT_EQ(job.Run(state.Text(), false, &state).End, TJobEnd::Completed);
  // Still 1: the second run asked nothing.
  EXPECT_EQ(events.differ, 1);
}

TEST_F(JobFixture, CheckLastBackupAnswers) {
  struct Case {
    std::deque<int> checks;
    TJobEnd end;
    bool custom;
    std::string message;
  } cases[] = {
      {{-1, -1}, TJobEnd::NothingRun, true, "There are no active backups (custom/incremental)"},
      {{0}, TJobEnd::Completed, false, ""},
      {{-1, 4}, TJobEnd::Completed, true, ""},
      {{-10}, TJobEnd::Failed, false, "check_backup_progress failed (-10)"},
      {{-11}, TJobEnd::Failed, false, "check_backup_progress failed (-11)"},
      {{-12}, TJobEnd::Failed, false, "check_backup_progress failed (-12)"},
      {{-2, -12}, TJobEnd::Failed, true, "check_backup_progress failed (-12)"},
  };
  for (const auto& c : cases) {
    // The trace prints the scripted answers.
    SCOPED_TRACE(::testing::PrintToString(std::vector<int>(c.checks.begin(), c.checks.end())));
    TScriptedGateway g;
    g.checks = c.checks;
    g.reads = {Join(kCompletedProgress, "\r\n")};
    // A custom job's progress carries its own section name, database_backup_CUSTOM.
    if (c.custom) g.reads = {"[database_backup_CUSTOM]\r\n...[Items]\r\n...id=3\r\n\r\n[finalization]\r\n<completed>"};
    TBackupJob j(g, events, clock);
    TBackupJobResult r = j.Attach(nullptr);
    EXPECT_EQ(r.End, c.end);
    EXPECT_EQ(r.Custom, c.custom);
    // The message is checked only for runs that did not complete.
    if (c.end != TJobEnd::Completed) {
      EXPECT_EQ(r.Message, c.message);
    }
  }
  // Jobs that ended are told as they ended: which, with what result, when.
  struct Ended {
    std::deque<int> checks;
    std::vector<std::string> reads;
    std::string message;
  } ended[] = {
      {{-2, -1}, {Join(kCompletedProgress, "\r\n")},
       "No backup is running. The last incremental backup (job 00001) completed; its volume was started "
       "2026-12-13 21:40:05.123."},
      {{-1, -2}, {"[database_backup_CUSTOM]\r\n...[Items]\r\n...id=3\r\n\r\n[finalization]\r\n<canceled>"},
       "No backup is running. The last custom backup was canceled."},
      {{-2, -2}, {Join(kCompletedProgress, "\r\n"), "[database_backup_CUSTOM]\r\n\r\n[finalization]\r\n<completed>"},
       "No backup is running. The last incremental backup (job 00001) completed; its volume was started "
       "2026-12-13 21:40:05.123. The last custom backup completed; its volume was started 2026-12-14 08:00:00.000."},
  };
  for (const auto& e : ended) {
    TScriptedGateway g;
    g.checks = e.checks;
    g.reads = {e.reads.begin(), e.reads.end()};
    // The names carry the job number or CUSTOM and a start time. The messages use the volume of
    // job 00001 and the later of the two custom volumes.
    g.volumes = std::vector<std::string>{"db_JOB=00000_2026-12-12 10_00_00_000.db_bak",
                                         "db_JOB=00001_2026-12-13 21_40_05_123.db_bak",
                                         "db_CUSTOM_2026-12-10 08_00_00_000.db_bak",
                                         "db_CUSTOM_2026-12-14 08_00_00_000.db_bak"};
    TBackupJob j(g, events, clock);
    const TBackupJobResult r = j.Attach(nullptr);
    EXPECT_EQ(r.End, TJobEnd::NothingRun);
    EXPECT_EQ(r.Message, e.message);
  }
  // A job silent for long is named before it is followed.
  TScriptedGateway g;
  // -2 for incremental, then 150 seconds since the custom job's last activity, which the first
  // status names before following it.
  g.checks = {-2, 150};
  g.reads = {"[finalization]\r\n<canceled>"};
  TEvents ev;
  TBackupJob j(g, ev, clock);
  // The followed job ends at its canceled mark.
  EXPECT_EQ(j.Attach(nullptr).End, TJobEnd::Canceled);
  EXPECT_EQ(ev.statuses.front(), "There is an active custom backup. Last activity was 150 seconds ago");
}

}  // namespace
}  // namespace dorvan
