/*
 * Builds the Active Tasks floating panel over a task list: a three-column tree (id, task, group)
 * above a right-aligned Cancel button. Refresh rebuilds the rows from the list, keeps the selected
 * id selected, and shows the panel at the bottom right while tasks are in progress, hiding it
 * otherwise. Both cancel paths read the task id back from column 0's text, so that column must
 * keep holding the number.
 */
#include "ui/tasks_panel.h"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/qt_text.h"

namespace dorvan::ui {

TTasksPanel::TTasksPanel(TTaskList& tasks, QWidget* parent)
    : TFloatingPanel(tr("Active Tasks"), parent), tasks_(tasks) {
  setObjectName(QStringLiteral("panelTasks"));
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("lvTasks"));
  list_->setHeaderLabels({tr("Id"), tr("Task"), tr("Group")});
  list_->setRootIsDecorated(false);
  list_->setColumnWidth(0, 44);
  list_->setColumnWidth(2, 56);
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setUniformRowHeights(true);
  list_->setMinimumWidth(440);
  // The fixed height fits the header plus three rows (each the font height with 6 pixels of
  // padding) plus 4; further rows scroll.
  list_->setFixedHeight(list_->header()->sizeHint().height() + 3 * (list_->fontMetrics().height() + 6) + 4);
  cancel_ = new QPushButton(tr("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("bCancelTask"));
  Body()->addWidget(list_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(cancel_);
  Body()->addLayout(row);
  connect(cancel_, &QPushButton::clicked, this, &TTasksPanel::CancelSelected);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (item && (QApplication::keyboardModifiers() & Qt::ControlModifier)) tasks_.CancelTask(item->text(0).toInt());
  });
}

void TTasksPanel::CancelSelected() {
  QTreeWidgetItem* item = list_->currentItem();
  // With no current item and exactly one row, Cancel acts on that row.
  if (!item && list_->topLevelItemCount() == 1) item = list_->topLevelItem(0);
  if (item) tasks_.CancelTask(item->text(0).toInt());
}

void TTasksPanel::Refresh() {
  // The selection is kept across the clear by task id; 0 when nothing is selected.
  const int selectedId = list_->currentItem() ? list_->currentItem()->text(0).toInt() : 0;
  list_->clear();
  for (const TTask& t : tasks_.Tasks()) {
    QString text = Q(t.Text).simplified();  // one line per task
    auto* item = new QTreeWidgetItem(list_, {QString::number(t.Id), text, Q(t.GroupId)});
    item->setToolTip(1, Q(t.Text));
    if (t.Canceled) item->setForeground(1, QColor(130, 130, 130));
    if (t.Id == selectedId) list_->setCurrentItem(item);
  }
  const bool wasVisible = isVisible();
  if (tasks_.TasksInProgress() && !wasVisible) ShowAtBottomRight(8, 48);
  if (!tasks_.TasksInProgress()) hide();
  // VisibilityChanged fires only when this call changed whether the panel shows.
  if (wasVisible != isVisible()) emit VisibilityChanged();
}

}  // namespace dorvan::ui
