/*
 * Builds the query editor panel: a page bar over a TSqlEditor, with TEditorPages holding the page
 * logic and calling back into the panel as its view. The list and the bar buttons call into
 * pages_, then TellPageShown emits PageChanged only when the current page name changed.
 * ShowPageList rebuilds the list as "number — title" items carrying the file name as data, with
 * filling_ keeping the activation handler quiet meanwhile. SetReadOnly picks the note's text from
 * the page's access state.
 */
#include "ui/editor_panel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/qt_text.h"
#include "ui/sql_editor.h"
#include "util/text.h"

namespace dorvan::ui {

namespace {

// A flat tool button for the page bar, framed only while hovered.
QToolButton* BarButton(const QString& text, const QString& tip, const QString& name, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolTip(tip);
  b->setObjectName(name);
  b->setAutoRaise(true);
  return b;
}

}  // namespace

TEditorPanel::TEditorPanel(INotifier& notifier, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  // The page bar.
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(4, 2, 4, 0);
  bar->setSpacing(2);
  auto* pageLabel = new QLabel(tr("Page:"), this);
  pageList_ = new QComboBox(this);
  pageList_->setObjectName(QStringLiteral("cbEditors"));
  pageList_->setEditable(false);
  pageList_->setMinimumContentsLength(40);
  pageList_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  prev_ = BarButton(QStringLiteral("\u25C0"), tr("Previous page (Alt+Left)"), QStringLiteral("bPrevPage"), this);
  next_ = BarButton(QStringLiteral("\u25B6"), tr("Next page (Alt+Right)"), QStringLiteral("bNextPage"), this);
  add_ = BarButton(tr("+ New page"), tr("New query page"), QStringLiteral("bAddEditorPage"), this);
  delete_ = BarButton(tr("Delete"), tr("Delete Query Page (Ctrl+Del)"), QStringLiteral("bDeleteEditorPage"), this);
  options_ = BarButton(tr("Pages"), tr("Page options"), QStringLiteral("bPageOptions"), this);
  // Any click opens the menu, since the button has no action of its own.
  options_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(options_);
  // These actions reach pages_, which exists by the time the menu can be opened.
  menu->addAction(tr("Arrange"), this, [this] { pages_->Arrange(); });
  menu->addAction(tr("Search") + QStringLiteral("\tCtrl+Shift+F"), this, [this] { emit FindQueryRequested(); });
  menu->addAction(tr("Delete"), this, [this] { pages_->DeletePage(pages_->CurrentFile()); });
  options_->setMenu(menu);
  readOnlyNote_ = new QLabel(tr("Read-only: this page is open in another Dorvan window"), this);
  readOnlyNote_->setStyleSheet(QStringLiteral("color: #3a4a8a; padding-left: 8px;"));
  readOnlyNote_->hide();
  bar->addWidget(pageLabel);
  bar->addWidget(pageList_, 1);
  bar->addWidget(prev_);
  bar->addWidget(next_);
  bar->addWidget(add_);
  bar->addWidget(delete_);
  bar->addWidget(options_);
  bar->addWidget(readOnlyNote_);
  bar->addStretch(0);
  layout->addLayout(bar);

  editor_ = new TSqlEditor(this);
  editor_->setObjectName(QStringLiteral("mainSynEdit"));
  layout->addWidget(editor_, 1);

  // Created after every widget, since the pages object is given the panel as its view.
  pages_ = std::make_unique<TEditorPages>(*this, notifier);

  connect(pageList_, &QComboBox::activated, this, [this](int index) {
    // Ignored while ShowPageList rebuilds the list.
    if (filling_) return;
    pages_->SelectIndex(index);
    TellPageShown();
    editor_->setFocus();
  });
  // The result of the page call is not used; the panel reports the page and refocuses the editor
  // either way.
  auto moved = [this](bool) {
    TellPageShown();
    editor_->setFocus();
  };
  connect(prev_, &QToolButton::clicked, this, [this, moved] { moved(pages_->PreviousPage()); });
  connect(next_, &QToolButton::clicked, this, [this, moved] { moved(pages_->NextPage()); });
  connect(add_, &QToolButton::clicked, this, [this, moved] { moved(pages_->AddPage()); });
  connect(delete_, &QToolButton::clicked, this, [this, moved] { moved(pages_->DeletePage(pages_->CurrentFile())); });
}

std::string TEditorPanel::Text() const { return editor_->TextUtf8(); }
void TEditorPanel::SetText(const std::string& text) { editor_->SetTextUtf8(text); }
bool TEditorPanel::Modified() const { return editor_->isModified(); }
void TEditorPanel::SetModified(bool modified) { editor_->setModified(modified); }

void TEditorPanel::SetReadOnly(bool readOnly) {
  editor_->SetReadOnlyLook(readOnly);
  readOnlyNote_->setVisible(readOnly && pages_ && pages_->Access() == TPageAccess::HeldElsewhere);
  // An unreadable page overrides the visibility set above with its own words; otherwise the text
  // is reset so a later held-elsewhere page shows the right note.
  if (pages_ && pages_->Access() == TPageAccess::Unreadable) {
    readOnlyNote_->setText(tr("Read-only: this page could not be read"));
    readOnlyNote_->setVisible(true);
  } else {
    readOnlyNote_->setText(tr("Read-only: this page is open in another Dorvan window"));
  }
}

void TEditorPanel::TellPageShown() {
  // Comparing names means repeated calls for the same page emit nothing.
  if (!pages_ || pages_->CurrentName() == toldPage_) return;
  toldPage_ = pages_->CurrentName();
  // No page shown (a project closing) is nothing to keep or follow.
  if (pages_->IsOpen() && !toldPage_.empty()) emit PageChanged();
}

void TEditorPanel::ShowPageList(const std::vector<std::string>& names, int selected) {
  // The list shows whenever the pages change, also when the menu or Find
  // Query switched them: told once the switch is done.
  QMetaObject::invokeMethod(this, &TEditorPanel::TellPageShown, Qt::QueuedConnection);
  // Set for the whole refill so the activated handler does nothing.
  filling_ = true;
  pageList_->clear();
  for (const std::string& name : names) {
    // The number and the first line of the page; the file name is the item's value.
    const int number = PageNumberOf(name);
    const std::string title = pages_ ? PageTitleOf(pages_->PageText(name)) : std::string();
    // A page numbered 3 whose first line is "select 1" shows as "3  —  select 1"; a name without a
    // number shows the name itself.
    const QString label = (number >= 0 ? QString::number(number) : Q(name)) + QStringLiteral("  \u2014  ") + Q(title);
    pageList_->addItem(label, Q(name));
    pageList_->setItemData(pageList_->count() - 1, Q(name), Qt::ToolTipRole);
  }
  // A selected index of -1 leaves the list with no current item.
  pageList_->setCurrentIndex(selected);
  filling_ = false;
  // With no open project every bar control is disabled.
  const bool open = pages_ && pages_->IsOpen();
  for (QWidget* w : {static_cast<QWidget*>(prev_), static_cast<QWidget*>(next_), static_cast<QWidget*>(add_),
                     static_cast<QWidget*>(delete_), static_cast<QWidget*>(options_), static_cast<QWidget*>(pageList_)})
    w->setEnabled(open);
}

void TEditorPanel::RefreshCurrentTitle() {
  const int i = pageList_->currentIndex();
  if (i < 0) return;
  // The first lines are enough to find the title, however long the page.
  std::string head;
  // Stops at the first non-blank line, and after 50 lines at most, so a long page is not read in
  // full.
  for (int line = 0; line < std::min(editor_->lines(), 50) && IsBlankText(head); ++line) head = S(editor_->text(line));
  const std::string name = S(pageList_->itemData(i).toString());
  const int number = PageNumberOf(name);
  const QString label =
      (number >= 0 ? QString::number(number) : Q(name)) + QStringLiteral("  \u2014  ") + Q(PageTitleOf(head));
  // Only a changed label is written back to the list.
  if (pageList_->itemText(i) != label) pageList_->setItemText(i, label);
}

void TEditorPanel::Alert(const std::string& text) { emit AlertRequested(Q(text)); }

void TEditorPanel::GoToLine() {
  bool ok = false;
  int line = 0, index = 0;
  editor_->getCursorPosition(&line, &index);
  // Proposes the current line, 1-based; the upper bound stays at least 1 even for an empty editor.
  const int target = QInputDialog::getInt(this, tr("Go to line"), tr("Line (1 - %1):").arg(editor_->lines()), line + 1,
                                          1, std::max(1, editor_->lines()), 1, &ok);
  if (ok) editor_->GoToLine(target);
}

}  // namespace dorvan::ui
