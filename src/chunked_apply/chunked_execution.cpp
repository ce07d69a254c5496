/*
 * Cuts a script into requests and runs them for the update dialog, keeping enough state to resume
 * where a run stopped. TChunkCutter walks the lines once, and CutChunks pairs each chunk with the
 * count of script lines sent through it. TApplyUpdates::Execute sends those chunks through an
 * IChunkSender and reports progress and answer failures to an IApplyUpdatesView. ShowUpdateDialog
 * binds a TApplyUpdates to the dataset's mssqlApplyResult, so that flag turns true only once
 * Execute has been called. ApplyChangeLogScript merges the change log only after a clean run of
 * the unedited script, and TAutoExecuteDialog drives the same path without a window.
 */
#include "chunked_apply/chunked_execution.h"

#include "dataset/dataset.h"
#include "dataset/dataset_values.h"
#include "util/notifier.h"
#include "util/text.h"

namespace dorvan {

// The test is case-insensitive and looks only at the first line; that line is kept aside and left
// out of total_, so line counts cover the statements only.
TChunkCutter::TChunkCutter(std::vector<std::string> lines) : lines_(std::move(lines)) {
  if (!lines_.empty() && Contains(ToLower(lines_[0]), "identity_insert")) {
    specialSql = lines_[0];
    next_ = 1;
  }
  total_ = lines_.size() - next_;
}

std::string TChunkCutter::TakeNextChunk() {
  std::string chunk;
  // The identity-insert line leads every chunk, but only while lines remain; once all are taken
  // the result is empty, which ends the callers' loops.
  if (!specialSql.empty() && next_ < lines_.size()) chunk = specialSql + "\r\n";
  bool taken = false;
  // Without an identity-insert line the break never fires, so the whole script comes back as one
  // chunk. With one, a chunk past 10,000 characters stops before the next kNewCommandLine, which
  // then starts the following chunk after the repeated identity-insert line.
  while (next_ < lines_.size()) {
    // Past the size, the chunk ends before the next statement begins.
    if (taken && !specialSql.empty() && chunk.size() > kChunkSize && lines_[next_] == kNewCommandLine) break;
    chunk += lines_[next_++];
    chunk += "\r\n";
    // Counts script lines only, never the repeated identity-insert line.
    ++processedLines;
    taken = true;
  }
  return chunk;
}

std::vector<std::string> SplitScriptIntoChunks(std::vector<std::string> lines) {
  TChunkCutter cutter(std::move(lines));
  std::vector<std::string> chunks;
  for (std::string c = cutter.TakeNextChunk(); !c.empty(); c = cutter.TakeNextChunk())
    chunks.push_back(std::move(c));
  return chunks;
}

std::vector<std::string> AnswerFailures(std::string_view answer) {
  std::vector<std::string> out;
  // A piece is kept when it holds any one of the markers; the text before the first "executing
  // line" is tested as a piece too.
  for (const auto& piece : Split(answer, "executing line")) {
    if (Contains(piece, "Violation of PRIMARY KEY") || Contains(piece, "sql_query") || Contains(piece, "error") || Contains(piece, "Warning"))
      out.push_back(piece);
  }
  return out;
}

void IChunkSender::ShowFailure(INotifier* notifier, const std::exception& failure) const {
  if (notifier) notifier->ShowError(failure.what());
}

// A throwing SendBatchUpdate leaves `failures` untouched; the answer is read only after the
// request returned.
void ExecuteChunk(IChunkSender& sender, const std::string& chunk, std::vector<std::string>* failures) {
  sender.SendBatchUpdate(chunk);
  if (failures) {
    for (auto& piece : AnswerFailures(sender.LastAnswerText())) failures->push_back(std::move(piece));
  }
}

namespace {

struct TChunk {
  std::string text;
  int linesAfter = 0;  // script lines sent once this chunk is
};

// The chunks are cut again from the stored lines on every call, so a resumed run over the same
// lines finds the same chunk borders.
std::vector<TChunk> CutChunks(const std::vector<std::string>& lines, size_t& totalLines) {
  TChunkCutter cutter(lines);
  totalLines = cutter.totalLines();
  std::vector<TChunk> chunks;
  for (std::string c = cutter.TakeNextChunk(); !c.empty(); c = cutter.TakeNextChunk())
    chunks.push_back({std::move(c), cutter.processedLines});
  return chunks;
}

}  // namespace

bool TApplyUpdates::CanResume(const std::vector<std::string>& editorLines) const {
  return unfinished_ && editorLines == lines_;
}

bool TApplyUpdates::Execute(const std::vector<std::string>& editorLines, IApplyUpdatesView& view,
                            TExecuteStart start) {
  view.SetExecuteEnabled(false);
  // applyResult_ refers to the caller's flag; setting it here tells the caller that Execute ran at
  // all, whatever the outcome.
  applyResult_ = true;
  stopRequested_ = false;
  sender_.BindToCurrentThread();
  // Resuming needs an unfinished earlier run on identical lines; otherwise the run starts at chunk
  // 0 and the failure count and stored lines are reset.
  const bool resume = start == TExecuteStart::AtFailedChunk && CanResume(editorLines);
  size_t first = resume ? resume_ : 0;
  if (!resume) {
    failureCount = 0;
    lines_ = editorLines;
  }
  completedCleanly = false;
  unfinished_ = false;
  size_t totalLines = 0;
  const std::vector<TChunk> chunks = CutChunks(lines_, totalLines);
  totalChunks_ = chunks.size();
  const std::string total = FormatThousands(static_cast<long long>(totalLines));
  chunkCount = static_cast<int>(first);
  // Resuming at chunk 2 of the 40/95/120 example, chunkCount starts at 2 and processedLines at 95.
  processedLines = first > 0 ? chunks[first - 1].linesAfter : 0;
  // Records where to resume, marks the run unfinished, enables Execute again and makes Execute
  // answer false.
  auto stopAt = [&](size_t chunk, const std::string& status) {
    resume_ = chunk;
    unfinished_ = true;
    view.SetStatusText(status);
    view.SetExecuteEnabled(true);
    return false;
  };
  for (size_t i = first; i < chunks.size(); ++i) {
    // The stop request is checked only before later chunks, so every call sends at least its first
    // chunk; "stopped after chunk i" names the i chunks already sent.
    if (i > first && stopRequested_) {
      return stopAt(i, "stopped after chunk " + std::to_string(i) + " of " + std::to_string(chunks.size()));
    }
    processedLines = chunks[i].linesAfter;
    view.SetStatusText("processing line: " + std::to_string(processedLines) + " of " + total);
    std::vector<std::string> failures;
    try {
      ExecuteChunk(sender_, chunks[i].text, &failures);
    } catch (const std::exception& e) {
      // The status names the failed chunk counting from 1, while resume_ keeps its index from 0,
      // so a resume sends this chunk again.
      sender_.ShowFailure(notifier_, e);
      return stopAt(i, "chunk " + std::to_string(i + 1) + " of " + std::to_string(chunks.size()) + " failed");
    }
    chunkCount = static_cast<int>(i + 1);
    // Answer failures are counted and shown but do not stop the run.
    if (!failures.empty()) {
      failureCount += static_cast<int>(failures.size());
      view.ShowFailures(failures);
    }
  }
  // failureCount also holds the failures of the earlier runs this one resumed.
  completedCleanly = failureCount == 0;
  const std::string processed = "processed lines: " + std::to_string(processedLines) + " of " + total;
  if (failureCount > 0) {
    view.SetStatusText(processed);
    view.ShowFinished("Finished with " + std::to_string(failureCount) + " errors");
  } else if (chunkCount > 1) {
    view.SetStatusText(processed);
    view.ShowFinished("Finished successfully (Total chunks: " + std::to_string(chunkCount) + ")");
  } else {
    // A script of one chunk, or of none, that reported no failure closes the dialog at once.
    view.CloseDialog();
  }
  return true;
}

void TAutoExecuteDialog::ShowModal(const TUpdateDialogSetup& setup, TApplyUpdates& logic) {
  this->setup = setup;
  notifier_ = logic.notifier();
  // Runs once, from the first line, on the lines split from the setup's script.
  succeeded = logic.Execute(SplitTextLines(setup.script), *this);
  // Set whatever Execute answered.
  closed = true;
}

void TAutoExecuteDialog::ShowFailures(const std::vector<std::string>& pieces) {
  for (const auto& piece : pieces) {
    failures.push_back(piece);
    if (notifier_) notifier_->ShowError(piece);
  }
}

std::string ServerOfConnectionString(std::string_view connectionString) {
  std::string s = ToLower(connectionString);
  // The lower-cased text is searched, so "Data Source=" matches; 12 is the length of "data
  // source=". "Data Source=Srv1;Initial Catalog=x" yields "srv1", and without the key "server=a;x"
  // yields "server=a".
  size_t at = s.find("data source=");
  if (at != std::string::npos) s = s.substr(at + 12);
  size_t semi = s.find(';');
  if (semi != std::string::npos) s.resize(semi);
  return Trim(s);
}

namespace {

// `edited` tells whether the script run was not the one given.
bool ShowUpdateDialog(TUpdateTarget& target, IUpdateDialog& dialog, const std::string& script,
                      const std::string& note, bool allowEdit, bool* edited) {
  TDataSet& ds = target.dataset;
  // Reset before the dialog so it stays false unless Execute is called during ShowModal; a dialog
  // closed without Execute returns false here and leaves `edited` as it was.
  ds.mssqlApplyResult = false;
  ds.UpdateSql = SplitTextLines(script);
  TUpdateDialogSetup setup;
  setup.script = script;
  setup.note = note;
  setup.allowEdit = allowEdit;
  setup.serverName = ServerOfConnectionString(target.connectionString);
  setup.databaseName = target.databaseName;
  setup.applicationUrl = target.localWebserver ? "-" : target.applicationUrl;
  // "Lines:" counts the script's lines, also for a change log (not its rows).
  setup.lineCount = FormatThousands(static_cast<long long>(ds.UpdateSql.size()));
  TApplyUpdates logic(target.sender, target.notifier, ds.mssqlApplyResult);
  dialog.ShowModal(setup, logic);
  if (!ds.mssqlApplyResult) return false;
  // Compares the lines of the last run with the lines split from the given script.
  if (edited) *edited = logic.executedLines() != ds.UpdateSql;
  return logic.completedCleanly;
}

}  // namespace

bool PrepareUpdateDialog(TUpdateTarget& target, IUpdateDialog& dialog, const std::string& script,
                         const std::string& note, bool allowEdit) {
  return ShowUpdateDialog(target, dialog, script, note, allowEdit, nullptr);
}

bool MssqlApplyDeltaUpdates(TUpdateTarget& target, IUpdateDialog& dialog) {
  TDataSet& ds = target.dataset;
  // The dialog counts the delta rows walked (a modification is two of them).
  ds.GenerateDeltaStatements(target.flavour);
  return ApplyChangeLogScript(target, dialog, ds.UpdateSql);
}

bool ApplyChangeLogScript(TUpdateTarget& target, IUpdateDialog& dialog, const std::vector<std::string>& lines) {
  TDataSet& ds = target.dataset;
  // Joined before ShowUpdateDialog reassigns ds.UpdateSql, which `lines` may refer to, as it does
  // when MssqlApplyDeltaUpdates calls.
  std::string script = Join(lines, "\r\n");
  bool edited = false;
  target.requery = false;
  bool clean = ShowUpdateDialog(target, dialog, script, "", false, &edited);
  // An edited run never merges, even a clean one; an unedited run merges only when every chunk
  // went through without failure reports.
  if (edited) {
    target.requery = true;
  } else if (clean) {
    ds.MergeChangeLog();
  }
  return clean;
}

}  // namespace dorvan
