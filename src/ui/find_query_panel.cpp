/*
 * Builds the Find Query floating panel: a search box above a result list that sits beside a
 * read-only SQL preview, all fed by the TEditorPages it is given. Each change of the search text
 * reruns the page search through Refresh. A change of the current result loads that page's text
 * into the preview. A double click, or Enter in the search box, emits OpenPage with the result's
 * name. An event filter on the search box and the preview hands list keys to the result list, and
 * turns F5 released in the preview into ExecuteText with the selected text.
 */
#include "ui/find_query_panel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>
#include <QVBoxLayout>

#include "ui/list_keys.h"
#include "ui/qt_text.h"
#include "ui/sql_editor.h"
#include "util/text.h"

namespace dorvan::ui {

TFindQueryPanel::TFindQueryPanel(TEditorPages& pages, QWidget* parent)
    : TFloatingPanel(tr("Find Query"), parent), pages_(pages) {
  setObjectName(QStringLiteral("panelEditorSearch"));
  auto* row = new QHBoxLayout;
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("edEditorSearch"));
  search_->setClearButtonEnabled(true);
  row->addWidget(new QLabel(tr("Search for:"), this));
  row->addWidget(search_, 1);
  Body()->addLayout(row);
  auto* split = new QSplitter(Qt::Horizontal, this);
  results_ = new QListWidget(split);
  results_->setObjectName(QStringLiteral("lbEditorResults"));
  preview_ = new TSqlEditor(split);
  preview_->setObjectName(QStringLiteral("SynEdit3"));
  preview_->setReadOnly(true);
  preview_->SetBackground(QColor(240, 240, 240));
  // The list gets one part of the splitter's width and the preview three.
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 3);
  Body()->addWidget(split, 1);
  resize(768, 486);

  // Every keystroke reruns the search, which is why Refresh keeps the current result when the new
  // search still finds it.
  connect(search_, &QLineEdit::textChanged, this, &TFindQueryPanel::Refresh);
  connect(results_, &QListWidget::currentTextChanged, this, [this](const QString& name) {
    // An empty name comes from a cleared list; it blanks the preview instead of asking for a page
    // with no name.
    preview_->SetTextUtf8(name.isEmpty() ? std::string() : pages_.PageText(S(name)));
  });
  connect(results_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    if (item) emit OpenPage(item->text());
  });
  search_->installEventFilter(this);
  preview_->installEventFilter(this);
}

void TFindQueryPanel::Open() {
  resize(768, 486);
  ShowCentred();
  Refresh();
  search_->setFocus();
  search_->selectAll();
}

void TFindQueryPanel::Refresh() {
  // The current name has to be read before clear(), which drops it. For example, with "orders"
  // current and still matched, it stays selected after the new search. Otherwise the first row is
  // chosen, or the preview is emptied when nothing matched.
  const QString keep = results_->currentItem() ? results_->currentItem()->text() : QString();
  results_->clear();
  for (const std::string& name : pages_.FindQuery(S(search_->text()))) results_->addItem(Q(name));
  const auto found = results_->findItems(keep, Qt::MatchExactly);
  if (!found.isEmpty()) results_->setCurrentItem(found.first());
  else if (results_->count() > 0) results_->setCurrentRow(0);
  else preview_->SetTextUtf8("");
}

bool TFindQueryPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // When ForwardListKey takes the key for the result list, the search box never sees it, so the
    // user moves through results while still typing.
    if (ForwardListKey(key, results_)) return true;
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (results_->currentItem()) emit OpenPage(results_->currentItem()->text());
        return true;
      default:
        break;
    }
  }
  // Only text selected in the preview runs. A blank selection emits nothing, but the F5 release is
  // still consumed.
  if (watched == preview_ && event->type() == QEvent::KeyRelease &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_F5) {
    const std::string text = S(preview_->selectedText());
    if (!IsBlankText(text)) emit ExecuteText(Q(text));
    return true;
  }
  return TFloatingPanel::eventFilter(watched, event);
}

}  // namespace dorvan::ui
