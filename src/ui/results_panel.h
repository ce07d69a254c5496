// The result views under the editor: "DB View" (one grid tab per result
// set, with the write-back table and key and the Apply button when the
// result can be edited), "HTML View" (the gateway's answer), "List View",
// "SQL History" and "Chart" (the first result set drawn).
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "workspace/execution_result.h"
#include "workspace/result_edit_session.h"
#include "workspace/sql_history.h"

class QTabWidget;
class QTextBrowser;
class QTreeView;
class QLineEdit;
class QPushButton;
class QLabel;

namespace dorvan::ui {

class TResultGrid;
class THistoryView;
class TEditFieldPanel;
class TResultChartView;

class TResultsPanel : public QWidget {
  Q_OBJECT
 public:
  TResultsPanel(TSqlHistory& history, QWidget* parent);

  enum TTab { DbView = 0, HtmlView = 1, ListView = 2, SqlHistory = 3, ChartView = 4 };
  void ShowTab(TTab tab);
  QTabWidget* Tabs() const { return tabs_; }

  // Shows a result: the first set keeps `widths` when they fit.
  void ShowResult(const TExecutionResult& result, const std::vector<int>& widths);
  void Clear();
  // After a cancelled request: the grids' captions say that they hold the
  // previous result (until the next one).
  void MarkPrevious();
  // The grid of the first result set.
  TResultGrid* Grid() const { return grids_.empty() ? nullptr : grids_.front(); }
  int GridCount() const { return static_cast<int>(grids_.size()); }
  TResultGrid* GridAt(int i) const { return grids_[static_cast<size_t>(i)]; }
  // The HTML View, with the last answer in it.
  QTextBrowser* Html();
  THistoryView* History() const { return history_; }
  // The Chart view of the first result set.
  TResultChartView* Chart() const { return chart_; }

  // The write-back table and key ("Update Table", "Primary key").
  QString UpdateTable() const;
  QString PrimaryKey() const;
  void SetWriteBack(const QString& table, const QString& key);
  // The write-back of the first grid's result (the boxes are set into it).
  TResultEditSession& EditSession() { return editSession_; }
  // The count of unapplied edits of the first grid.
  void ShowChangeCount(int changes);
  // Drops the unapplied edits of the first grid.
  void DiscardEdits();
  TEditFieldPanel* EditField() const { return editField_; }

 signals:
  void ApplyRequested();
  void DiscardRequested();
  void WriteBackEdited();
  // The user left "Update Table:" (before WriteBackEdited).
  void UpdateTableLeft();
  void CellEdited();
  void EditFailed(const QString& message);

 private:
  TResultGrid* AddGrid(const QString& caption);
  // Puts the kept answer into the HTML View (laid out only when it is looked at).
  void FillHtmlView();

  QTabWidget* tabs_;
  QTabWidget* sets_;
  QWidget* editBar_;
  QLineEdit* updateTable_;
  QLineEdit* primaryKey_;
  QPushButton* apply_;
  QPushButton* discard_;
  TEditFieldPanel* editField_;
  QLabel* changes_;
  QTextBrowser* html_;
  // The answer the HTML View has yet to show: a large answer's HTML layout
  // costs far more than its grid, so it waits until the tab is opened.
  std::string pendingAnswer_;
  bool htmlPending_ = false;
  QTreeView* list_;
  THistoryView* history_;
  TResultChartView* chart_;
  std::vector<TResultGrid*> grids_;
  TResultEditSession editSession_;
};

}  // namespace dorvan::ui
