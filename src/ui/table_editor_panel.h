// The table editor's window: one tab per table (TTableEditorPanel) over the
// controller of the client core (table_editor/table_editor_controller.h).
// The columns are a model/view table: the table's columns read-only, with
// their key mark, followed by new rows the user fills in; the right-hand
// side holds the New Field and Edit Field tabs, the key and foreign-key
// boxes, and the "Table Changes" memo where every change shows its SQL
// before it runs.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "table_editor/table_editor_controller.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTabWidget;
class QWidget;

namespace dorvan {
class TGatewaySession;
class INotifier;
class TTaskList;
class TWorkers;
}  // namespace dorvan

namespace dorvan::ui {

class TSqlEditor;
class TPleaseWaitPanel;

// The grid: the loaded columns, then the new rows (editable).
class TTableColumnsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kKey, kName, kType, kAllowNulls, kDefault, kColumnCount };
  static constexpr int kTrailingNewRows = 31;
  static constexpr int kNewTableRows = 30;
  static constexpr int kMaxRows = 200;

  explicit TTableColumnsModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  // The loaded columns and `newRows` empty new rows (a view gets none).
  void Reset(const std::vector<TEditorColumn>& columns, int newRows);
  int ExistingCount() const { return static_cast<int>(existing_.size()); }
  // The new rows in row order (empty ones included; the builders skip them).
  const std::vector<TNewColumn>& NewRows() const { return newRows_; }
  // Puts the column into the first empty new row; its row, or -1 when none is empty.
  int AddNewRow(const TNewColumn& column);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<TEditorColumn> existing_;
  std::vector<TNewColumn> newRows_;
};

// The requests of one editor in the background (one at a time); each end is
// handled on the user-interface thread.
class TQtTableEditorRequests : public ITableEditorRequests {
 public:
  using TNewSession = std::function<std::unique_ptr<TGatewaySession>()>;
  // `tasks` (may be null) lists each request while it runs; `notifier` shows
  // what ended a request besides the gateway's own errors.
  TQtTableEditorRequests(TWorkers& workers, TTaskList* tasks, TNewSession newSession, INotifier& notifier);
  ~TQtTableEditorRequests() override;
  void LoadDefinition(const std::string& table, std::function<void(TLoadAnswer)> done) override;
  void ExecSql(const std::string& text, std::function<void(TExecAnswer)> done) override;
  void Cancel() override;

 private:
  struct TState;
  std::shared_ptr<TState> state_;
};

class TTableEditorPanel : public QWidget, public ITableEditorEvents {
  Q_OBJECT
 public:
  TTableEditorPanel(TTableEditorContext context, TTableEditorRegistry& registry, TWorkers& workers,
                    TTaskList* tasks, TQtTableEditorRequests::TNewSession newSession, INotifier& notifier,
                    QWidget* parent = nullptr);
  ~TTableEditorPanel() override;

  TTableEditorController& Controller() { return *controller_; }
  TTableColumnsModel& Model() { return model_; }
  QTableView* Grid() const { return grid_; }
  TSqlEditor* Memo() const { return memo_; }
  // The tab's caption: the table's name.
  QString Caption() const;

  // The buttons, as the user clicks them.
  void bSaveTableClick();
  void bRenameTableClick();
  void bCreateTable2Click();
  void bRenameTable2Click();
  void bExecuteSql2Click();

  // ITableEditorEvents
  void Busy(const std::string& text) override;
  void DefinitionLoaded() override;
  void MemoChanged(const std::string& text) override;
  bool Confirm(const std::string& question) override;
  void ShowError(const std::string& text) override;
  void ShowNotice(const std::string& text) override;
  void NameChanged(const std::string& name) override;
  void Closed() override;
  void ObjectsChanged() override;

 signals:
  // The caption changed (named, renamed).
  void CaptionChanged(TTableEditorPanel* panel);
  // The editor asks to go: its tab is removed.
  void CloseRequested(TTableEditorPanel* panel);
  // A change ran: the objects list is out of date.
  void ObjectsListChanged();

 private:
  void BuildWidgets();
  void RowSelected(int row);
  void ClearFieldTabs();
  void ShowNamePanel(bool rename);
  void RestoreSelection(int row);

  INotifier& notifier_;
  TQtTableEditorRequests requests_;
  TTableColumnsModel model_;
  std::unique_ptr<TTableEditorController> controller_;

  QLabel* header_ = nullptr;       // Panel2
  QLabel* viewNotice_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* rename_ = nullptr;
  QPushButton* drop_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QTableView* grid_ = nullptr;
  QWidget* left_ = nullptr;
  QWidget* right_ = nullptr;
  QTabWidget* fieldTabs_ = nullptr;
  QLineEdit* newName_ = nullptr;
  QComboBox* newType_ = nullptr;
  QCheckBox* newIdentity_ = nullptr;
  QCheckBox* newAllowNulls_ = nullptr;
  QLineEdit* editName_ = nullptr;
  QComboBox* editType_ = nullptr;
  QCheckBox* editIdentity_ = nullptr;
  QCheckBox* editAllowNulls_ = nullptr;
  QLineEdit* editDefault_ = nullptr;
  QLineEdit* convertNull_ = nullptr;
  QLineEdit* primaryKey_ = nullptr;
  QLineEdit* fkTable_ = nullptr;
  QLineEdit* fkField_ = nullptr;
  TSqlEditor* memo_ = nullptr;
  QWidget* namePanel_ = nullptr;
  QLineEdit* tableNameEdit_ = nullptr;
  QPushButton* createTable2_ = nullptr;
  QPushButton* renameTable2_ = nullptr;
  TPleaseWaitPanel* busy_ = nullptr;
};

}  // namespace dorvan::ui
