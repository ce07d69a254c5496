/*
 * Holds the current result with its update table and key, derives which fields may be edited, and
 * turns the dataset's change log into a checked update script that Apply hands to the update
 * dialog. Attach and SetUpdateTable both push the table and key into the dataset before
 * recomputing.
 */
#include "workspace/result_edit_session.h"

#include <stdexcept>

#include "chunked_apply/chunked_execution.h"
#include "util/text.h"

namespace dorvan {

void TResultEditSession::Attach(std::shared_ptr<TDataSet> dataSet, const std::string& table, const std::string& key) {
  dataSet_ = std::move(dataSet);
  SetUpdateTable(table, key);
}

void TResultEditSession::SetUpdateTable(const std::string& table, const std::string& key) {
  table_ = Trim(table);
  key_ = Trim(key);
  if (dataSet_) {
    dataSet_->SetMssqlTableNameForUpdate(table_);
    dataSet_->SetMssqlPrimaryKey(key_);
  }
  Recompute();
}

void TResultEditSession::Recompute() {
  editable_.clear();
  holdsKey_ = false;
  if (!dataSet_) return;
  const int n = dataSet_->FieldCount();
  editable_.assign(static_cast<size_t>(n), false);
  if (table_.empty()) return;
  std::vector<std::string> keys;
  // Key "Id, Code" gives Id and Code. Blank pieces are ignored, and a key with no pieces holds
  // nothing, leaving every field read-only.
  for (const auto& k : Split(key_, ","))
    if (!Trim(k).empty()) keys.push_back(Trim(k));
  holdsKey_ = !keys.empty();
  for (const auto& k : keys) holdsKey_ = holdsKey_ && dataSet_->FindField(k) >= 0;
  if (!holdsKey_) return;
  std::vector<std::string> columns;
  if (TableColumns) columns = TableColumns(table_);
  auto isColumn = [&](const std::string& name) {
    if (columns.empty()) return true;  // the cache does not know the table: every column may be its own
    for (const auto& c : columns)
      if (IEquals(c, name)) return true;
    return false;
  };
  for (int f = 0; f < n; ++f) {
    const std::string& name = dataSet_->Field(f).name;
    // AutoRowId stays read-only even when the table's columns include that name.
    editable_[static_cast<size_t>(f)] = name != "AutoRowId" && isColumn(name);
  }
}

TDeltaScript TResultEditSession::Script(TSqlFlavour flavour) const {
  if (table_.empty()) throw std::runtime_error(kNoUpdateTable);
  if (key_.empty()) throw std::runtime_error(kNoPrimaryKey);
  if (!dataSet_) throw std::runtime_error(kNoChangesDetected);
  TDataSet& ds = *dataSet_;
  // A pending edit is posted first so that the row being typed counts in ChangeCount and in the
  // script.
  if (ds.IsEditing()) ds.Post();
  if (ds.ChangeCount() == 0) throw std::runtime_error(kNoChangesDetected);
  ds.SetMssqlTableNameForUpdate(table_);
  ds.SetMssqlPrimaryKey(key_);
  TSqlGenSettings settings = ds.UpdateSettings(flavour);
  settings.checkedApply = true;
  try {
    TDeltaScript script = DeltaScript(ds, settings, ds.Callback_PrepareUpdates);
    bool any = false;
    for (const auto& line : script.lines) any = any || line == kNewCommand;
    if (!any) throw std::runtime_error(kNoChangesDetected);
    return script;
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    // Generator errors are mapped: "No updates performed" becomes kNoChangesDetected, and any
    // message containing "defined key" in any case names the key; other messages pass through
    // unchanged.
    if (message == "No updates performed") throw std::runtime_error(kNoChangesDetected);
    if (Contains(ToLower(message), "defined key")) throw std::runtime_error("Unknown primary key " + key_);
    throw;
  }
}

bool TResultEditSession::Apply(TUpdateTarget& target, IUpdateDialog& dialog) const {
  // Script throws before the dialog opens, so a missing table, key or change never reaches the
  // target.
  const TDeltaScript script = Script(target.flavour);
  return ApplyChangeLogScript(target, dialog, script.lines);
}

void TResultEditSession::Discard() {
  if (!dataSet_) return;
  if (dataSet_->IsEditing()) dataSet_->Cancel();
  dataSet_->CancelUpdates();
}

}  // namespace dorvan
