// "SQL History": the project's executed statements (number, statement on one
// line, time) with a search box; copying gives the statement exactly as it
// ran, and a double click puts it into the editor.
#pragma once

#include <QWidget>

#include "workspace/sql_history.h"

class QLineEdit;
class QTreeWidget;

namespace dorvan::ui {

class THistoryView : public QWidget {
  Q_OBJECT
 public:
  THistoryView(TSqlHistory& history, QWidget* parent);
  // Shows the rows again (after a statement was added or a project opened).
  void Refresh();
  // The exact text of the selected row; empty when none.
  QString SelectedText() const;
  void CopySelected();
  QTreeWidget* List() const { return list_; }

 signals:
  void PutIntoEditor(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TSqlHistory& history_;
  QLineEdit* filter_;
  QTreeWidget* list_;
};

}  // namespace dorvan::ui
