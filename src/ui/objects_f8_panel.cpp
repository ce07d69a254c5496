/*
 * Shows a floating panel for finding a cached object and its fields, then handing the choice back
 * to whoever opened it. The filter text and type boxes feed FilterObjects into the objects list.
 * The current row drives the chosen-name box, the Text preview and the Fields list. Open records
 * receiveTargetF8, and ObjectChosen, FieldChosen and Hidden carry it back to the caller. Filter
 * edits refill the list through a 600 ms single-shot timer, while Open and Enter refill at once.
 * Keys typed in either list are appended to the matching filter box, and Up/Down in a filter box
 * move through its list.
 */
#include "ui/objects_f8_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "object_browser/object_browser.h"
#include "schema_cache/schema_names.h"
#include "ui/qt_text.h"
#include "ui/sql_editor.h"
#include "util/text.h"
#include "workspace/result_edit_tools.h"

namespace dorvan::ui {

namespace {

// The default panel width; the wide one is used while "Search Text" is checked.
constexpr int kNarrowWidth = 705;
constexpr int kWideWidth = 1100;

// An image outside 0..7 falls back to the second colour, so image 9 or -1 gets the same mark as
// image 1.
QIcon TypeIcon(int image) {
  // Small coloured marks stand in for the object images.
  static const QColor colours[] = {QColor(200, 160, 0),  QColor(40, 110, 200), QColor(60, 160, 80),
                                   QColor(150, 80, 170), QColor(200, 110, 40), QColor(190, 60, 60),
                                   QColor(120, 120, 120), QColor(90, 90, 90)};
  QPixmap p(12, 12);
  p.fill(colours[image >= 0 && image < 8 ? image : 1]);
  return QIcon(p);
}

// Makes a flat two-column list whose first column takes the spare width and whose second fits its
// contents.
QTreeWidget* MakeList(QWidget* parent, const QString& name, const QStringList& headers) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  list->setHeaderLabels(headers);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->header()->setStretchLastSection(false);
  list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  return list;
}

// The identifier set of the filter keys: digits, letters, "[", "]", "_".
bool IsFilterCharacter(const QString& text) {
  // Only key text of exactly one character counts. Arrows and other keys with empty text are
  // rejected, as is multi-character input such as "ab".
  if (text.size() != 1) return false;
  const QChar c = text[0];
  // Accepted are letters, digits, "[", "]", "_", space and "-".
  return c.isLetterOrNumber() || c == '[' || c == ']' || c == '_' || c == ' ' || c == '-';
}

}  // namespace

TObjectsF8Panel::TObjectsF8Panel(TObjectBrowser& browser, QWidget* parent)
    : TFloatingPanel(tr("Browse Database Objects"), parent), browser_(browser) {
  setObjectName(QStringLiteral("panelBrowseF8"));
  resize(kNarrowWidth, 520);

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setObjectName(QStringLiteral("splitterF8"));
  split->setChildrenCollapsible(false);

  // The object group: filter, type boxes, list, the chosen name.
  auto* objects = new QWidget(split);
  objects->setObjectName(QStringLiteral("gbObjectsF8"));
  auto* ol = new QVBoxLayout(objects);
  ol->setContentsMargins(0, 0, 0, 0);
  auto* filterRow = new QHBoxLayout;
  edFilter_ = new QLineEdit(objects);
  edFilter_->setObjectName(QStringLiteral("edFilterF8"));
  edFilter_->setPlaceholderText(tr("Filter: words, \"a phrase\", -excluded"));
  edFilter_->setClearButtonEnabled(true);
  bRefresh_ = new QPushButton(tr("Refresh"), objects);
  bRefresh_->setObjectName(QStringLiteral("bRefreshF8"));
  filterRow->addWidget(edFilter_);
  filterRow->addWidget(bRefresh_);
  ol->addLayout(filterRow);
  // Each box made here restarts the delayed filter when toggled. "Keep window open" is made
  // separately because it does not change the list.
  auto box = [&](const char* name, const QString& caption, bool checked) {
    auto* b = new QCheckBox(caption, objects);
    b->setObjectName(QString::fromLatin1(name));
    b->setChecked(checked);
    connect(b, &QCheckBox::toggled, this, &TObjectsF8Panel::RestartLateFilter);
    return b;
  };
  auto* boxes = new QGridLayout;
  boxes->setHorizontalSpacing(10);
  boxes->setVerticalSpacing(2);
  cbTables_ = box("cbTablesF8", tr("Tables"), true);
  cbViews_ = box("cbViewsF8", tr("Views"), true);
  cbProcedures_ = box("cbProceduresF8", tr("Procedures"), true);
  cbTriggers_ = box("cbTriggersF8", tr("Triggers"), true);
  cbFunctions_ = box("cbFunctionsF8", tr("Functions"), true);
  cbSubstring_ = box("cbSubstringSearchF8", tr("Substring search"), true);
  cbSearchText_ = box("cbSearchTextF8", tr("Search Text"), false);
  cbKeepOpen_ = new QCheckBox(tr("Keep window open"), objects);
  cbKeepOpen_->setObjectName(QStringLiteral("cbKeepWindowOpenF8"));
  boxes->addWidget(cbTables_, 0, 0);
  boxes->addWidget(cbViews_, 0, 1);
  boxes->addWidget(cbProcedures_, 0, 2);
  boxes->addWidget(cbTriggers_, 1, 0);
  boxes->addWidget(cbFunctions_, 1, 1);
  // The two-column spans keep the wider captions from squeezing the third column.
  boxes->addWidget(cbSubstring_, 2, 0, 1, 2);
  boxes->addWidget(cbSearchText_, 2, 2);
  boxes->addWidget(cbKeepOpen_, 3, 0, 1, 2);
  ol->addLayout(boxes);
  lvObjects_ = MakeList(objects, QStringLiteral("lvDatabaseObjects"), {tr("Name"), tr("Type")});
  lvObjects_->setContextMenuPolicy(Qt::CustomContextMenu);
  ol->addWidget(lvObjects_, 1);
  auto* chosenRow = new QHBoxLayout;
  edSelected_ = new QLineEdit(objects);
  edSelected_->setObjectName(QStringLiteral("edSelectedObjectF8"));
  edSelected_->setReadOnly(true);
  auto* bSelect = new QPushButton(tr("Select"), objects);
  bSelect->setObjectName(QStringLiteral("bSelectF8"));
  chosenRow->addWidget(edSelected_);
  chosenRow->addWidget(bSelect);
  ol->addLayout(chosenRow);

  // The Fields and Text pages.
  pages_ = new QTabWidget(split);
  pages_->setObjectName(QStringLiteral("pcObjectDetailsF8"));
  auto* fieldsPage = new QWidget(pages_);
  auto* fl = new QVBoxLayout(fieldsPage);
  fl->setContentsMargins(4, 4, 4, 4);
  edFieldFilter_ = new QLineEdit(fieldsPage);
  edFieldFilter_->setObjectName(QStringLiteral("edFieldFilterF8"));
  edFieldFilter_->setPlaceholderText(tr("Field filter"));
  fl->addWidget(edFieldFilter_);
  lvFields_ = MakeList(fieldsPage, QStringLiteral("lvFieldsF8"), {tr("Field"), tr("Type")});
  // Extended selection lets the copy and skeleton actions work on several fields at once.
  lvFields_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  fl->addWidget(lvFields_, 1);
  auto* fieldButtons = new QHBoxLayout;
  auto* bRetrieve = new QPushButton(tr("Retrieve Fields"), fieldsPage);
  bRetrieve->setObjectName(QStringLiteral("bRetrieveFieldsF8"));
  auto* bCopy = new QToolButton(fieldsPage);
  bCopy->setObjectName(QStringLiteral("bCopyFieldsF8"));
  bCopy->setText(tr("Copy fields"));
  bCopy->setPopupMode(QToolButton::MenuButtonPopup);
  auto* copyMenu = new QMenu(bCopy);
  copyMenu->addAction(tr("Copy field names"), this, [this] { CopyFields(TCopyFieldsForm::Names); });
  copyMenu->addAction(tr("Copy fields names and types"), this, [this] { CopyFields(TCopyFieldsForm::NamesAndTypes); });
  // Statement skeletons of the selected fields (all when none is selected).
  copyMenu->addSeparator();
  // In each pair, the first flag selects update (rather than insert) and the second selects a
  // stored procedure (rather than a plain statement).
  const std::pair<QString, std::pair<bool, bool>> skeletons[] = {{tr("Generate insert statement"), {false, false}},
                                                                 {tr("Generate insert s.p."), {false, true}},
                                                                 {tr("Generate update statement"), {true, false}},
                                                                 {tr("Generate update s.p."), {true, true}}};
  for (const auto& [text, kind] : skeletons) {
    // Plain copies: clang 14 cannot capture a structured binding.
    const bool update = kind.first;
    const bool procedure = kind.second;
    copyMenu->addAction(text, this, [this, update, procedure] { CopySkeleton(update, procedure); });
  }
  bCopy->setMenu(copyMenu);
  cbAppendInEditor_ = new QCheckBox(tr("Append in editor"), fieldsPage);
  cbAppendInEditor_->setObjectName(QStringLiteral("cbAppendInEditorF8"));
  fieldButtons->addWidget(bRetrieve);
  fieldButtons->addWidget(bCopy);
  fieldButtons->addWidget(cbAppendInEditor_);
  fieldButtons->addStretch();
  fl->addLayout(fieldButtons);
  pages_->addTab(fieldsPage, tr("Fields"));
  preview_ = new TSqlEditor(pages_);
  preview_->setObjectName(QStringLiteral("SynEditObjectTextF8"));
  preview_->SetReadOnlyLook(true);
  pages_->addTab(preview_, tr("Text"));

  split->addWidget(objects);
  split->addWidget(pages_);
  // With the narrow width of 705, the objects side gets 406 and the pages get 299.
  split->setSizes({406, kNarrowWidth - 406});
  Body()->addWidget(split, 1);

  // Each filter change restarts the timer, so the list refills 600 ms after the last keystroke or
  // toggle. After the refill the first row becomes current if none is.
  lateFilter_ = new QTimer(this);
  lateFilter_->setObjectName(QStringLiteral("TimerLateFilterF8"));
  lateFilter_->setSingleShot(true);
  lateFilter_->setInterval(600);
  connect(lateFilter_, &QTimer::timeout, this, [this] {
    ShowObjectsInF8();
    if (lvObjects_->topLevelItemCount() > 0 && !lvObjects_->currentItem())
      lvObjects_->setCurrentItem(lvObjects_->topLevelItem(0));
  });
  connect(edFilter_, &QLineEdit::textChanged, this, &TObjectsF8Panel::RestartLateFilter);
  // "Search Text" is also made through box, so toggling it both resizes the panel and restarts the
  // delayed filter.
  connect(cbSearchText_, &QCheckBox::toggled, this, &TObjectsF8Panel::SetSearchTextWidth);
  // ShowObjectsInF8 blocks this signal while refilling and calls ShowSelected itself; later row
  // changes come through here.
  connect(lvObjects_, &QTreeWidget::currentItemChanged, this, &TObjectsF8Panel::ShowSelected);
  connect(lvObjects_, &QTreeWidget::itemDoubleClicked, this, &TObjectsF8Panel::ChooseObject);
  connect(bSelect, &QPushButton::clicked, this, &TObjectsF8Panel::ChooseObject);
  connect(bRefresh_, &QPushButton::clicked, this, &TObjectsF8Panel::RefreshRequested);
  // The field filter applies at once. ShowSelected reloads the preview only when the object
  // changes, so typing here only refills the fields.
  connect(edFieldFilter_, &QLineEdit::textChanged, this, [this] { ShowSelected(); });
  connect(lvFields_, &QTreeWidget::itemDoubleClicked, this, &TObjectsF8Panel::ChooseField);
  connect(bCopy, &QToolButton::clicked, this, [this] { CopyFields(TCopyFieldsForm::Names); });
  connect(bRetrieve, &QPushButton::clicked, this, [this] {
    // Fields are shown again only when an object is shown and RetrieveFields returns true.
    if (!shownObject_.empty() && browser_.RetrieveFields(shownObject_)) ShowFields(shownObject_);
  });
  connect(lvObjects_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    const QString name = SelectedName();
    // The name is captured when the menu opens; with no current row, both entries are disabled.
    menu.addAction(tr("Edit"), this, [this, name] { emit EditRequested(name); })->setEnabled(!name.isEmpty());
    menu.addAction(tr("Copy"), this, [this, name] { emit CopyText(name, false); })->setEnabled(!name.isEmpty());
    menu.exec(lvObjects_->viewport()->mapToGlobal(at));
  });
  // Closing the panel reports the receive target that was in force.
  connect(this, &TFloatingPanel::Closed, this, [this] { emit Hidden(receiveTargetF8); });
  edFilter_->installEventFilter(this);
  lvObjects_->installEventFilter(this);
  edFieldFilter_->installEventFilter(this);
  lvFields_->installEventFilter(this);
}

// Matches on the visible, translated caption; returns null for any caption that is not one of the
// five type boxes.
QCheckBox* TObjectsF8Panel::TypeBox(const QString& caption) const {
  for (QCheckBox* b : {cbTables_, cbViews_, cbProcedures_, cbTriggers_, cbFunctions_})
    if (b->text() == caption) return b;
  return nullptr;
}

// The target presets the type boxes. rtEditObject2 turns tables off and views, procedures and
// triggers on, leaving functions as they were. rtEditTable4 shows tables only. Any other target
// keeps the previous boxes. Substring search is always turned back on.
void TObjectsF8Panel::Open(const QString& filter, TReceiveTargetF8 target) {
  receiveTargetF8 = target;
  if (target == TReceiveTargetF8::rtEditObject2) {
    cbTables_->setChecked(false);
    cbViews_->setChecked(true);
    cbProcedures_->setChecked(true);
    cbTriggers_->setChecked(true);
  } else if (target == TReceiveTargetF8::rtEditTable4) {
    cbTables_->setChecked(true);
    for (QCheckBox* b : {cbViews_, cbProcedures_, cbTriggers_, cbFunctions_}) b->setChecked(false);
  }
  cbSubstring_->setChecked(true);
  edFilter_->setText(filter);
  // setText and the setChecked calls above have started the delay timer. Stopping it here avoids a
  // second refill after the immediate one below.
  lateFilter_->stop();
  // The width is settled before ShowCentred, so the panel is centred at its final size.
  SetSearchTextWidth();
  ShowCentred();
  edFilter_->setFocus();
  edFilter_->selectAll();
  ShowObjectsInF8();
  if (lvObjects_->topLevelItemCount() > 0 && !lvObjects_->currentItem())
    lvObjects_->setCurrentItem(lvObjects_->topLevelItem(0));
}

void TObjectsF8Panel::RestartLateFilter() { lateFilter_->start(); }

// The wanted width is capped at the parent's width minus 16, but never below 400. For example, a
// parent 900 wide with Search Text gives min(1100, 884) = 884, and a parent 300 wide gives
// min(705, 400) = 400. Without a parent, the wanted width is used.
void TObjectsF8Panel::SetSearchTextWidth() {
  const int wanted = cbSearchText_->isChecked() ? kWideWidth : kNarrowWidth;
  const int room = parentWidget() ? parentWidget()->width() - 16 : wanted;
  resize(std::min(wanted, std::max(room, 400)), height());
  if (isVisible()) ShowCentred();
}

// Refills the list while keeping the current object if it survives the filter. Signals are blocked
// so clearing and refilling do not call ShowSelected for every change. The fields are cleared as
// well.
void TObjectsF8Panel::ShowObjectsInF8() {
  const QString keep = SelectedName();
  TObjectFilter f;
  f.Text = S(edFilter_->text());
  f.Tables = cbTables_->isChecked();
  f.Views = cbViews_->isChecked();
  f.Procedures = cbProcedures_->isChecked();
  f.Triggers = cbTriggers_->isChecked();
  f.Functions = cbFunctions_->isChecked();
  f.SearchText = cbSearchText_->isChecked();
  const auto rows = FilterObjects(browser_.Cache(), f, [this](const std::string& n) { return browser_.ObjectText(n); });
  const QSignalBlocker block(lvObjects_);
  lvFields_->clear();
  fields_.clear();
  lvObjects_->clear();
  QList<QTreeWidgetItem*> items;
  for (const auto& r : rows) {
    auto* item = new QTreeWidgetItem({Q(r.Name), Q(r.Type)});
    item->setIcon(0, TypeIcon(r.Image));
    items << item;
  }
  lvObjects_->addTopLevelItems(items);
  // A row is current afterwards only if SelectName finds the kept name; otherwise ShowSelected
  // below clears the details.
  lvObjects_->setCurrentItem(nullptr);
  if (!keep.isEmpty()) SelectName(keep);
  ShowSelected();
}

QString TObjectsF8Panel::SelectedName() const {
  QTreeWidgetItem* item = lvObjects_->currentItem();
  return item ? item->text(0) : QString();
}

void TObjectsF8Panel::SelectName(const QString& name) {
  for (int i = 0; i < lvObjects_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvObjects_->topLevelItem(i);
    // Matching ignores case, so "orders" finds "ORDERS".
    if (item->text(0).compare(name, Qt::CaseInsensitive) == 0) {
      lvObjects_->setCurrentItem(item);
      lvObjects_->scrollToItem(item);
      return;
    }
  }
}

// With no current row, the name box, preview, fields and shownObject_ are all cleared. The preview
// text is reloaded only when the object name changes. Type "T" switches to the Fields page, "V"
// leaves the page as it is, and any other type shows the Text page.
void TObjectsF8Panel::ShowSelected() {
  QTreeWidgetItem* item = lvObjects_->currentItem();
  if (!item) {
    edSelected_->clear();
    preview_->SetTextUtf8({});
    lvFields_->clear();
    fields_.clear();
    shownObject_.clear();
    return;
  }
  const std::string name = S(item->text(0));
  const std::string type = S(item->text(1));
  edSelected_->setText(item->text(0));
  if (name != shownObject_) preview_->SetTextUtf8(browser_.ObjectText(name));
  shownObject_ = name;
  if (type == "T") pages_->setCurrentIndex(0);
  else if (type != "V") pages_->setCurrentIndex(1);
  ShowFields(name);
}

void TObjectsF8Panel::ShowFields(const std::string& object) {
  // Fields missing from the cache arrive in the background; the cache's
  // change shows them.
  browser_.FetchFieldsIfMissing(object);
  // The current field is kept by its exact name across the refill.
  const QString keep = lvFields_->currentItem() ? lvFields_->currentItem()->text(0) : QString();
  // fields_ and the rows of lvFields_ stay in the same order, and ChosenFieldRows relies on that
  // to map row indices back to entries.
  fields_ = FieldRows(browser_.Cache(), object, S(edFieldFilter_->text()));
  lvFields_->clear();
  for (const auto& f : fields_) {
    auto* item = new QTreeWidgetItem(lvFields_, {Q(f.Name), Q(f.Type)});
    item->setIcon(0, f.Key ? TypeIcon(kKeyImage) : QIcon());
    if (!keep.isEmpty() && item->text(0) == keep) lvFields_->setCurrentItem(item);
  }
}

// Does nothing without a current row. With "Keep window open" the panel stays and is raised;
// otherwise it hides. The target is copied first and sent with the name after it has passed
// through Unbracket.
void TObjectsF8Panel::ChooseObject() {
  const QString name = SelectedName();
  if (name.isEmpty()) return;
  const TReceiveTargetF8 target = receiveTargetF8;
  if (cbKeepOpen_->isChecked()) {
    raise();
  } else {
    hide();
  }
  emit ObjectChosen(Q(Unbracket(S(name))), target);
}

// Always hides, whatever "Keep window open" says. It emits object and field joined by a dot, so
// "ORDERS" and "ID" give "ORDERS.ID".
void TObjectsF8Panel::ChooseField() {
  QTreeWidgetItem* field = lvFields_->currentItem();
  if (!field || shownObject_.empty()) return;
  const TReceiveTargetF8 target = receiveTargetF8;
  hide();
  emit FieldChosen(Q(shownObject_) + "." + field->text(0), target);
}

std::vector<TFieldRow> TObjectsF8Panel::ChosenFieldRows() const {
  std::vector<TFieldRow> rows;
  for (int i = 0; i < lvFields_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvFields_->topLevelItem(i);
    // Row i maps to fields_[i]; the size check skips any row without a matching entry.
    if (item->isSelected() && i < static_cast<int>(fields_.size())) rows.push_back(fields_[static_cast<size_t>(i)]);
  }
  // With no field selected, every shown field is used.
  if (rows.empty()) rows = fields_;
  return rows;
}

void TObjectsF8Panel::CopyFields(TCopyFieldsForm form) {
  emit CopyText(Q(CopyFieldsText(ChosenFieldRows(), form)), cbAppendInEditor_->isChecked());
}

void TObjectsF8Panel::CopySkeleton(bool update, bool procedure) {
  std::vector<TSkeletonField> fields;
  for (const TFieldRow& row : ChosenFieldRows()) fields.push_back({row.Name, row.Type, row.Key});
  // The object name is taken as the list shows it, without passing through Unbracket.
  const std::string object = S(SelectedName());
  const std::vector<std::string> lines =
      update ? UpdateSkeleton(object, fields, procedure) : InsertSkeleton(object, fields, procedure);
  // The skeleton lines are joined with CRLF.
  emit CopyText(Q(Join(lines, "\r\n")), cbAppendInEditor_->isChecked());
}

// Backspace removes the last character, and Ctrl+Backspace clears the box. Other Ctrl or Alt
// combinations are passed on. A filter character is appended, and the filter box's own textChanged
// handling then refills the list.
bool TObjectsF8Panel::EditFilterByKey(QLineEdit* filter, QKeyEvent* key) {
  if (key->key() == Qt::Key_Backspace) {
    if (key->modifiers() & Qt::ControlModifier) filter->clear();
    else filter->backspace();
    return true;
  }
  if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  if (IsFilterCharacter(key->text())) {
    filter->setText(filter->text() + key->text());
    return true;
  }
  return false;
}

bool TObjectsF8Panel::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses are handled here; every other event passes on.
  if (event->type() != QEvent::KeyPress) return TFloatingPanel::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  // Moves the current row by one and stops at both ends. With no current row the start is -1, so
  // Down lands on row 0 and Up (clamped from -2) also lands on row 0.
  auto step = [](QTreeWidget* list, int by) {
    const int count = list->topLevelItemCount();
    if (count == 0) return;
    const int at = list->currentItem() ? list->indexOfTopLevelItem(list->currentItem()) : -1;
    list->setCurrentItem(list->topLevelItem(std::clamp(at + by, 0, count - 1)));
  };
  if (watched == edFilter_) {
    // Enter cancels any pending delayed refill. The list is refilled at once, with its first row
    // made current, only when there is no current row; otherwise the current row is chosen as it
    // stands.
    if (enter) {
      lateFilter_->stop();
      if (!lvObjects_->currentItem()) {
        ShowObjectsInF8();
        if (lvObjects_->topLevelItemCount() > 0) lvObjects_->setCurrentItem(lvObjects_->topLevelItem(0));
      }
      ChooseObject();
      return true;
    }
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
      step(lvObjects_, key->key() == Qt::Key_Down ? 1 : -1);
      return true;
    }
  } else if (watched == lvObjects_) {
    if (enter) {
      ChooseObject();
      return true;
    }
    // Copy sends the current name with append set to false, even when no row is current.
    if (key->matches(QKeySequence::Copy)) {
      emit CopyText(SelectedName(), false);
      return true;
    }
    // Other typing in the objects list goes into the object filter, so narrowing the list does not
    // need a change of focus.
    return EditFilterByKey(edFilter_, key);
  } else if (watched == edFieldFilter_) {
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
      step(lvFields_, key->key() == Qt::Key_Down ? 1 : -1);
      return true;
    }
  } else if (watched == lvFields_) {
    if (enter) {
      ChooseField();
      return true;
    }
    // Typing in the fields list goes into the field filter in the same way.
    return EditFilterByKey(edFieldFilter_, key);
  }
  return TFloatingPanel::eventFilter(watched, event);
}

}  // namespace dorvan::ui
