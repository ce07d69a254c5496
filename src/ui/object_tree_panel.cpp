/*
 * Shows the cached objects as a tree of groups under a filter box, with a popup menu of actions
 * for one object. ShowObjectsInTreeView rebuilds the whole tree from the browser's cache through
 * BuildObjectTree, using the filter text and SearchText. Group rows carry kGroupRole, so
 * double-click, Enter and the popup skip them. PrepareMenu stores the clicked object's name in
 * menuNode_ and enables actions by object type. Each action's handler then emits a signal with
 * that stored name.
 */
#include "ui/object_tree_panel.h"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "object_browser/object_browser.h"
#include "object_browser/object_list.h"
#include "ui/list_keys.h"
#include "ui/qt_text.h"

namespace dorvan::ui {

namespace {
// Marks group caption rows. Object rows never set this role, so toBool() on them is false.
constexpr int kGroupRole = Qt::UserRole + 1;
}

TObjectTreePanel::TObjectTreePanel(TObjectBrowser& browser, QWidget* parent) : QWidget(parent), browser_(browser) {
  setObjectName(QStringLiteral("panelObjectTree"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("edFilterTreeView"));
  filter_->setPlaceholderText(tr("Filter objects"));
  auto* clear = new QToolButton(this);
  clear->setObjectName(QStringLiteral("bClearFilterTreeView"));
  clear->setText(QStringLiteral("\u2715"));
  clear->setToolTip(tr("Clear filter"));
  row->addWidget(filter_);
  row->addWidget(clear);
  layout->addLayout(row);
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("tvObjects"));
  tree_->setHeaderHidden(true);
  tree_->setUniformRowHeights(true);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(tree_, 1);

  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("pmTreeView"));
  // Actions go into actions_ in the order they are added, so their indices must follow the
  // TMenuItem enum. MenuAction and PrepareMenu index by that enum, so adding or reordering entries
  // means changing the enum too.
  auto add = [this](const QString& text, auto handler) {
    QAction* a = menu_->addAction(text, this, handler);
    actions_ << a;
  };
  // Each handler reads menuNode_ when it fires, and PrepareMenu set it just before the menu
  // opened.
  add(tr("Edit"), [this] { emit EditRequested(menuNode_); });
  add(tr("Edit in new query window"), [this] { emit EditInNewQueryRequested(menuNode_); });
  add(tr("Script object to clipboard"), [this] { emit ScriptToClipboardRequested(menuNode_); });
  add(tr("Select/Edit top 100"), [this] {
    // The open project's PhpGateway setting goes into the generated select. These entries are
    // enabled only for a cached object whose type OffersSelect accepts.
    emit ExecuteRequested(Q(SelectTopSql(S(menuNode_), 100, browser_.Project().PhpGateway)));
  });
  add(tr("Select/Edit top 1000"), [this] {
    emit ExecuteRequested(Q(SelectTopSql(S(menuNode_), 1000, browser_.Project().PhpGateway)));
  });
  add(tr("Select count(*)"), [this] { emit ExecuteRequested(Q(SelectCountSql(S(menuNode_)))); });
  add(tr("Diagram of this table and its neighbours"), [this] { emit DiagramRequested(menuNode_); });
  // Separators go before the select entries and before the diagram entry, splitting the menu into
  // three groups.
  menu_->insertSeparator(actions_[miSelectTop100]);
  menu_->insertSeparator(actions_[miDiagram]);

  // Every edit of the filter rebuilds the tree at once, without delay.
  connect(filter_, &QLineEdit::textChanged, this, [this] { ShowObjectsInTreeView(); });
  connect(clear, &QToolButton::clicked, filter_, &QLineEdit::clear);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (item && !item->data(0, kGroupRole).toBool()) emit EditRequested(item->text(0));
  });
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // itemAt may return null over empty space; the menu still opens, with every action disabled.
    PrepareMenu(tree_->itemAt(at))->exec(tree_->viewport()->mapToGlobal(at));
  });
  filter_->installEventFilter(this);
}

QAction* TObjectTreePanel::MenuAction(TMenuItem item) const { return actions_[item]; }

// Disables everything first, so a null row, a group row or a name not found in the cache leaves
// all actions disabled. Edit, new-query and script are enabled for any cached object, the select
// entries only where OffersSelect allows, and the diagram only for type "T".
QMenu* TObjectTreePanel::PrepareMenu(QTreeWidgetItem* node) {
  for (QAction* a : actions_) a->setEnabled(false);
  menuNode_ = node && !node->data(0, kGroupRole).toBool() ? node->text(0) : QString();
  if (menuNode_.isEmpty()) return menu_;
  const TDatabaseObject* o = browser_.Cache().FindObject(S(menuNode_));
  if (!o) return menu_;
  for (TMenuItem i : {miEdit, miEditInNewQuery, miScriptToClipboard}) actions_[i]->setEnabled(true);
  if (OffersSelect(o->ObjectType)) {
    for (TMenuItem i : {miSelectTop100, miSelectTop1000, miSelectCount}) actions_[i]->setEnabled(true);
  }
  actions_[miDiagram]->setEnabled(o->ObjectType == "T");
  return menu_;
}

void TObjectTreePanel::ShowObjectsInTreeView(bool forgetSelection) {
  // Remembers the current row's text so the refill can select the same row again; with
  // forgetSelection the refill starts from the first group.
  const QString keep = !forgetSelection && tree_->currentItem() ? tree_->currentItem()->text(0) : QString();
  // The text callback lets BuildObjectTree match against the objects' texts when SearchText is
  // set.
  const auto groups = BuildObjectTree(browser_.Cache(), S(filter_->text()), SearchText,
                                      [this](const std::string& n) { return browser_.ObjectText(n); });
  tree_->clear();
  QTreeWidgetItem* select = nullptr;
  for (const auto& g : groups) {
    auto* root = new QTreeWidgetItem(tree_, {Q(g.Caption)});
    root->setData(0, kGroupRole, true);
    QFont f = root->font(0);
    f.setBold(true);
    root->setFont(0, f);
    // A selected group caption stays selected after the refill.
    if (keep == root->text(0)) select = root;
    for (const auto& item : g.Items) {
      auto* node = new QTreeWidgetItem(root, {Q(item.Name)});
      // Only the first object with the kept name is selected, and only if no group matched it
      // before.
      if (!select && !keep.isEmpty() && node->text(0) == keep) select = node;
    }
    root->setExpanded(true);
  }
  // With no match, or nothing kept, the first group becomes current, so a non-empty tree always
  // has a current row.
  if (!select && tree_->topLevelItemCount() > 0) select = tree_->topLevelItem(0);
  if (select) {
    tree_->setCurrentItem(select);
    tree_->scrollToItem(select);
  }
}

bool TObjectTreePanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == filter_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // A key that ForwardListKey reports as handled is consumed here and does not reach the filter
    // box.
    if (ForwardListKey(key, tree_, true)) return true;
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Enter is consumed even on a group row or with no current row; only an object row emits
        // EditRequested.
        if (QTreeWidgetItem* item = tree_->currentItem(); item && !item->data(0, kGroupRole).toBool())
          emit EditRequested(item->text(0));
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace dorvan::ui
