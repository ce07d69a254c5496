/*
 * Qt side of the table editor: a grid model over a table's existing and new columns, a requests
 * object that runs the editor's gateway requests on workers, and the panel that builds the widgets
 * and connects them to a TTableEditorController. Buttons call the controller. The controller does
 * background work through requests_ and calls back into the panel, which is passed to it as *this,
 * through Busy, DefinitionLoaded, MemoChanged, NameChanged, Confirm and the other callbacks.
 * Existing columns appear as read-only rows. Blank new rows follow them and are edited in place
 * until Save or Create table passes model_.NewRows() to the controller.
 */
#include "ui/table_editor_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "gateway_client/session_work.h"
#include "table_editor/session_requests.h"
#include "ui/please_wait_panel.h"
#include "ui/qt_text.h"
#include "ui/sql_editor.h"
#include "util/notifier.h"
#include "workspace/task_list.h"

namespace dorvan::ui {

// ---- The grid's model ---------------------------------------------------------

void TTableColumnsModel::Reset(const std::vector<TEditorColumn>& columns, int newRows) {
  // New rows are capped so existing plus new never exceed kMaxRows, and never go below zero. If
  // the existing columns leave room for 5 rows, a request for 10 gives 5; a table already at
  // kMaxRows gets none.
  beginResetModel();
  existing_ = columns;
  newRows_.assign(static_cast<size_t>(std::max(0, std::min(newRows, kMaxRows - ExistingCount()))), TNewColumn{});
  endResetModel();
}

int TTableColumnsModel::AddNewRow(const TNewColumn& column) {
  // Fills the first new row whose name is empty after PlainName. The result is the grid row, that
  // is the existing count plus the index; it is -1 when every new row has a name, since rows are
  // never appended.
  for (size_t i = 0; i < newRows_.size(); ++i) {
    if (!PlainName(newRows_[i].name).empty()) continue;
    newRows_[i] = column;
    const int row = ExistingCount() + static_cast<int>(i);
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
    return row;
  }
  return -1;
}

int TTableColumnsModel::rowCount(const QModelIndex& parent) const {
  // Existing rows come first and new rows after them; a valid parent gets 0 because the model is a
  // flat table.
  return parent.isValid() ? 0 : ExistingCount() + static_cast<int>(newRows_.size());
}

int TTableColumnsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant TTableColumnsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Row headers are 1-based row numbers.
  if (orientation == Qt::Vertical) return section + 1;
  static const char* const kHeads[] = {"Key", "Name", "Type", "Allow Nulls", "Default"};
  return section >= 0 && section < kColumnCount ? tr(kHeads[section]) : QVariant();
}

QVariant TTableColumnsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int row = index.row();
  // Existing columns only show values; setData and flags keep them read-only.
  if (row < ExistingCount()) {
    const TEditorColumn& c = existing_[static_cast<size_t>(row)];
    if (role == Qt::CheckStateRole && index.column() == kAllowNulls) return c.nullable ? Qt::Checked : Qt::Unchecked;
    // Only the Key column of an existing row gets the amber text colour.
    if (role == Qt::ForegroundRole && index.column() == kKey) return QColor(180, 120, 0);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
      case kKey: return c.key ? QStringLiteral("KEY") : QString();
      case kName: return Q(c.name);
      case kType: return Q(RowTypeText(c));
      case kDefault: return c.defaultText ? Q(*c.defaultText) : QString();
      default: return {};
    }
  }
  // New rows are indexed from the end of the existing ones, so grid row ExistingCount() is
  // newRows_[0].
  const TNewColumn& n = newRows_[static_cast<size_t>(row - ExistingCount())];
  if (role == Qt::CheckStateRole && index.column() == kAllowNulls) return n.allowNulls ? Qt::Checked : Qt::Unchecked;
  // EditRole answers as DisplayRole does, so a cell editor opens with the current text.
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  switch (index.column()) {
    case kName: return Q(n.name);
    case kType: return Q(n.type);
    case kDefault: return Q(n.defaultText);
    default: return {};
  }
}

bool TTableColumnsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Existing rows never accept edits.
  if (!index.isValid() || index.row() < ExistingCount()) return false;
  TNewColumn& n = newRows_[static_cast<size_t>(index.row() - ExistingCount())];
  if (role == Qt::CheckStateRole && index.column() == kAllowNulls) {
    n.allowNulls = value.toInt() == Qt::Checked;
  } else if (role == Qt::EditRole) {
    switch (index.column()) {
      case kName: n.name = S(value.toString()); break;
      // Stores the ruled form, as the type boxes do when they lose focus.
      case kType: n.type = ApplyTypeTextRule(S(value.toString())); break;
      case kDefault: n.defaultText = S(value.toString()); break;
      default: return false;
    }
  } else {
    return false;
  }
  // Only the edited cell is reported changed.
  emit dataChanged(index, index);
  return true;
}

Qt::ItemFlags TTableColumnsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Existing rows are selectable only; in new rows Allow Nulls is a checkbox, Key gets nothing
  // more, and every other column can be edited.
  if (index.row() < ExistingCount()) return f;
  if (index.column() == kAllowNulls) return f | Qt::ItemIsUserCheckable;
  if (index.column() != kKey) f |= Qt::ItemIsEditable;
  return f;
}

namespace {

// The type cell of a new row: the types list, any other text allowed.
class TTypeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // An editable combo filled with the editor's types, so any typed text is accepted as well.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    for (const auto& t : EditorTypesList()) box->addItem(Q(t));
    return box;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    static_cast<QComboBox*>(editor)->setCurrentText(index.data(Qt::EditRole).toString());
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    // The combo's text goes through setData, which applies the type text rule.
    model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
  }
};

QComboBox* TypeBox(QWidget* parent, const char* name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QLatin1String(name));
  box->setEditable(true);
  for (const auto& t : EditorTypesList()) box->addItem(Q(t));
  // Starts empty rather than on the first listed type.
  box->setCurrentText({});
  // Leaving the box applies the type text rule.
  QObject::connect(box->lineEdit(), &QLineEdit::editingFinished, box, [box] {
    const QString ruled = Q(ApplyTypeTextRule(S(box->currentText())));
    // Rewrites the box only when the rule actually changed the text.
    if (ruled != box->currentText()) box->setCurrentText(ruled);
  });
  return box;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QLatin1String(name));
  return b;
}

QLineEdit* Edit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QLatin1String(name));
  return e;
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& caption, bool on) {
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(QLatin1String(name));
  c->setChecked(on);
  return c;
}

}  // namespace

// ---- Requests in the background ---------------------------------------------

struct TQtTableEditorRequests::TState {
  TWorkers& workers;
  TTaskList* tasks;
  TNewSession newSession;
  INotifier& notifier;
  std::shared_ptr<TWork> work;
  // Passed as each request's result context.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
};

TQtTableEditorRequests::TQtTableEditorRequests(TWorkers& workers, TTaskList* tasks, TNewSession newSession,
                                               INotifier& notifier)
    : state_(std::make_shared<TState>(TState{workers, tasks, std::move(newSession), notifier, nullptr})) {}

// Cancels a request still running when the requests object goes away.
TQtTableEditorRequests::~TQtTableEditorRequests() { Cancel(); }

namespace {

// One request of the editor on a worker: `send` runs there with the
// session, `done` gets its answer back on the user-interface thread. A
// cancelled or broken request answers the default (failed) answer.
template <class Answer, class Send>
std::shared_ptr<TWork> StartRequest(TWorkers& workers, TTaskList* tasks, INotifier& notifier,
                                    const std::string& taskText, std::unique_ptr<TGatewaySession> session,
                                    const char* name, const std::shared_ptr<int>& alive, Send send,
                                    std::function<void(Answer)> done) {
  // The id is shared because the task row is added only after the work starts, while endTask is
  // built before. -1 means no row, so endTask does nothing when tasks is null or no row was added.
  auto taskId = std::make_shared<int>(-1);
  auto endTask = [tasks, taskId] {
    if (tasks && *taskId >= 0) tasks->ClearTaskById(*taskId);
  };
  TResultHandlers<Answer> h;
  h.Context = alive;
  h.OnDone = [done](Answer answer) { done(std::move(answer)); };
  // Cancelled from the task list: the row goes at once and the editor
  // learns that the request failed.
  h.OnCancel = [done, endTask] {
    endTask();
    done(Answer{});
  };
  // A gateway error is shown through ShowGatewayError and any other std::exception by its message;
  // either way done then gets the default, failed answer.
  h.OnError = [done, &notifier](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const TGatewayError& e) {
      ShowGatewayError(&notifier, e);
    } catch (const std::exception& e) {
      notifier.ShowError(e.what());
    }
    done(Answer{});
  };
  h.OnEnded = endTask;
  auto work = StartSessionWork(workers, name, std::shared_ptr<TGatewaySession>(std::move(session)),
                               [send](TGatewaySession& s) {
                                 // Runs on the worker. If send never calls its callback, the
                                 // default Answer is returned.
                                 Answer answer;
                                 send(TSessionTableEditorRequests(s), [&answer](Answer a) { answer = std::move(a); });
                                 return answer;
                               },
                               std::move(h));
  // Stored after StartSessionWork returns; the endTask closures read it through the shared
  // pointer.
  if (tasks) *taskId = tasks->AddTask(taskText, task_group::kTableEditor, WorkerTaskHandle(work));
  return work;
}

}  // namespace

void TQtTableEditorRequests::LoadDefinition(const std::string& table, std::function<void(TLoadAnswer)> done) {
  // Each call replaces state_->work, so Cancel only reaches the latest request.
  state_->work = StartRequest<TLoadAnswer>(
      state_->workers, state_->tasks, state_->notifier, "Loading table definition: " + table, state_->newSession(),
      "table_editor.load", state_->alive,
      [table](TSessionTableEditorRequests r, std::function<void(TLoadAnswer)> d) { r.LoadDefinition(table, d); },
      std::move(done));
}

void TQtTableEditorRequests::ExecSql(const std::string& text, std::function<void(TExecAnswer)> done) {
  state_->work = StartRequest<TExecAnswer>(
      state_->workers, state_->tasks, state_->notifier, "Changing table", state_->newSession(), "table_editor.exec",
      state_->alive,
      [text](TSessionTableEditorRequests r, std::function<void(TExecAnswer)> d) { r.ExecSql(text, d); },
      std::move(done));
}

void TQtTableEditorRequests::Cancel() {
  // Cancels only work that is still running, then drops the reference either way.
  if (state_->work && state_->work->Running()) state_->work->Cancel();
  state_->work.reset();
}

// ---- The panel --------------------------------------------------------------

TTableEditorPanel::TTableEditorPanel(TTableEditorContext context, TTableEditorRegistry& registry,
                                     TWorkers& workers, TTaskList* tasks,
                                     TQtTableEditorRequests::TNewSession newSession, INotifier& notifier,
                                     QWidget* parent)
    : QWidget(parent), notifier_(notifier), requests_(workers, tasks, std::move(newSession), notifier), model_(this) {
  // The controller is made before the widgets; the widget handlers reach it through controller_.
  setObjectName(QStringLiteral("TableEditorPanel"));
  controller_ = std::make_unique<TTableEditorController>(std::move(context), requests_, *this, &registry);
  BuildWidgets();
}

TTableEditorPanel::~TTableEditorPanel() {
  // Close runs while the panel and requests_ still exist, then the controller is destroyed.
  controller_->Close();
  controller_.reset();
}

QString TTableEditorPanel::Caption() const { return Q(controller_->TableName()); }

void TTableEditorPanel::BuildWidgets() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 4);

  auto* head = new QHBoxLayout;
  header_ = new QLabel(this);
  header_->setObjectName(QStringLiteral("Panel2"));
  QFont bold = header_->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  header_->setFont(bold);
  save_ = Button(this, "bSaveTable", tr("Save"));
  rename_ = Button(this, "bRenameTable", tr("Rename"));
  drop_ = Button(this, "bDropTable", tr("Drop Table"));
  drop_->setStyleSheet(QStringLiteral("QPushButton { color: #a01010; }"));
  auto* refresh = Button(this, "bRefreshTable", tr("Refresh"));
  refresh_ = refresh;
  auto* close = Button(this, "bCloseTableEditor", QStringLiteral("x"));
  close->setMaximumWidth(28);
  // Hidden until DefinitionLoaded finds that the object is a view.
  viewNotice_ = new QLabel(tr("This object is a view and cannot be modified"), this);
  viewNotice_->setStyleSheet(QStringLiteral("color: red"));
  viewNotice_->hide();
  head->addWidget(header_);
  head->addWidget(viewNotice_);
  head->addStretch(1);
  for (QWidget* w : {static_cast<QWidget*>(save_), static_cast<QWidget*>(rename_), static_cast<QWidget*>(drop_),
                     static_cast<QWidget*>(refresh), static_cast<QWidget*>(close)})
    head->addWidget(w);
  outer->addLayout(head);

  // "Enter table name": names a new table or renames this one.
  namePanel_ = new QWidget(this);
  namePanel_->setObjectName(QStringLiteral("pnlTableName"));
  auto* nameRow = new QHBoxLayout(namePanel_);
  nameRow->setContentsMargins(0, 0, 0, 0);
  nameRow->addWidget(new QLabel(tr("Enter table name"), namePanel_));
  tableNameEdit_ = Edit(namePanel_, "edNewTableName");
  createTable2_ = Button(namePanel_, "bCreateTable2", tr("Create table"));
  renameTable2_ = Button(namePanel_, "bRenameTable2", tr("Rename Table"));
  auto* cancelName = Button(namePanel_, "bCancelCreateTable", tr("Close"));
  nameRow->addWidget(tableNameEdit_, 1);
  nameRow->addWidget(createTable2_);
  nameRow->addWidget(renameTable2_);
  nameRow->addWidget(cancelName);
  // Hidden until ShowNamePanel decides which of the two buttons shows.
  namePanel_->hide();
  outer->addWidget(namePanel_);

  auto* split = new QSplitter(Qt::Horizontal, this);
  outer->addWidget(split, 1);

  left_ = new QWidget(split);
  auto* leftLayout = new QVBoxLayout(left_);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  grid_ = new QTableView(left_);
  grid_->setObjectName(QStringLiteral("gridTableFields"));
  grid_->setModel(&model_);
  // Only the Type column of a new row opens the type combo; the other columns use the default
  // editor.
  grid_->setItemDelegateForColumn(TTableColumnsModel::kType, new TTypeDelegate(grid_));
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->verticalHeader()->setDefaultSectionSize(30);  // rows 30 pixels apart
  grid_->horizontalHeader()->setStretchLastSection(true);
  grid_->setColumnWidth(TTableColumnsModel::kKey, 40);
  grid_->setColumnWidth(TTableColumnsModel::kName, 150);
  grid_->setColumnWidth(TTableColumnsModel::kType, 130);
  grid_->setColumnWidth(TTableColumnsModel::kAllowNulls, 80);
  grid_->setMinimumWidth(480);
  leftLayout->addWidget(grid_);

  right_ = new QWidget(split);
  auto* rightLayout = new QVBoxLayout(right_);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  fieldTabs_ = new QTabWidget(right_);
  fieldTabs_->setObjectName(QStringLiteral("pcFields"));

  auto* newTab = new QWidget(fieldTabs_);
  newTab->setObjectName(QStringLiteral("tsNewField"));
  auto* newForm = new QFormLayout(newTab);
  newName_ = Edit(newTab, "edNewField_Fieldname");
  newType_ = TypeBox(newTab, "cbNewField_Type");
  newIdentity_ = Check(newTab, "cbNewField_Identity", tr("Identity"), false);
  newAllowNulls_ = Check(newTab, "cbNewField_AllowNulls", tr("Allow nulls"), true);
  auto* createField = Button(newTab, "bCreateField", tr("Create field"));
  newForm->addRow(tr("Name"), newName_);
  newForm->addRow(tr("Type"), newType_);
  newForm->addRow(QString(), newIdentity_);
  newForm->addRow(QString(), newAllowNulls_);
  newForm->addRow(QString(), createField);
  fieldTabs_->addTab(newTab, tr("New Field"));

  auto* editTab = new QWidget(fieldTabs_);
  editTab->setObjectName(QStringLiteral("tsEditField"));
  auto* editForm = new QFormLayout(editTab);
  editName_ = Edit(editTab, "edEditField_Fieldname");
  auto* renameField = Button(editTab, "bEditField_Rename", tr("Rename"));
  auto* nameLine = new QHBoxLayout;
  nameLine->addWidget(editName_, 1);
  nameLine->addWidget(renameField);
  editType_ = TypeBox(editTab, "cbEditField_Type");
  editIdentity_ = Check(editTab, "cbEditField_Identity", tr("Identity"), false);
  editAllowNulls_ = Check(editTab, "cbEditField_AllowNulls", tr("Allow nulls"), true);
  auto* changeType = Button(editTab, "bEditField_ChangeType", tr("Change field data type"));
  editDefault_ = Edit(editTab, "edEditField_Default");
  auto* setDefault = Button(editTab, "bEditField_SetDefault", tr("Set Default"));
  auto* dropDefault = Button(editTab, "bEditField_DropDefault", tr("Drop Default"));
  auto* defaultButtons = new QHBoxLayout;
  defaultButtons->addWidget(setDefault);
  defaultButtons->addWidget(dropDefault);
  defaultButtons->addStretch(1);
  convertNull_ = Edit(editTab, "edConvertNull");
  auto* convert = Button(editTab, "bConvertNull", QStringLiteral(">>"));
  auto* nullLine = new QHBoxLayout;
  nullLine->addWidget(new QLabel(tr("Convert nulls to"), editTab));
  nullLine->addWidget(convertNull_, 1);
  nullLine->addWidget(convert);
  auto* deleteField = Button(editTab, "bDeleteField", tr("Delete field"));
  editForm->addRow(tr("Name"), nameLine);
  editForm->addRow(tr("Type"), editType_);
  editForm->addRow(QString(), editIdentity_);
  editForm->addRow(QString(), editAllowNulls_);
  editForm->addRow(QString(), changeType);
  editForm->addRow(tr("Default"), editDefault_);
  editForm->addRow(QString(), defaultButtons);
  editForm->addRow(nullLine);
  editForm->addRow(QString(), deleteField);
  fieldTabs_->addTab(editTab, tr("Edit Field"));
  rightLayout->addWidget(fieldTabs_);

  auto* keyBox = new QGroupBox(tr("Primary key"), right_);
  auto* keyLine = new QHBoxLayout(keyBox);
  primaryKey_ = Edit(keyBox, "edPrimaryKey2");
  primaryKey_->setPlaceholderText(tr("columns, separated by commas"));
  auto* createKey = Button(keyBox, "bCreatePrimaryKey", tr("Create primary key"));
  auto* dropKey = Button(keyBox, "bDropPrimaryKey", tr("Drop primary key"));
  keyLine->addWidget(primaryKey_, 1);
  keyLine->addWidget(createKey);
  keyLine->addWidget(dropKey);
  rightLayout->addWidget(keyBox);

  auto* fkBox = new QGroupBox(tr("Foreign key from the selected field"), right_);
  auto* fkLine = new QHBoxLayout(fkBox);
  fkTable_ = Edit(fkBox, "edTableNamePK");
  fkTable_->setPlaceholderText(tr("referenced table"));
  fkField_ = Edit(fkBox, "edFieldNamePK");
  fkField_->setPlaceholderText(tr("referenced field"));
  auto* createFk = Button(fkBox, "bCreateForeignKey", tr("Create foreign key"));
  auto* dropFk = Button(fkBox, "bDropForeignKey", tr("Drop foreign key"));
  dropFk->setEnabled(false);
  fkLine->addWidget(fkTable_, 1);
  fkLine->addWidget(fkField_, 1);
  fkLine->addWidget(createFk);
  fkLine->addWidget(dropFk);
  rightLayout->addWidget(fkBox);

  auto* memoHead = new QHBoxLayout;
  memoHead->addWidget(new QLabel(tr("Table Changes"), right_));
  memoHead->addStretch(1);
  auto* execute = Button(right_, "bExecuteSql2", tr("Execute SQL"));
  memoHead->addWidget(execute);
  rightLayout->addLayout(memoHead);
  memo_ = new TSqlEditor(right_);
  memo_->setObjectName(QStringLiteral("edTableSql"));
  memo_->setMinimumHeight(120);
  rightLayout->addWidget(memo_, 1);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);
  split->setSizes({560, 520});

  busy_ = new TPleaseWaitPanel(QStringLiteral("pnlTableWorking"), this);
  busy_->hide();

  connect(save_, &QPushButton::clicked, this, [this] { bSaveTableClick(); });
  connect(rename_, &QPushButton::clicked, this, [this] { bRenameTableClick(); });
  // The statement is shown and asked about before it runs, as every change.
  connect(drop_, &QPushButton::clicked, this, [this] { controller_->DropTable(); });
  connect(refresh, &QPushButton::clicked, this, [this] { controller_->Reload(); });
  connect(close, &QPushButton::clicked, this, [this] { emit CloseRequested(this); });
  connect(createTable2_, &QPushButton::clicked, this, [this] { bCreateTable2Click(); });
  connect(renameTable2_, &QPushButton::clicked, this, [this] { bRenameTable2Click(); });
  connect(cancelName, &QPushButton::clicked, namePanel_, &QWidget::hide);
  // Return acts as the visible button: Create table when naming a new table, otherwise Rename
  // Table.
  connect(tableNameEdit_, &QLineEdit::returnPressed, this, [this] {
    if (createTable2_->isVisible()) bCreateTable2Click(); else bRenameTable2Click();
  });
  connect(createField, &QPushButton::clicked, this, [this] {
    // For an existing table the controller creates the field directly.
    if (!controller_->IsNewTable()) {
      controller_->CreateField(S(newName_->text()), S(newType_->currentText()), newIdentity_->isChecked(),
                               newAllowNulls_->isChecked());
      return;
    }
    // A table still to be created gets the field in its grid; Save makes it.
    const auto row = controller_->NewTableField(model_.NewRows(), S(newName_->text()), S(newType_->currentText()),
                                                newIdentity_->isChecked(), newAllowNulls_->isChecked());
    // An empty result means the controller did not accept the field, so nothing is added to the
    // grid.
    if (!row) return;
    if (model_.AddNewRow(*row) < 0) {
      notifier_.ShowError(S(tr("No empty row is left in the grid")));
      return;
    }
    // On success the name is cleared and focused, ready for the next field.
    newName_->clear();
    newName_->setFocus();
  });
  // The row is taken before each request and restored in its callback only when the request
  // succeeded, so the edited field stays selected.
  const auto keepRow = [this] { return controller_->Selected(); };
  connect(renameField, &QPushButton::clicked, this, [this, keepRow] {
    const int row = keepRow();
    controller_->RenameField(S(editName_->text()), [this, row](bool ok) { if (ok) RestoreSelection(row); });
  });
  connect(editName_, &QLineEdit::returnPressed, renameField, &QPushButton::click);
  connect(changeType, &QPushButton::clicked, this, [this, keepRow] {
    const int row = keepRow();
    controller_->ChangeType(S(editType_->currentText()), editIdentity_->isChecked(), editAllowNulls_->isChecked(),
                            [this, row](bool ok) { if (ok) RestoreSelection(row); });
  });
  connect(setDefault, &QPushButton::clicked, this, [this, keepRow] {
    const int row = keepRow();
    controller_->SetDefault(S(editDefault_->text()), [this, row](bool ok) { if (ok) RestoreSelection(row); });
  });
  connect(dropDefault, &QPushButton::clicked, this, [this, keepRow] {
    const int row = keepRow();
    controller_->DropDefault([this, row](bool ok) { if (ok) RestoreSelection(row); });
  });
  connect(deleteField, &QPushButton::clicked, this, [this] { controller_->DeleteField(); });
  connect(convert, &QPushButton::clicked, this, [this, keepRow] {
    // An empty value becomes '' (an empty SQL string) before it is sent, and the edit shows it.
    if (convertNull_->text().trimmed().isEmpty()) convertNull_->setText(QStringLiteral("''"));
    const int row = keepRow();
    controller_->ConvertNulls(S(convertNull_->text()), [this, row](bool ok) { if (ok) RestoreSelection(row); });
  });
  connect(createKey, &QPushButton::clicked, this, [this] { controller_->SetPrimaryKey(S(primaryKey_->text())); });
  connect(dropKey, &QPushButton::clicked, this, [this] { controller_->DropPrimaryKey(); });
  connect(createFk, &QPushButton::clicked, this,
          [this] { controller_->CreateForeignKey(S(fkTable_->text()), S(fkField_->text())); });
  connect(execute, &QPushButton::clicked, this, [this] { bExecuteSql2Click(); });
  // Row changes reach RowSelected; no current index selects -1.
  connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { RowSelected(current.isValid() ? current.row() : -1); });
}

void TTableEditorPanel::ClearFieldTabs() {
  // Resets to the same defaults the constructor gave: identity off, allow nulls on.
  for (QLineEdit* e : {newName_, editName_, editDefault_}) e->clear();
  newType_->setCurrentText({});
  editType_->setCurrentText({});
  newIdentity_->setChecked(false);
  editIdentity_->setChecked(false);
  newAllowNulls_->setChecked(true);
  editAllowNulls_->setChecked(true);
}

void TTableEditorPanel::RowSelected(int row) {
  // A new row, or no row, selects -1 in the controller; SelectedColumn is then null and the Edit
  // Field tab keeps its contents.
  controller_->Select(row < model_.ExistingCount() ? row : -1);
  const TEditorColumn* c = controller_->SelectedColumn();
  if (!c) return;
  editName_->setText(Q(c->name));
  editType_->setCurrentText(Q(c->type));
  editIdentity_->setChecked(c->identity);
  editAllowNulls_->setChecked(c->nullable);
  editDefault_->setText(c->defaultText ? Q(*c->defaultText) : QString());
  // Index 1 is the Edit Field tab.
  fieldTabs_->setCurrentIndex(1);
}

void TTableEditorPanel::RestoreSelection(int row) {
  if (row < 0 || row >= model_.ExistingCount()) return;
  // setCurrentIndex only signals when the row changes, so RowSelected is called directly as well
  // to refill the tab when the row was already current.
  grid_->setCurrentIndex(model_.index(row, TTableColumnsModel::kName));
  RowSelected(row);
  editName_->setFocus();
}

void TTableEditorPanel::ShowNamePanel(bool rename) {
  createTable2_->setVisible(!rename);
  renameTable2_->setVisible(rename);
  tableNameEdit_->setText(rename ? Caption() : QString());
  namePanel_->show();
  tableNameEdit_->setFocus();
  tableNameEdit_->selectAll();
}

void TTableEditorPanel::bSaveTableClick() {
  // A new table still named kNewTableName asks for a name first; otherwise the new rows are saved.
  if (controller_->IsNewTable() && controller_->TableName() == kNewTableName) {
    ShowNamePanel(false);
    return;
  }
  controller_->SaveNewColumns(model_.NewRows());
}

void TTableEditorPanel::bRenameTableClick() { ShowNamePanel(true); }

void TTableEditorPanel::bCreateTable2Click() {
  // An empty name keeps the name panel open and puts focus back on the edit.
  if (PlainName(S(tableNameEdit_->text())).empty()) {
    tableNameEdit_->setFocus();
    return;
  }
  // The panel closes only when the controller accepted the name.
  if (controller_->CreateNewTable(S(tableNameEdit_->text()), model_.NewRows())) namePanel_->hide();
}

void TTableEditorPanel::bRenameTable2Click() {
  if (controller_->RenameTable(S(tableNameEdit_->text()))) namePanel_->hide();
}

void TTableEditorPanel::bExecuteSql2Click() {
  // The memo is handed to the controller first, so the SQL run includes the user's own edits.
  controller_->SetMemo(memo_->TextUtf8());
  controller_->ExecuteMemo();
}

void TTableEditorPanel::Busy(const std::string& text) {
  // An empty text means not busy; any other text disables both halves and shows it on the wait
  // panel.
  const bool busy = !text.empty();
  left_->setEnabled(!busy);
  right_->setEnabled(!busy);
  busy_->PleaseWait(busy, Q(text));
}

void TTableEditorPanel::DefinitionLoaded() {
  const bool view = controller_->IsView();
  // A view gets no blank rows; a table gets kTrailingNewRows after its columns.
  model_.Reset(controller_->Columns(), view ? 0 : TTableColumnsModel::kTrailingNewRows);
  primaryKey_->setText(Q(controller_->PrimaryKeyText()));
  viewNotice_->setVisible(view);
  save_->setVisible(!view);
  rename_->setVisible(true);
  drop_->setVisible(!view);
  refresh_->setVisible(true);
  fieldTabs_->setVisible(!view);
  ClearFieldTabs();
  header_->setText(Caption());
}

void TTableEditorPanel::MemoChanged(const std::string& text) { memo_->SetTextUtf8(text); }

bool TTableEditorPanel::Confirm(const std::string& question) { return notifier_.AskQuestion(question); }

void TTableEditorPanel::ShowError(const std::string& text) { notifier_.ShowError(text); }

void TTableEditorPanel::ShowNotice(const std::string& text) { notifier_.ShowInformation(text); }

void TTableEditorPanel::NameChanged(const std::string& name) {
  header_->setText(Q(name));
  // A new table with no rows yet gets kNewTableRows blank rows, and only Save is shown among
  // Rename, Drop, Refresh and Save.
  if (controller_->IsNewTable() && model_.rowCount() == 0) {
    model_.Reset({}, TTableColumnsModel::kNewTableRows);
    rename_->hide();
    drop_->hide();
    refresh_->hide();
    save_->show();
  }
  // Emitted on each name change, so the owner can update the page caption.
  emit CaptionChanged(this);
}

// The controller closing the editor goes out as the same request as the close button.
void TTableEditorPanel::Closed() { emit CloseRequested(this); }

void TTableEditorPanel::ObjectsChanged() { emit ObjectsListChanged(); }

}  // namespace dorvan::ui
