// Chunked script execution: the logic of the "Update database" dialog. A
// script whose first line switches identity insert on is cut into chunks of
// about 10,000 characters, each repeating that line (the switch holds only
// within one request); any other script goes as one chunk. Each chunk is one
// batch_update request of the parent dataset.
//
// The window is not here: it implements IApplyUpdatesView / IUpdateDialog and
// calls TApplyUpdates::Execute from its Execute button. Nothing here pumps
// window events: the caller's thread drives a run (a window runs it on a
// worker thread and shows the view calls when they arrive).
#pragma once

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
// the full request cycle, which shows its own errors; true on success. The
// answer text of the last request stays readable.
class IChunkSender {
 public:
  virtual ~IChunkSender() = default;
  virtual bool SendBatchUpdate(const std::string& sql) = 0;
  virtual std::string LastAnswerText() const = 0;
};

// Any object with those two calls (the client dataset) as a chunk sender, so
// the request side needs nothing of this library.
template <class Sender>
class TChunkSenderOf final : public IChunkSender {
 public:
  explicit TChunkSenderOf(Sender& sender) : sender_(sender) {}
  bool SendBatchUpdate(const std::string& sql) override { return sender_.SendBatchUpdate(sql); }
  std::string LastAnswerText() const override { return sender_.LastAnswerText(); }

 private:
  Sender& sender_;
};

// Takes chunks off a script, line by line.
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
// "executing line", pieces holding "sql_query", "error" or "Warning", without
// those holding "Violation of PRIMARY KEY".
std::vector<std::string> AnswerFailures(std::string_view answer);

// ExecuteChunk: sends the chunk; on success shows the answer's failure pieces
// as errors. Answers the request's success. `failures` (optional) counts them.
bool ExecuteChunk(IChunkSender& sender, const std::string& chunk, INotifier* notifier,
                  int* failures = nullptr);

// What the dialog window shows while a script runs.
class IApplyUpdatesView {
 public:
  virtual ~IApplyUpdatesView() = default;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetExecuteEnabled(bool enabled) = 0;
  // Renames Cancel to "Close", shows the final message and focuses Close.
  virtual void ShowFinished(const std::string& message) = 0;
  virtual void CloseDialog() = 0;
};

// The dialog's Execute.
class TApplyUpdates {
 public:
  TApplyUpdates(IChunkSender& sender, INotifier* notifier, bool& mssqlApplyResult)
      : sender_(sender), notifier_(notifier), applyResult_(mssqlApplyResult) {}

  // Runs the script from its first line. Answers true when every chunk went
  // through; a failed chunk stops the run (Execute is enabled again).
  bool Execute(const std::vector<std::string>& editorLines, IApplyUpdatesView& view);

  int chunkCount = 0;
  int processedLines = 0;
  // The last Execute sent every chunk and no answer reported a failure.
  bool completedCleanly = false;

 private:
  IChunkSender& sender_;
  INotifier* notifier_;
  bool& applyResult_;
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

  TUpdateDialogSetup setup;  // of the last ShowModal
  std::vector<std::string> statusTexts;
  std::string finishedMessage;
  bool executeEnabled = true;
  bool closed = false;
  bool succeeded = false;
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
};

// Shows the dialog for a script; after it closes, when the user executed,
// reports the last answer's failures. Answers whether the last run sent every
// chunk cleanly.
bool PrepareUpdateDialog(TUpdateTarget& target, IUpdateDialog& dialog, const std::string& script,
                         const std::string& note, bool allowEdit);

// Statements of the change log through the dialog. The change log is merged
// only when every chunk went through cleanly, so the grid and the database
// stay in step; otherwise the edits stay pending for another apply.
bool MssqlApplyDeltaUpdates(TUpdateTarget& target, IUpdateDialog& dialog);

}  // namespace dorvan
