/*
 * Shows the SQL history held by a TSqlHistory in a three-column tree, with a filter box above it.
 * Refresh asks the history for the indexes that match the filter and adds one row per index,
 * newest on top. Each row keeps its index in its user data, and SelectedText reads that index back
 * to fetch the full statement. The Copy shortcut on the list, the copy button, the "To editor"
 * button and a double click all go through SelectedText, so they use the stored statement rather
 * than the one-line form.
 */
#include "ui/history_view.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/qt_text.h"

namespace dorvan::ui {

THistoryView::THistoryView(TSqlHistory& history, QWidget* parent) : QWidget(parent), history_(history) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* row = new QHBoxLayout;
  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("edHistoryFilter"));
  filter_->setPlaceholderText(tr("Search the history (words; -word leaves out)"));
  filter_->setClearButtonEnabled(true);
  auto* copy = new QPushButton(tr("Copy object text"), this);
  auto* put = new QPushButton(tr("To editor"), this);
  row->addWidget(filter_, 1);
  row->addWidget(copy);
  row->addWidget(put);
  layout->addLayout(row);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("lvSqlHistory"));
  list_->setHeaderLabels({tr("#"), tr("Statement"), tr("Time")});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAlternatingRowColors(true);
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  list_->setColumnWidth(0, 50);
  list_->setColumnWidth(2, 150);
  layout->addWidget(list_, 1);
  list_->installEventFilter(this);

  connect(filter_, &QLineEdit::textChanged, this, &THistoryView::Refresh);
  connect(copy, &QPushButton::clicked, this, &THistoryView::CopySelected);
  connect(put, &QPushButton::clicked, this, [this] {
    if (!SelectedText().isEmpty()) emit PutIntoEditor(SelectedText());
  });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (!SelectedText().isEmpty()) emit PutIntoEditor(SelectedText());
  });
}

void THistoryView::Refresh() {
  list_->clear();
  const auto& rows = history_.Rows();
  QList<QTreeWidgetItem*> items;
  for (size_t i : history_.Search(S(filter_->text()))) {
    const THistoryRow& r = rows[i];
    auto* item = new QTreeWidgetItem({QString::number(r.Number), Q(r.OneLine), Q(r.Time)});
    // The row stores its index into Rows() rather than the text, because the tree shows only the
    // one-line form.
    item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
    // The tooltip holds at most the first 2000 bytes of the statement.
    item->setToolTip(1, Q(r.Text.substr(0, 2000)));
    items.push_front(item);  // the newest first
  }
  list_->addTopLevelItems(items);
}

QString THistoryView::SelectedText() const {
  const QTreeWidgetItem* item = list_->currentItem();
  if (!item) return {};
  const auto i = static_cast<size_t>(item->data(0, Qt::UserRole).toULongLong());
  // An index past the end of Rows(), as when the history shrank after the last Refresh, gives
  // empty text instead of reading out of range.
  return i < history_.Rows().size() ? Q(history_.Rows()[i].Text) : QString();
}

void THistoryView::CopySelected() {
  const QString text = SelectedText();
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

bool THistoryView::eventFilter(QObject* watched, QEvent* event) {
  // The platform's copy shortcut on the list copies the full statement and is consumed here.
  if (watched == list_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    CopySelected();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace dorvan::ui
