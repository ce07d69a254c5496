/*
 * Drives one table editor tab. It loads the definition through ITableEditorRequests, turns each
 * edit into a TTableChange, puts its text in the memo, executes it after confirmation, then
 * reloads and runs the change's check. A shared alive_ flag, copied as a weak pointer into every
 * callback, lets answers that arrive after Close or destruction be dropped. A named lock per
 * project and table keeps another instance off the same table, while TTableEditorRegistry finds
 * tabs in this instance by case-insensitive name. Outcomes reach the caller through TDone, which
 * Finish calls only when it is set.
 */
#include "table_editor/table_editor_controller.h"

#include <algorithm>

#include "schema_cache/schema_names.h"
#include "util/text.h"

namespace dorvan {

namespace {

const char* const kAlreadyOpenElsewhere = "Object is already open in another Dorvan instance";

void Finish(const TTableEditorController::TDone& done, bool ok) {
  if (done) done(ok);
}

}  // namespace

// Duplicates are ignored, and Remove erases every occurrence, so a controller is listed at most
// once.
void TTableEditorRegistry::Add(TTableEditorController* editor) {
  if (std::find(editors_.begin(), editors_.end(), editor) == editors_.end()) editors_.push_back(editor);
}

void TTableEditorRegistry::Remove(TTableEditorController* editor) {
  editors_.erase(std::remove(editors_.begin(), editors_.end(), editor), editors_.end());
}

// Names are compared by EditorNameKey, so "[Orders]" and "orders" find the same tab; the first
// registered match wins.
TTableEditorController* TTableEditorRegistry::Find(std::string_view table) const {
  const std::string key = EditorNameKey(table);
  for (auto* e : editors_)
    if (EditorNameKey(e->TableName()) == key) return e;
  return nullptr;
}

// E.g. project "p1" and table "[Orders]" give "p1_Orders".
std::string TableEditorLockName(std::string_view projectId, std::string_view table) {
  // The lock names ignore case (named_lock.h), as the tab match does.
  return std::string(projectId) + "_" + PlainName(table);
}

TTableEditorController::TTableEditorController(TTableEditorContext context, ITableEditorRequests& requests,
                                               ITableEditorEvents& events, TTableEditorRegistry* registry)
    : context_(std::move(context)), requests_(requests), events_(events), registry_(registry) {}

// Clearing the flag makes any pending request callback return without touching this object.
TTableEditorController::~TTableEditorController() {
  *alive_ = false;
  if (registry_) registry_->Remove(this);
}

// An error text comes back, or an empty string; a tab already open in this instance is not an
// error but is handed back through existing, so the caller can switch to it. The existence check
// runs only when the context supplies isTableOrView.
std::string TTableEditorController::CheckOpen(std::string_view table, const TTableEditorContext& context,
                                              const TTableEditorRegistry* registry,
                                              TTableEditorController** existing) {
  if (existing) *existing = nullptr;
  if (!IsValidIdentifier(table)) return "Invalid table name: " + RefusedName(table);
  const std::string name = PlainName(table);
  if (context.isTableOrView && !context.isTableOrView(name)) return "No such Table or View";
  if (registry) {
    if (TTableEditorController* open = registry->Find(name)) {
      if (existing) *existing = open;
    }
  }
  return {};
}

// Without takeLock in the context, locking is skipped and counts as success; a failed try leaves
// any lock already held in place.
bool TTableEditorController::TakeLock(std::string_view table) {
  if (!context_.takeLock) return true;
  TNamedLock lock = TNamedLock::TryAcquire(TableEditorLockName(context_.projectId, table));
  if (!lock) return false;
  lock_ = std::move(lock);
  return true;
}

std::string TTableEditorController::OpenTable(std::string_view table) {
  tableName_ = PlainName(table);
  isNewTable_ = false;
  // The lock is tried before registering, so a table locked by another instance never enters the
  // registry; the load then runs asynchronously.
  if (!TakeLock(tableName_)) return kAlreadyOpenElsewhere;
  if (registry_) registry_->Add(this);
  Load({});
  return {};
}

// A new table has nothing to load: Load refuses while isNewTable_ is set, until a create succeeds.
void TTableEditorController::OpenNewTable() {
  tableName_ = kNewTableName;
  isNewTable_ = true;
  columns_.clear();
  selected_ = -1;
  if (registry_) registry_->Add(this);
  events_.NameChanged(tableName_);
}

void TTableEditorController::Reload() { Load({}); }

void TTableEditorController::Close() {
  // A second Close does nothing; after it, Load, Execute and Run refuse to act.
  if (closed_) return;
  closed_ = true;
  *alive_ = false;
  requests_.Cancel();
  loading_ = false;
  lock_.Release();
  if (registry_) registry_->Remove(this);
}

// Key columns in grid order, joined without spaces, e.g. "Id,Code".
std::string TTableEditorController::PrimaryKeyText() const {
  std::vector<std::string> keys;
  for (const auto& c : columns_)
    if (c.key) keys.push_back(c.name);
  return Join(keys, ",");
}

void TTableEditorController::Select(int index) {
  // Any out-of-range index, negative or past the end, clears the selection to -1.
  selected_ = index >= 0 && index < static_cast<int>(columns_.size()) ? index : -1;
}

const TEditorColumn* TTableEditorController::SelectedColumn() const {
  return selected_ >= 0 && selected_ < static_cast<int>(columns_.size()) ? &columns_[selected_] : nullptr;
}

void TTableEditorController::SetMemo(std::string text) { memo_ = std::move(text); }

void TTableEditorController::Load(std::function<void(bool)> after) {
  // Only one load runs at a time; a refused load still calls after with false, so chained steps
  // finish.
  if (loading_ || closed_ || isNewTable_) {
    if (after) after(false);
    return;
  }
  loading_ = true;
  events_.Busy("Loading table definition...");
  std::weak_ptr<bool> alive = alive_;
  requests_.LoadDefinition(tableName_, [this, alive, after](TLoadAnswer answer) {
    if (alive.expired() || !*alive.lock()) return;
    loading_ = false;
    events_.Busy("");
    const std::string line = Trim(answer.descriptorLine);
    // An empty descriptor line on a successful answer is treated as a missing table.
    if (!answer.ok || line.empty()) {
      // A failed request was shown by the request layer when its error is empty.
      if (answer.ok) {
        events_.ShowError("No such Table or View");
      } else if (!answer.error.empty()) {
        events_.ShowError(answer.error);
      }
      // A table that never loaded closes its tab; after an earlier good load, a failed reload
      // keeps the old grid.
      if (!everLoaded_) {
        Close();
        events_.Closed();
      }
      if (after) after(false);
      return;
    }
    lastDescriptorLine_ = line;
    columns_ = ParseColumnDescriptors(line);
    everLoaded_ = true;
    isView_ = context_.isView && context_.isView(tableName_);
    // The selection is kept by index and is cleared only when it falls past the end of the new
    // column list.
    if (selected_ >= static_cast<int>(columns_.size())) selected_ = -1;
    events_.DefinitionLoaded();
    if (after) after(true);
  });
}

void TTableEditorController::Execute(std::function<void()> onSuccess, TDone done) {
  // On success done is not called here; onSuccess takes over finishing it, while every refusal or
  // failure finishes it with false.
  if (Trim(memo_).empty() || closed_) {
    Finish(done, false);
    return;
  }
  if (!events_.Confirm("Execute Sql \r\n" + memo_ + "\r\n?")) {
    Finish(done, false);
    return;
  }
  events_.Busy("Executing sql...");
  std::weak_ptr<bool> alive = alive_;
  requests_.ExecSql(memo_, [this, alive, onSuccess, done](TExecAnswer answer) {
    if (alive.expired() || !*alive.lock()) return;
    events_.Busy("");
    if (!answer.ok) {
      // The memo keeps the text, the grid stays as it was.
      if (!answer.error.empty()) events_.ShowError(answer.error);
      Finish(done, false);
      return;
    }
    // Other views are told of the change before onSuccess, so they refresh even if the reload
    // later fails.
    events_.ObjectsChanged();
    if (onSuccess) onSuccess();
  });
}

void TTableEditorController::ReloadAndCheck(TChangeCheck check, TDone done) {
  // The check runs against the reloaded columns; a non-empty answer is shown as an error and done
  // gets false, and with no check a good reload alone gives true.
  Load([this, check, done](bool ok) {
    if (!ok) {
      Finish(done, false);
      return;
    }
    if (check) {
      const std::string missing = check(columns_);
      if (!missing.empty()) {
        events_.ShowError("The change is not in the table after reloading: " + missing);
        Finish(done, false);
        return;
      }
    }
    Finish(done, true);
  });
}

bool TTableEditorController::Run(TTableChange change, std::function<void()> afterSuccess, TDone done) {
  if (closed_) return false;
  // Notices are shown even when the change is refused, and a refused change leaves the memo
  // untouched.
  for (const auto& n : change.notices) events_.ShowNotice(n);
  if (!change.error.empty()) {
    events_.ShowError(change.error);
    return false;
  }
  memo_ = change.text;
  events_.MemoChanged(memo_);
  TChangeCheck check = change.check;
  std::weak_ptr<bool> alive = alive_;
  Execute(
      [this, alive, check, afterSuccess, done] {
        // afterSuccess runs before the reload, so the reload uses the new name after a rename and
        // Load is no longer refused after a create.
        if (afterSuccess) afterSuccess();
        // If the tab was closed meanwhile, the executed change counts as done without a reload.
        if (alive.expired() || !*alive.lock()) {
          Finish(done, true);
          return;
        }
        ReloadAndCheck(check, done);
      },
      done);
  return true;
}

bool TTableEditorController::RequireSelection() {
  if (SelectedColumn()) return true;
  events_.ShowError("Please select a field");
  return false;
}

bool TTableEditorController::SaveNewColumns(const std::vector<TNewColumn>& rows, TDone done) {
  if (isNewTable_) {
    // kNewTableName is the placeholder the tab opens with, so a table must be named before it is
    // saved.
    if (tableName_ == kNewTableName) {
      events_.ShowError("Please enter a name for the new table");
      return false;
    }
    return CreateNewTable(tableName_, rows, std::move(done));
  }
  return Run(BuildAddColumns(tableName_, rows, context_.page), {}, std::move(done));
}

bool TTableEditorController::CreateNewTable(std::string_view name, const std::vector<TNewColumn>& rows, TDone done) {
  if (!IsValidIdentifier(name)) {
    events_.ShowError("Invalid table name: " + RefusedName(name));
    return false;
  }
  const std::string table = PlainName(name);
  if (registry_) {
    TTableEditorController* other = registry_->Find(table);
    if (other && other != this) {
      events_.ShowError("The table name you specified is already open in another tab");
      return false;
    }
  }
  // The lock is taken again only when the name key changed or none is held; e.g. "Orders" to
  // "orders" keeps the current lock.
  if (EditorNameKey(table) != EditorNameKey(tableName_) || !lock_.Held()) {
    if (!TakeLock(table)) {
      events_.ShowError(kAlreadyOpenElsewhere);
      return false;
    }
  }
  // Exact comparison, so a change of case alone still updates the shown name.
  if (tableName_ != table) {
    tableName_ = table;
    events_.NameChanged(tableName_);
  }
  TTableChange change = BuildCreateTable(tableName_, rows, context_.page);
  // isNewTable_ is cleared only on success, so a failed create leaves the tab as a new table.
  return Run(std::move(change), [this] { isNewTable_ = false; }, std::move(done));
}

bool TTableEditorController::CreateField(std::string_view name, std::string_view type, bool identity,
                                         bool allowNulls, TDone done) {
  // A table that is not there yet takes no alter statement.
  if (isNewTable_) {
    events_.ShowError(kMsgNewTableFieldsAtSave);
    return false;
  }
  return Run(BuildCreateField(tableName_, name, type, identity, allowNulls, context_.page), {}, std::move(done));
}

std::optional<TNewColumn> TTableEditorController::NewTableField(const std::vector<TNewColumn>& rows,
                                                                std::string_view name, std::string_view type,
                                                                bool identity, bool allowNulls) {
  TNewTableField field = BuildNewTableField(rows, name, type, identity, allowNulls, context_.page);
  if (!field.error.empty()) {
    events_.ShowError(field.error);
    return std::nullopt;
  }
  // A refusal is shown here and returns nullopt, so the caller adds no row.
  return std::move(field.row);
}

bool TTableEditorController::RenameField(std::string_view newName, TDone done) {
  if (!RequireSelection()) return false;
  // The names are captured before Run, because the reload can change the selection; the plain new
  // name is what the rename callback receives.
  const std::string oldName = SelectedColumn()->name, renamed = PlainName(newName);
  return Run(BuildRenameField(tableName_, *SelectedColumn(), newName),
             [this, oldName, renamed] {
               if (context_.renameField) context_.renameField(tableName_, oldName, renamed);
             },
             std::move(done));
}

bool TTableEditorController::ChangeType(std::string_view type, bool identity, bool allowNulls, TDone done) {
  if (!RequireSelection()) return false;
  return Run(BuildChangeType(tableName_, *SelectedColumn(), type, identity, allowNulls, context_.page), {},
             std::move(done));
}

bool TTableEditorController::SetDefault(std::string_view text, TDone done) {
  if (!RequireSelection()) return false;
  return Run(BuildSetDefault(tableName_, *SelectedColumn(), text), {}, std::move(done));
}

bool TTableEditorController::DropDefault(TDone done) {
  if (!RequireSelection()) return false;
  return Run(BuildDropDefault(tableName_, *SelectedColumn()), {}, std::move(done));
}

bool TTableEditorController::DeleteField(TDone done) {
  if (!RequireSelection()) return false;
  // The selection is cleared because after the reload its index would point at another column.
  return Run(BuildDeleteField(tableName_, *SelectedColumn(), context_.page), [this] { selected_ = -1; },
             std::move(done));
}

bool TTableEditorController::ConvertNulls(std::string_view replacement, TDone done) {
  if (!RequireSelection()) return false;
  return Run(BuildConvertNulls(tableName_, *SelectedColumn(), replacement), {}, std::move(done));
}

bool TTableEditorController::SetPrimaryKey(std::string_view keyColumns, TDone done) {
  std::vector<std::string> keys = SplitKeyColumns(keyColumns);
  // An empty list would make BuildSetPrimaryKey drop the key, so it is refused here;
  // DropPrimaryKey passes an empty list for exactly that.
  if (keys.empty()) {
    events_.ShowError("Please enter the primary key columns");
    return false;
  }
  return Run(BuildSetPrimaryKey(tableName_, keys), {}, std::move(done));
}

bool TTableEditorController::DropPrimaryKey(TDone done) {
  return Run(BuildSetPrimaryKey(tableName_, {}), {}, std::move(done));
}

bool TTableEditorController::CreateForeignKey(std::string_view refTable, std::string_view refColumn, TDone done) {
  if (!RequireSelection()) return false;
  return Run(BuildForeignKey(tableName_, *SelectedColumn(), refTable, refColumn), {}, std::move(done));
}

bool TTableEditorController::RenameTable(std::string_view newName, TDone done) {
  const std::string oldName = tableName_, renamed = PlainName(newName);
  return Run(BuildRenameTable(tableName_, newName),
             [this, oldName, renamed] {
               // The new name's lock is taken before the old one goes.
               TNamedLock newLock = TNamedLock::TryAcquire(TableEditorLockName(context_.projectId, renamed));
               // When the new name's lock cannot be taken, the old lock stays held and only a
               // notice is shown; the rename still goes ahead.
               if (newLock) {
                 lock_ = std::move(newLock);
               } else {
                 events_.ShowNotice("Table " + renamed + " is open in another Dorvan instance");
               }
               tableName_ = renamed;
               events_.NameChanged(tableName_);
               if (context_.renameTable) context_.renameTable(oldName, renamed);
             },
             std::move(done));
}

bool TTableEditorController::DropTable(TDone done) {
  // No notices or error are checked and there is no reload: on success the tab closes, since the
  // table is gone.
  TTableChange change = BuildDropTable(tableName_);
  memo_ = change.text;
  events_.MemoChanged(memo_);
  std::weak_ptr<bool> alive = alive_;
  Execute(
      [this, done] {
        Close();
        events_.Closed();
        Finish(done, true);
      },
      done);
  return true;
}

bool TTableEditorController::ExecuteMemo(TDone done) {
  std::weak_ptr<bool> alive = alive_;
  // The memo runs as the user left it, and the reload that follows has no check.
  Execute([this, done] { ReloadAndCheck({}, done); }, done);
  return true;
}

}  // namespace dorvan
