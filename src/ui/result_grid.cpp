/*
 * Shows a result dataset in a table view that creates and owns its model, and builds its context
 * menu from actions: copy with headers, column fitting, row deletion, the "Edit field" request and
 * select all. Show gives the model a new dataset, hides a leading AutoRowId column, and then
 * either restores kept widths or sizes the columns with FitColumns. FitColumns measures the header
 * and up to 200 rows of each visible column. Copy and delete collect the selected indexes, falling
 * back to the current cell, and leave the work to the model.
 */
#include "ui/result_grid.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <array>
#include <vector>

#include "workspace/result_summary.h"

namespace dorvan::ui {

// The model is parented to the view, so it lives and dies with the grid.
TResultGrid::TResultGrid(QWidget* parent) : QTableView(parent), model_(new TDataSetModel(this)) {
  setModel(model_);
  setObjectName(QStringLiteral("gridExecSql"));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  setWordWrap(false);
  setAlternatingRowColors(true);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Fixed row heights: the view never measures rows it does not paint.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  verticalHeader()->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setSortIndicatorClearable(true);
  // With no column marked, the view starts with no sort shown and the rows in the dataset's own
  // order.
  horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  setSortingEnabled(true);

  setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* copy = new QAction(tr("Copy with headers"), this);
  copy->setShortcut(QKeySequence::Copy);
  // Widget shortcuts fire only while this grid has focus, so several grids on screen do not claim
  // the same keys.
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, this, &TResultGrid::CopySelection);
  addAction(copy);
  auto* fit = new QAction(tr("Resize columns to contents"), this);
  // A fit the user asks for caps each column at 800 pixels.
  connect(fit, &QAction::triggered, this, [this] { FitColumns(800); });
  addAction(fit);
  auto* remove = new QAction(tr("Delete row(s)"), this);
  remove->setObjectName(QStringLiteral("actDeleteRows"));
  remove->setShortcut(QKeySequence::Delete);
  remove->setShortcutContext(Qt::WidgetShortcut);
  connect(remove, &QAction::triggered, this, &TResultGrid::DeleteSelectedRows);
  addAction(remove);
  auto* editField = new QAction(tr("Edit field (F2)"), this);
  connect(editField, &QAction::triggered, this, [this] {
    if (currentIndex().isValid()) emit EditFieldRequested(currentIndex());
  });
  addAction(editField);
  connect(this, &QAbstractItemView::clicked, this, &TResultGrid::CellClicked);
  auto* all = new QAction(tr("Select all"), this);
  connect(all, &QAction::triggered, this, &QTableView::selectAll);
  addAction(all);
}

void TResultGrid::Show(std::shared_ptr<TDataSet> dataSet, bool editable, const std::vector<int>& widths) {
  // Cleared before the new dataset arrives, so the header shows no sort for a result that is in
  // the dataset's order.
  horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  model_->SetDataSet(std::move(dataSet), editable);
  // The gateway's row number column: the row header shows the same.
  for (int c = 0; c < model_->columnCount(); ++c) setColumnHidden(c, false);
  const auto& ds = model_->DataSet();
  // A result with a single column keeps that column visible, even when it is AutoRowId.
  if (ds && ds->FieldCount() > 1 && ds->FieldName(0) == "AutoRowId") setColumnHidden(0, true);
  // Kept widths apply only when their count matches the new column count, hidden columns included,
  // as ColumnWidths records them; otherwise the columns are sized afresh.
  if (!widths.empty() && static_cast<int>(widths.size()) == model_->columnCount()) {
    for (int c = 0; c < model_->columnCount(); ++c) setColumnWidth(c, widths[static_cast<size_t>(c)]);
  } else {
    FitColumns(kMaxInitialColumnWidth);
  }
  scrollToTop();
}

std::vector<int> TResultGrid::ColumnWidths() const {
  std::vector<int> widths;
  for (int c = 0; c < model_->columnCount(); ++c) widths.push_back(columnWidth(c));
  return widths;
}

void TResultGrid::FitColumns(int maxWidth) {
  QFont headerFont = horizontalHeader()->font();
  const QFontMetrics head(headerFont);
  // Only the first 200 rows in the view's current order are sampled, so wider values further down
  // can be cut off.
  const int rows = std::min(model_->rowCount(), 200);
  const int padding = 18;
  // Shaping a text is what costs. Printable ASCII is first given a bound: its
  // letters' own advances plus each neighbouring pair's widening (a pair
  // shaped once). A text whose bound is no wider than a text already shaped
  // cannot be the widest and is not shaped.
  const QFontMetricsF exact(font());
  std::array<qreal, 128> advance{};
  for (int ch = 32; ch < 127; ++ch) advance[static_cast<size_t>(ch)] = exact.horizontalAdvance(QChar(ch));
  // One slot per ordered pair of the 95 printable characters, -1 until measured; for example "AV"
  // uses slot (65-32)*95+(86-32) = 3189.
  std::vector<qreal> pairWidening(95 * 95, -1);
  auto bound = [&](const QString& text) -> qreal {
    qreal sum = 0;
    char16_t before = 0;
    for (const QChar ch : text) {
      const char16_t u = ch.unicode();
      // A character outside printable ASCII gives -1: that text has no bound and is always shaped,
      // unless the column has already reached maxWidth.
      if (u < 32 || u >= 127) return -1;
      sum += advance[u];
      if (before) {
        qreal& widening = pairWidening[static_cast<size_t>((before - 32) * 95 + (u - 32))];
        if (widening < 0) {
          const QChar pair[2] = {QChar(before), ch};
          // A pair's widening is never negative, so a kerned pair only ever adds to the bound.
          widening = std::max<qreal>(0, exact.horizontalAdvance(QString(pair, 2)) - advance[before] - advance[u]);
        }
        sum += widening;
      }
      before = u;
    }
    return sum;
  };
  std::vector<QString> texts;
  std::vector<qreal> bounds;
  for (int c = 0; c < model_->columnCount(); ++c) {
    if (isColumnHidden(c)) continue;
    // The header sets the starting width: its text in the header font plus the padding and 14 more
    // pixels, so a 60-pixel header gives 92.
    int w = head.horizontalAdvance(model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) + padding + 14;
    texts.clear();
    bounds.clear();
    size_t widest = 0;
    for (int r = 0; r < rows; ++r) {
      texts.push_back(model_->data(model_->index(r, c), Qt::DisplayRole).toString());
      bounds.push_back(bound(texts.back()));
      // Tracks the row with the largest bound; texts with no bound (-1) never win.
      if (bounds.back() > bounds[widest]) widest = bounds.size() - 1;
    }
    // The likely widest first, so that most others need no shaping.
    qreal widestShaped = -1;
    auto measure = [&](size_t i) {
      // Once the width has reached maxWidth, no further text can change the clamped result, so
      // shaping stops.
      if (w >= maxWidth) return;
      if (bounds[i] >= 0 && bounds[i] <= widestShaped) return;
      const qreal shaped = exact.horizontalAdvance(texts[i]);
      widestShaped = std::max(widestShaped, shaped);
      w = std::max(w, qRound(shaped) + padding);
    };
    if (!texts.empty()) measure(widest);
    for (size_t i = 0; i < texts.size(); ++i)
      if (i != widest) measure(i);
    // Every visible column ends between 40 and maxWidth pixels, even an empty one.
    setColumnWidth(c, std::clamp(w, 40, maxWidth));
  }
}

void TResultGrid::CopySelection() {
  QModelIndexList indexes = selectionModel()->selectedIndexes();
  // With nothing selected, only the current cell is copied.
  if (indexes.isEmpty() && currentIndex().isValid()) indexes << currentIndex();
  const QString text = model_->SelectionAsTsv(indexes);
  // An empty text leaves the clipboard as it was.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void TResultGrid::DeleteSelectedRows() {
  QList<int> rows;
  // Each selected cell adds its row, so rows repeat; the model removes the duplicates.
  for (const QModelIndex& i : selectionModel()->selectedIndexes()) rows << i.row();
  if (rows.isEmpty() && currentIndex().isValid()) rows << currentIndex().row();
  const QString failure = model_->DeleteRows(rows);
  // A refusal goes out through the model's EditFailed, just as a refused cell edit does.
  if (!failure.isEmpty()) emit model_->EditFailed(failure);
}

void TResultGrid::keyPressEvent(QKeyEvent* event) {
  // F2 is otherwise an EditKeyPressed trigger that opens the inline editor; outside an edit it
  // goes to the "Edit field" panel instead, and it is swallowed even when there is no current
  // cell.
  if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier && state() != EditingState) {
    if (currentIndex().isValid()) emit EditFieldRequested(currentIndex());
    event->accept();
    return;
  }
  // Copy is caught here as well, so the key always copies with headers rather than reaching the
  // base class's key handling.
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

}  // namespace dorvan::ui
