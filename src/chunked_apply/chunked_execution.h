// Chunked script execution: the logic of the "Update database" dialog. A
// script whose first line switches identity insert on is cut into chunks of
// about 10,000 characters, each repeating that line (the switch holds only
// within one request); any other script goes as one chunk. Each chunk is one
// batch_update request of the sender (IChunkSender).
//
// The window is not here: it implements IApplyUpdatesView / IUpdateDialog and
// calls TApplyUpdates::Execute from its Execute button. Nothing here pumps
// window events: the caller's thread drives a run (a window runs it on a
// worker thread and shows the view calls when they arrive).
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/dataset_types.h"

namespace dorvan {

class INotifier;
class TDataSet;

inline constexpr size_t kChunkSize = 10000;

// Sends one chunk as a batch_update request (fields "mode" and "sql") through
// the full request cycle; a failed request throws its error. The answer text
// of the last request stays readable.
class IChunkSender {
 public:
  virtual ~IChunkSender() = default;
  virtual void SendBatchUpdate(const std::string& sql) = 0;
  virtual std::string LastAnswerText() const = 0;
  // Shows a failure SendBatchUpdate threw, as the request side shows its
  // errors; here: its text as an error.
  virtual void ShowFailure(INotifier* notifier, const std::exception& failure) const;
  // The sender is used by the calling thread from now on (a session checks
  // in debug builds that one thread at a time uses it).
  virtual void BindToCurrentThread() {}
};

// The statement separator of generated scripts; the gateway splits a chunk
// at such lines.
inline constexpr std::string_view kNewCommandLine = "--new command";

// Takes chunks off a script, line by line. A chunk is cut only before a
// "--new command" line, so a statement is never split between two requests.
class TChunkCutter {
 public:
  explicit TChunkCutter(std::vector<std::string> lines);
  // The next chunk (lines each followed by CR LF, led by the identity-insert
  // line when there is one); empty when every line was taken.
  std::string TakeNextChunk();

  int processedLines = 0;
  std::string specialSql;  // the identity-insert line, or empty
  size_t totalLines() const { return total_; }

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
  size_t total_ = 0;
};

// Every chunk of a script, in order.
std::vector<std::string> SplitScriptIntoChunks(std::vector<std::string> lines);

// The pieces of an answer that report a failure: the text cut at every
// "executing line", pieces holding "sql_query", "error", "Warning" or
// "Violation of PRIMARY KEY" (a row that was not written is a failure).
std::vector<std::string> AnswerFailures(std::string_view answer);

// ExecuteChunk: sends the chunk (a failed request throws); the answer's
// failure pieces are added to `failures` (optional).
void ExecuteChunk(IChunkSender& sender, const std::string& chunk, std::vector<std::string>* failures = nullptr);

// What the dialog window shows while a script runs. The calls come from the
// thread that runs TApplyUpdates::Execute.
class IApplyUpdatesView {
 public:
  virtual ~IApplyUpdatesView() = default;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetExecuteEnabled(bool enabled) = 0;
  // Renames Cancel to "Close", shows the final message and focuses Close.
  virtual void ShowFinished(const std::string& message) = 0;
  virtual void CloseDialog() = 0;
  // The failure reports of one answer whose request went through.
  virtual void ShowFailures(const std::vector<std::string>& pieces) = 0;
};

// Where Execute begins.
enum class TExecuteStart {
  FromFirstLine,
  // At the chunk a failed or stopped run of the same lines did not finish
  // (from the first line when there is none).
  AtFailedChunk,
};

// The dialog's Execute.
class TApplyUpdates {
 public:
  TApplyUpdates(IChunkSender& sender, INotifier* notifier, bool& mssqlApplyResult)
      : sender_(sender), notifier_(notifier), applyResult_(mssqlApplyResult) {}

  // Runs the script. Answers true when every chunk went through. A failed
  // chunk stops the run, its failure shown through the sender (Execute is
  // enabled again; the chunks before it stay applied); so does RequestStop, after the chunk being sent. An answer's
  // failure reports are counted and shown, the run goes on, and it ends with
  // "Finished with N errors" (the dialog stays open). Otherwise a run of more
  // than one chunk ends with "Finished successfully (Total chunks: N)" and a
  // single chunk closes the dialog.
  bool Execute(const std::vector<std::string>& editorLines, IApplyUpdatesView& view,
               TExecuteStart start = TExecuteStart::FromFirstLine);
  // From any thread: the running Execute stops once the chunk being sent has
  // its answer.
  void RequestStop() { stopRequested_ = true; }
  // A failed or stopped run of exactly these lines left chunks unsent.
  bool CanResume(const std::vector<std::string>& editorLines) const;
  // The chunk (from 0) a resumed run begins with, and the script's chunks.
  size_t resumeChunk() const { return resume_; }
  size_t totalChunks() const { return totalChunks_; }
  // The sender belongs to the calling thread from now on (after a run on a
  // worker thread, the thread that takes the sender back calls it).
  void BindSenderToCurrentThread() { sender_.BindToCurrentThread(); }
  INotifier* notifier() const { return notifier_; }
  // The lines the last Execute ran.
  const std::vector<std::string>& executedLines() const { return lines_; }

  // Chunks of the script sent so far (a resumed run counts the earlier ones).
  int chunkCount = 0;
  int processedLines = 0;
  // Failure reports of the answers since the script's first chunk.
  int failureCount = 0;
  // The last Execute sent every chunk and no answer reported a failure.
  bool completedCleanly = false;

 private:
  IChunkSender& sender_;
  INotifier* notifier_;
  bool& applyResult_;
  std::atomic<bool> stopRequested_{false};
  std::vector<std::string> lines_;
  size_t resume_ = 0;
  size_t totalChunks_ = 0;
  bool unfinished_ = false;
};

// What the dialog shows before Execute.
struct TUpdateDialogSetup {
  std::string script;
  std::string note;
  bool allowEdit = false;
  std::string serverName;
  std::string databaseName;
  std::string applicationUrl;  // "-" for the local gateway
  std::string lineCount;       // with thousands separators
};

// The modal "Update database" window; returns when it is closed.
class IUpdateDialog {
 public:
  virtual ~IUpdateDialog() = default;
  virtual void ShowModal(const TUpdateDialogSetup& setup, TApplyUpdates& logic) = 0;
};

// A dialog without window: presses Execute once, then closes. Used by the
// command-line client and tests; records what a window would show.
class TAutoExecuteDialog : public IUpdateDialog, public IApplyUpdatesView {
 public:
  void ShowModal(const TUpdateDialogSetup& setup, TApplyUpdates& logic) override;
  void SetStatusText(const std::string& text) override { statusTexts.push_back(text); }
  void SetExecuteEnabled(bool enabled) override { executeEnabled = enabled; }
  void ShowFinished(const std::string& message) override { finishedMessage = message; }
  void CloseDialog() override { closed = true; }
  // Each piece as an error of the logic's notifier.
  void ShowFailures(const std::vector<std::string>& pieces) override;

  TUpdateDialogSetup setup;  // of the last ShowModal
  std::vector<std::string> statusTexts;
  std::vector<std::string> failures;
  std::string finishedMessage;
  bool executeEnabled = true;
  bool closed = false;
  bool succeeded = false;

 private:
  INotifier* notifier_ = nullptr;
};

// The server shown by the dialog: the lower-cased connection string's text
// after "data source=" (all of it when absent), cut at the first ";", trimmed.
// Kept apart from the projects' DatabaseServerOf, which reads the parsed
// "Data Source" entry (quotes resolved, the last one, empty without one) to
// compare projects: this is a label of the text as written, and this layer
// does not reach the projects' connection-string parser.
std::string ServerOfConnectionString(std::string_view connectionString);

// Where a script runs: the dataset that keeps the change log and its request side.
struct TUpdateTarget {
  TDataSet& dataset;
  IChunkSender& sender;
  INotifier* notifier = nullptr;
  std::string connectionString;
  std::string databaseName;
  std::string applicationUrl;
  bool localWebserver = false;
  // The flavour of the statements of the change log.
  TSqlFlavour flavour = TSqlFlavour::Standard;
  // Set by MssqlApplyDeltaUpdates when the user ran an edited script: the
  // change log was not merged, and the result must be queried again.
  bool requery = false;
};

// Where a script runs on a request side's connection (any object with the
// connection fields); `dataset` keeps the change log.
template <class Connection>
TUpdateTarget UpdateTargetOf(TDataSet& dataset, IChunkSender& sender, INotifier* notifier,
                             const Connection& connection, TSqlFlavour flavour) {
  return TUpdateTarget{dataset,
                       sender,
                       notifier,
                       connection.MssqlConnectionString,
                       connection.MssqlDatabaseName,
                       connection.MssqlApplicationUrl,
                       connection.MssqlLocalWebserver,
                       flavour};
}

// Shows the dialog for a script. Answers whether the user executed and the
// last run sent every chunk cleanly (failures were shown while it ran).
bool PrepareUpdateDialog(TUpdateTarget& target, IUpdateDialog& dialog, const std::string& script,
                         const std::string& note, bool allowEdit);

// Statements of the change log through the dialog. The change log is merged
// only when every chunk of the script as generated went through cleanly, so
// the grid and the database stay in step; otherwise the edits stay pending
// for another apply. A script the user edited (Ctrl+R) and ran is no longer
// the change log: nothing is merged and `target.requery` is set.
bool MssqlApplyDeltaUpdates(TUpdateTarget& target, IUpdateDialog& dialog);
// The same for a script already made of the change log.
bool ApplyChangeLogScript(TUpdateTarget& target, IUpdateDialog& dialog, const std::vector<std::string>& lines);

}  // namespace dorvan
