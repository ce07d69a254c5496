/*
 * Builds the result area as tabs: one grid per result set under a write-back bar, an HTML view of
 * the answer, a list view sharing the first grid's model, the SQL history and a chart of the first
 * set. ShowResult matches the grid count to the sets, fills each grid, holds the answer back until
 * the HTML tab is shown, and attaches the first set to the edit session. Only the first grid takes
 * edits; its edits, the "Edit field" panel's writes and discards all refresh its model and redraw
 * the chart.
 */
#include "ui/results_panel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/edit_field_panel.h"
#include "ui/history_view.h"
#include "ui/qt_text.h"
#include "ui/result_chart_view.h"
#include "ui/result_grid.h"
#include "util/text.h"

namespace dorvan::ui {

namespace {

// The answer's tables with borders, its other lines as plain text.
QString AnswerAsHtml(const std::string& answer) {
  // Only bare "<table>" tags gain a border and spacing; the rest of the answer goes into the page
  // unchanged.
  std::string html = ReplaceAll(answer, "<table>", "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">");
  return QStringLiteral("<html><body style=\"font-family: monospace;\">") + Q(html) + QStringLiteral("</body></html>");
}

}  // namespace

TResultsPanel::TResultsPanel(TSqlHistory& history, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("pcResults"));
  tabs_->setDocumentMode(true);
  layout->addWidget(tabs_);

  // DB View: the write-back bar over the result set tabs.
  auto* dbView = new QWidget(tabs_);
  auto* dbLayout = new QVBoxLayout(dbView);
  dbLayout->setContentsMargins(0, 0, 0, 0);
  dbLayout->setSpacing(0);
  editBar_ = new QWidget(dbView);
  auto* eb = new QHBoxLayout(editBar_);
  eb->setContentsMargins(6, 3, 6, 3);
  updateTable_ = new QLineEdit(editBar_);
  updateTable_->setObjectName(QStringLiteral("edUpdateTable"));
  updateTable_->setMaximumWidth(220);
  primaryKey_ = new QLineEdit(editBar_);
  primaryKey_->setObjectName(QStringLiteral("edPrimaryKey"));
  primaryKey_->setMaximumWidth(220);
  primaryKey_->setPlaceholderText(tr("key columns, comma-separated"));
  changes_ = new QLabel(editBar_);
  changes_->setStyleSheet(QStringLiteral("color: #8a5a00;"));
  apply_ = new QPushButton(tr("Apply changes..."), editBar_);
  apply_->setObjectName(QStringLiteral("bApplyUpdates"));
  // Apply and Discard stay disabled until ShowChangeCount reports at least one change.
  apply_->setEnabled(false);
  discard_ = new QPushButton(tr("Discard"), editBar_);
  discard_->setObjectName(QStringLiteral("bDiscardChanges"));
  discard_->setEnabled(false);
  eb->addWidget(new QLabel(tr("Update Table:"), editBar_));
  eb->addWidget(updateTable_);
  eb->addSpacing(12);
  eb->addWidget(new QLabel(tr("Primary key:"), editBar_));
  eb->addWidget(primaryKey_);
  eb->addStretch();
  eb->addWidget(changes_);
  eb->addWidget(discard_);
  eb->addWidget(apply_);
  // Hidden until a result names a write-back table.
  editBar_->hide();
  dbLayout->addWidget(editBar_);
  sets_ = new QTabWidget(dbView);
  sets_->setObjectName(QStringLiteral("pcResultSets"));
  // With a single result set the tab bar hides, leaving just the grid.
  sets_->setTabBarAutoHide(true);
  sets_->setTabPosition(QTabWidget::South);
  sets_->setDocumentMode(true);
  dbLayout->addWidget(sets_, 1);
  tabs_->addTab(dbView, tr("DB View"));
  // The first grid must exist before the List View below, which shows its model; the grid's
  // lambdas read editField_ only when their signals fire, after editField_ is created further
  // down.
  AddGrid(tr("Result 1"));

  html_ = new QTextBrowser(tabs_);
  html_->setObjectName(QStringLiteral("htmlView"));
  html_->setOpenLinks(false);
  tabs_->addTab(html_, tr("HTML View"));
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    // The answer is laid out only when its tab is opened; FillHtmlView does nothing if that has
    // already happened.
    if (index == HtmlView) FillHtmlView();
  });

  list_ = new QTreeView(tabs_);
  list_->setObjectName(QStringLiteral("lvListView"));
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAlternatingRowColors(true);
  list_->setSortingEnabled(false);
  list_->setModel(grids_.front()->Model());
  tabs_->addTab(list_, tr("List View"));

  history_ = new THistoryView(history, tabs_);
  tabs_->addTab(history_, tr("SQL History"));

  chart_ = new TResultChartView(tabs_);
  chart_->setObjectName(QStringLiteral("chartResult"));
  tabs_->addTab(chart_, tr("Chart"));

  connect(apply_, &QPushButton::clicked, this, &TResultsPanel::ApplyRequested);
  connect(discard_, &QPushButton::clicked, this, &TResultsPanel::DiscardEdits);
  editField_ = new TEditFieldPanel(this);
  connect(editField_, &TEditFieldPanel::Written, this, [this] {
    // The panel wrote into the dataset behind the model's back, so the model is refreshed before
    // CellEdited goes out.
    grids_.front()->Model()->Refresh();
    emit CellEdited();
  });
  // The chart draws the first result's cells as they are now.
  connect(this, &TResultsPanel::CellEdited, chart_, &TResultChartView::DataChanged);
  connect(editField_, &TEditFieldPanel::WriteFailed, this, &TResultsPanel::EditFailed);
  connect(updateTable_, &QLineEdit::editingFinished, this, [this] {
    emit UpdateTableLeft();
    emit WriteBackEdited();
  });
  connect(primaryKey_, &QLineEdit::editingFinished, this, &TResultsPanel::WriteBackEdited);
  // The typed table and key decide what may be edited.
  connect(this, &TResultsPanel::WriteBackEdited, this, [this] { SetWriteBack(updateTable_->text(), primaryKey_->text()); });
}

TResultGrid* TResultsPanel::AddGrid(const QString& caption) {
  auto* grid = new TResultGrid(sets_);
  // The first grid keeps the name the grid gives itself; later grids are numbered from 2.
  if (!grids_.empty()) grid->setObjectName(QStringLiteral("gridExecSql%1").arg(grids_.size() + 1));
  sets_->addTab(grid, caption);
  grids_.push_back(grid);
  connect(grid->Model(), &TDataSetModel::Edited, this, &TResultsPanel::CellEdited);
  connect(grid->Model(), &TDataSetModel::EditFailed, this, &TResultsPanel::EditFailed);
  // The first grid's cells go into "Edit field" (the other sets are read-only).
  if (grids_.size() == 1) {
    auto load = [this, grid](const QModelIndex& index, bool show) {
      auto* model = grid->Model();
      // A click on a deleted row or on an empty grid loads nothing.
      if (!model->DataSet() || model->IsDeletedRow(index.row())) return;
      editField_->Load(model->DataSet(), model->DataRow(index.row()), index.column());
      if (show) editField_->ShowAndFocus();
    };
    connect(grid, &TResultGrid::EditFieldRequested, this, [load](const QModelIndex& i) { load(i, true); });
    connect(grid, &TResultGrid::CellClicked, this, [this, load](const QModelIndex& i) {
      // A click follows the current cell only while the panel is already open; it never opens the
      // panel.
      if (editField_->isVisible()) load(i, false);
    });
  }
  return grid;
}

QTextBrowser* TResultsPanel::Html() {
  FillHtmlView();
  return html_;
}

void TResultsPanel::FillHtmlView() {
  if (!htmlPending_) return;
  htmlPending_ = false;
  html_->setHtml(AnswerAsHtml(pendingAnswer_));
  pendingAnswer_.clear();
  // shrink_to_fit gives back the memory of a large answer once the answer is in the browser.
  pendingAnswer_.shrink_to_fit();
}

void TResultsPanel::ShowTab(TTab tab) { tabs_->setCurrentIndex(static_cast<int>(tab)); }

void TResultsPanel::ShowResult(const TExecutionResult& result, const std::vector<int>& widths) {
  // One grid per result set; the first grid stays (its model backs the List View).
  while (grids_.size() > std::max<size_t>(1, result.Sets.size())) {
    TResultGrid* g = grids_.back();
    grids_.pop_back();
    sets_->removeTab(sets_->indexOf(g));
    g->deleteLater();
  }
  while (grids_.size() < result.Sets.size()) AddGrid(tr("Result %1").arg(grids_.size() + 1));
  for (size_t i = 0; i < grids_.size(); ++i) {
    const bool has = i < result.Sets.size();
    const bool editable = i == 0 && !result.WriteBackTable.empty();
    // With no sets, the first grid gets no dataset and so an empty model; kept widths go only to
    // the first grid.
    grids_[i]->Show(has ? result.Sets[i].Data : nullptr, editable, i == 0 ? widths : std::vector<int>{});
    QString caption = tr("Result %1").arg(i + 1);
    // The caption carries the record count, e.g. "Result 2 (15)".
    if (has && result.Sets[i].Data) caption += QStringLiteral(" (%1)").arg(result.Sets[i].Data->RecordCount());
    // Tab i is grid i, because grids are added and removed only at the end.
    sets_->setTabText(static_cast<int>(i), caption);
  }
  sets_->setCurrentIndex(0);
  chart_->SetResult(result.Sets.empty() ? nullptr : result.Sets.front().Data);
  pendingAnswer_ = result.AnswerText;
  htmlPending_ = true;
  // If the HTML View is already showing, it is filled at once.
  if (tabs_->currentIndex() == HtmlView) FillHtmlView();
  editBar_->setVisible(!result.WriteBackTable.empty());
  const bool hasFirst = !result.Sets.empty() && result.Sets.front().Data && !result.WriteBackTable.empty();
  // The session is attached only when the first set has data and a write-back table; otherwise it
  // gets no dataset.
  editSession_.Attach(hasFirst ? result.Sets.front().Data : nullptr, result.WriteBackTable,
                      hasFirst ? result.Sets.front().Data->fMssqlPrimaryKey : std::string());
  // The session's editable columns replace the all-editable default that Show left in the model.
  grids_.front()->Model()->SetEditableColumns(editSession_.EditableColumns());
  ShowChangeCount(0);
}

void TResultsPanel::Clear() {
  TExecutionResult empty;
  // An empty result trims the panel to one empty grid and hides the bar; the answer it queued is
  // then dropped rather than laid out.
  ShowResult(empty, {});
  htmlPending_ = false;
  pendingAnswer_.clear();
  html_->clear();
  SetWriteBack({}, {});
}

void TResultsPanel::MarkPrevious() {
  const QString mark = tr(" - previous result");
  for (int i = 0; i < sets_->count(); ++i)
    if (!sets_->tabText(i).endsWith(mark)) sets_->setTabText(i, sets_->tabText(i) + mark);
}

QString TResultsPanel::UpdateTable() const { return updateTable_->text().trimmed(); }
QString TResultsPanel::PrimaryKey() const { return primaryKey_->text().trimmed(); }

void TResultsPanel::SetWriteBack(const QString& table, const QString& key) {
  updateTable_->setText(table);
  primaryKey_->setText(key);
  editBar_->setVisible(!table.isEmpty());
  // The boxes change the session only while it is attached to the dataset the first grid shows.
  if (editSession_.DataSet() == grids_.front()->Model()->DataSet()) {
    editSession_.SetUpdateTable(S(UpdateTable()), S(PrimaryKey()));
    grids_.front()->Model()->SetEditableColumns(editSession_.EditableColumns());
  }
}

void TResultsPanel::ShowChangeCount(int changes) {
  changes_->setText(changes > 0 ? tr("%1 unapplied change(s)").arg(changes) : QString());
  apply_->setEnabled(changes > 0);
  discard_->setEnabled(changes > 0);
}

void TResultsPanel::DiscardEdits() {
  editSession_.Discard();
  // Discarding brings back deleted rows and old values, so the model and the chart are refreshed.
  grids_.front()->Model()->Refresh();
  chart_->DataChanged();
  ShowChangeCount(0);
}

}  // namespace dorvan::ui
