// TTableEditorController: one table open in the editor, without a window.
// It takes the cross-instance lock of an existing table, loads the table's
// definition in the background, builds each change (table_changes.h), puts
// its text into the memo, asks for confirmation, sends it with exec_sql,
// reloads and checks that the change is there. The window (TableEditorPanel)
// and dorvan-cli table drive it and receive its events.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table_editor/table_changes.h"
#include "table_editor/table_columns.h"
#include "util/named_lock.h"

namespace dorvan {

// The answers of the two requests the editor sends.
// An empty error on failure: the request layer has shown it already.
struct TLoadAnswer {
  bool ok = false;
  std::string error;
  std::string descriptorLine;  // get_table_schema2's "[table1]" line
};
struct TExecAnswer {
  bool ok = false;
  std::string error;
};

// The gateway as the editor uses it. Each call ends by calling `done` once,
// on the caller's thread (at once, or later from the event loop); a call
// whose editor was closed meanwhile may drop `done`.
class ITableEditorRequests {
 public:
  virtual ~ITableEditorRequests() = default;
  virtual void LoadDefinition(const std::string& table, std::function<void(TLoadAnswer)> done) = 0;
  virtual void ExecSql(const std::string& text, std::function<void(TExecAnswer)> done) = 0;
  // Stops what is running; its `done` is not called.
  virtual void Cancel() {}
};

// What the editor tells its window (or dorvan-cli).
class ITableEditorEvents {
 public:
  virtual ~ITableEditorEvents() = default;
  // A request runs: the busy text ("Loading table definition...", "Executing sql...");
  // empty when it ended.
  virtual void Busy(const std::string& text) = 0;
  // The columns (and the view flag) were (re)loaded.
  virtual void DefinitionLoaded() = 0;
  virtual void MemoChanged(const std::string& text) = 0;
  // "Execute Sql \r\n" + text + "\r\n?"; true runs it.
  virtual bool Confirm(const std::string& question) = 0;
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowNotice(const std::string& text) = 0;
  // The editor's table name changed (named or renamed).
  virtual void NameChanged(const std::string& name) = 0;
  // The editor closed itself (a failed first load, a dropped table).
  virtual void Closed() = 0;
  // A change ran: the objects list should be refreshed.
  virtual void ObjectsChanged() {}
};

// What the editor needs to know about the project.
struct TTableEditorContext {
  std::string projectId;  // the lock's name begins with it
  TTablePage page = TTablePage::SqlServer;
  // False only for showing texts without running them (dorvan-cli table
  // without --execute): nothing can change, so no lock is taken.
  bool takeLock = true;
  // The schema cache's answers: is the name a table or view, and a view.
  std::function<bool(const std::string&)> isTableOrView;
  std::function<bool(const std::string&)> isView;
  // Renames handed to the backup definitions.
  std::function<void(const std::string& oldName, const std::string& newName)> renameTable;
  std::function<void(const std::string& table, const std::string& oldName, const std::string& newName)>
      renameField;
};

// The editors open in one window: a table is edited in one tab at most.
class TTableEditorController;
class TTableEditorRegistry {
 public:
  void Add(TTableEditorController* editor);
  void Remove(TTableEditorController* editor);
  // The open editor of the table (unbracketed, any case), or nullptr.
  TTableEditorController* Find(std::string_view table) const;
  const std::vector<TTableEditorController*>& Editors() const { return editors_; }

 private:
  std::vector<TTableEditorController*> editors_;
};

inline constexpr const char* kNewTableName = "<new table>";
inline constexpr const char* kMsgNewTableFieldsAtSave =
    "The table is not created yet: its fields go into the grid and are made with it at Save";

// The name of an existing table's cross-instance lock.
std::string TableEditorLockName(std::string_view projectId, std::string_view table);

class TTableEditorController {
 public:
  TTableEditorController(TTableEditorContext context, ITableEditorRequests& requests, ITableEditorEvents& events,
                         TTableEditorRegistry* registry = nullptr);
  ~TTableEditorController();
  TTableEditorController(const TTableEditorController&) = delete;
  TTableEditorController& operator=(const TTableEditorController&) = delete;

  // The checks of opening an existing table from the window: "" when the
  // caller may open it, otherwise the message. `existing` is set (and ""
  // answered) when a tab of that table is open already: activate it.
  static std::string CheckOpen(std::string_view table, const TTableEditorContext& context,
                               const TTableEditorRegistry* registry, TTableEditorController** existing);

  // Takes the lock and starts the load; answers "" or the refusal message.
  std::string OpenTable(std::string_view table);
  // A table still to be created: no lock, no load.
  void OpenNewTable();
  // "Refresh": a new load unless one runs.
  void Reload();
  // "x": stops the load, releases the lock; no event follows.
  void Close();

  const std::string& TableName() const { return tableName_; }
  bool IsNewTable() const { return isNewTable_; }
  bool IsView() const { return isView_; }
  bool Loading() const { return loading_; }
  bool ClosedDown() const { return closed_; }
  bool LockHeld() const { return lock_.Held(); }
  const std::vector<TEditorColumn>& Columns() const { return columns_; }
  const std::string& LastDescriptorLine() const { return lastDescriptorLine_; }
  std::string PrimaryKeyText() const;  // key columns joined by ","

  // The selected column (index into Columns(); -1 for none).
  void Select(int index);
  int Selected() const { return selected_; }
  const TEditorColumn* SelectedColumn() const;

  const std::string& Memo() const { return memo_; }
  void SetMemo(std::string text);  // edited by hand

  // The actions. Each answers false when it was refused before anything was
  // sent (the message went to ShowError); `done` (optional) learns at the
  // end whether the change ran and its check passed.
  using TDone = std::function<void(bool ok)>;
  bool SaveNewColumns(const std::vector<TNewColumn>& rows, TDone done = {});
  // Names a new table and creates it with the rows.
  bool CreateNewTable(std::string_view name, const std::vector<TNewColumn>& rows, TDone done = {});
  // On a table still to be created no statement is made: the refusal goes
  // to ShowError (use NewTableField for the grid's row instead).
  bool CreateField(std::string_view name, std::string_view type, bool identity, bool allowNulls, TDone done = {});
  // The New Field tab on a table still to be created: the grid row to add to
  // `rows`, or nothing (the refusal went to ShowError).
  std::optional<TNewColumn> NewTableField(const std::vector<TNewColumn>& rows, std::string_view name,
                                          std::string_view type, bool identity, bool allowNulls);
  bool RenameField(std::string_view newName, TDone done = {});
  bool ChangeType(std::string_view type, bool identity, bool allowNulls, TDone done = {});
  bool SetDefault(std::string_view text, TDone done = {});
  bool DropDefault(TDone done = {});
  bool DeleteField(TDone done = {});
  bool ConvertNulls(std::string_view replacement, TDone done = {});
  bool SetPrimaryKey(std::string_view keyColumns, TDone done = {});
  bool DropPrimaryKey(TDone done = {});
  bool CreateForeignKey(std::string_view refTable, std::string_view refColumn, TDone done = {});
  bool RenameTable(std::string_view newName, TDone done = {});
  bool DropTable(TDone done = {});
  // "Execute SQL": the memo as it stands.
  bool ExecuteMemo(TDone done = {});

 private:
  bool Run(TTableChange change, std::function<void()> afterSuccess, TDone done);
  void Execute(std::function<void()> onSuccess, TDone done);
  void Load(std::function<void(bool ok)> after);
  void ReloadAndCheck(TChangeCheck check, TDone done);
  bool RequireSelection();
  bool TakeLock(std::string_view table);

  TTableEditorContext context_;
  ITableEditorRequests& requests_;
  ITableEditorEvents& events_;
  TTableEditorRegistry* registry_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::string tableName_;
  bool isNewTable_ = false;
  bool isView_ = false;
  bool loading_ = false;
  bool closed_ = false;
  bool everLoaded_ = false;
  std::string lastDescriptorLine_;
  std::vector<TEditorColumn> columns_;
  int selected_ = -1;
  std::string memo_;
  TNamedLock lock_;
};

}  // namespace dorvan
