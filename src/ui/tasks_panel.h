// "Active Tasks": the task list's rows (id, task, group) with a Cancel
// button; a Ctrl+double click on a row cancels it too. Shows itself while
// the list has rows.
#pragma once

#include "ui/floating_panel.h"
#include "workspace/task_list.h"

class QTreeWidget;
class QPushButton;

namespace dorvan::ui {

class TTasksPanel : public TFloatingPanel {
  Q_OBJECT
 public:
  TTasksPanel(TTaskList& tasks, QWidget* parent);
  // Shows the rows again (after every change of the list).
  void Refresh();
  QTreeWidget* List() const { return list_; }
  // Cancels the selected row.
  void CancelSelected();

 signals:
  void VisibilityChanged();

 private:
  TTaskList& tasks_;
  QTreeWidget* list_;
  QPushButton* cancel_;
};

}  // namespace dorvan::ui
