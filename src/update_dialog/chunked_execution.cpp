/*
 * Sends update scripts to the gateway in chunks and collects the failures its answers report.
 * TChunkCutter cuts a script's lines into chunks, and TApplyUpdates::Execute sends them one by one
 * through an IChunkSender while reporting progress to the view. ShowUpdateDialog wires both into a
 * modal update dialog over a dataset, setting its UpdateSql first and reading mssqlApplyResult
 * after. MssqlApplyDeltaUpdates generates the delta statements and merges the change log only when
 * everything ran cleanly.
 */
#include "update_dialog/chunked_execution.h"

#include "dataset/dataset.h"
#include "dataset/dataset_values.h"
#include "util/notifier.h"
#include "util/text.h"

namespace dorvan {

TChunkCutter::TChunkCutter(std::vector<std::string> lines) : lines_(std::move(lines)) {
  // A first line that mentions identity_insert in any case is held apart and repeated at the head
  // of every chunk.
  if (!lines_.empty() && Contains(ToLower(lines_[0]), "identity_insert")) {
    specialSql = lines_[0];
    next_ = 1;
  }
  // The total leaves out that held-apart first line.
  total_ = lines_.size() - next_;
}

std::string TChunkCutter::TakeNextChunk() {
  std::string chunk;
  // Without a held line nothing breaks the loop below, so the whole script comes as one chunk.
  // With one, a chunk ends after the line that takes it past kChunkSize, so a single long line can
  // still exceed it.
  if (!specialSql.empty() && next_ < lines_.size()) chunk = specialSql + "\r\n";
  while (next_ < lines_.size()) {
    chunk += lines_[next_++];
    chunk += "\r\n";
    ++processedLines;
    if (!specialSql.empty() && chunk.size() > kChunkSize) break;
  }
  return chunk;
}

std::vector<std::string> SplitScriptIntoChunks(std::vector<std::string> lines) {
  TChunkCutter cutter(std::move(lines));
  std::vector<std::string> chunks;
  // An empty chunk marks the end, since every real chunk holds at least one line and its "\r\n".
  for (std::string c = cutter.TakeNextChunk(); !c.empty(); c = cutter.TakeNextChunk())
    chunks.push_back(std::move(c));
  return chunks;
}

std::vector<std::string> AnswerFailures(std::string_view answer) {
  std::vector<std::string> out;
  // The answer is cut at each "executing line"; a piece counts as a failure when it mentions
  // sql_query, error or Warning, except primary key violations.
  for (const auto& piece : Split(answer, "executing line")) {
    if (Contains(piece, "Violation of PRIMARY KEY")) continue;
    if (Contains(piece, "sql_query") || Contains(piece, "error") || Contains(piece, "Warning"))
      out.push_back(piece);
  }
  return out;
}

bool ExecuteChunk(IChunkSender& sender, const std::string& chunk, INotifier* notifier, int* failures) {
  // Only a failed send stops here; failures reported in an answer are shown and counted, and
  // execution goes on.
  if (!sender.SendBatchUpdate(chunk)) return false;
  for (const auto& piece : AnswerFailures(sender.LastAnswerText())) {
    if (notifier) notifier->ShowError(piece);
    if (failures) ++*failures;
  }
  return true;
}

bool TApplyUpdates::Execute(const std::vector<std::string>& editorLines, IApplyUpdatesView& view) {
  view.SetExecuteEnabled(false);
  applyResult_ = true;
  chunkCount = 0;
  completedCleanly = false;
  TChunkCutter cutter(editorLines);
  const std::string total = FormatThousands(static_cast<long long>(cutter.totalLines()));
  int failures = 0;
  for (;;) {
    std::string chunk = cutter.TakeNextChunk();
    if (chunk.empty()) break;
    ++chunkCount;
    processedLines = cutter.processedLines;
    view.SetStatusText("processing line: " + std::to_string(processedLines) + " of " + total);
    // A failed send re-enables Execute and returns false; the chunks before it stay sent.
    if (!ExecuteChunk(sender_, chunk, notifier_, &failures)) {
      view.SetExecuteEnabled(true);
      return false;
    }
  }
  processedLines = cutter.processedLines;
  completedCleanly = failures == 0;
  // A single chunk closes the dialog at once; several leave it open with the final line count and
  // the chunk total.
  if (chunkCount > 1) {
    view.SetStatusText("processed lines: " + std::to_string(processedLines) + " of " + total);
    view.ShowFinished("Finished successfully (Total chunks: " + std::to_string(chunkCount) + ")");
  } else {
    view.CloseDialog();
  }
  return true;
}

void TAutoExecuteDialog::ShowModal(const TUpdateDialogSetup& setup, TApplyUpdates& logic) {
  this->setup = setup;
  // Runs the script straight away with no user step and records the outcome.
  succeeded = logic.Execute(SplitTextLines(setup.script), *this);
  closed = true;
}

std::string ServerOfConnectionString(std::string_view connectionString) {
  std::string s = ToLower(connectionString);
  size_t at = s.find("data source=");
  // After lowercasing, the text after "data source=" up to the next ';' is the server; e.g. "Data
  // Source=Srv1;Initial Catalog=x" gives "srv1". Without the key, the text before the first ';' is
  // used.
  if (at != std::string::npos) s = s.substr(at + 12);
  size_t semi = s.find(';');
  if (semi != std::string::npos) s.resize(semi);
  return Trim(s);
}

namespace {

// `countLabel` is the text of the count label; empty shows the script's line count.
bool ShowUpdateDialog(TUpdateTarget& target, IUpdateDialog& dialog, const std::string& script,
                      const std::string& note, bool allowEdit, const std::string& countLabel) {
  TDataSet& ds = target.dataset;
  ds.mssqlApplyResult = false;
  ds.UpdateSql = SplitTextLines(script);
  TUpdateDialogSetup setup;
  setup.script = script;
  setup.note = note;
  setup.allowEdit = allowEdit;
  setup.serverName = ServerOfConnectionString(target.connectionString);
  setup.databaseName = target.databaseName;
  setup.applicationUrl = target.localWebserver ? "-" : target.applicationUrl;
  setup.lineCount = countLabel.empty() ? FormatThousands(static_cast<long long>(ds.UpdateSql.size()))
                                       : countLabel;
  TApplyUpdates logic(target.sender, target.notifier, ds.mssqlApplyResult);
  dialog.ShowModal(setup, logic);
  // A dialog that never set the apply result ends here as not clean.
  if (!ds.mssqlApplyResult) return false;
  bool clean = logic.completedCleanly;
  // The sender's last answer is scanned once more; any failure found in it makes the result not
  // clean.
  for (const auto& piece : AnswerFailures(target.sender.LastAnswerText())) {
    if (target.notifier) target.notifier->ShowError(piece);
    clean = false;
  }
  return clean;
}

}  // namespace

bool PrepareUpdateDialog(TUpdateTarget& target, IUpdateDialog& dialog, const std::string& script,
                         const std::string& note, bool allowEdit) {
  return ShowUpdateDialog(target, dialog, script, note, allowEdit, {});
}

bool MssqlApplyDeltaUpdates(TUpdateTarget& target, IUpdateDialog& dialog) {
  TDataSet& ds = target.dataset;
  // The dialog counts the delta rows walked (a modification is two of them).
  const int deltaRows = ds.GenerateDeltaStatements(target.flavour);
  std::string script = Join(ds.UpdateSql, "\r\n");
  bool clean = ShowUpdateDialog(target, dialog, script, "", false, FormatThousands(deltaRows));
  // The change log is merged only after a clean run, so after a failure it stays unmerged.
  if (clean) ds.MergeChangeLog();
  return clean;
}

}  // namespace dorvan
