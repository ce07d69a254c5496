/*
 * A find-and-replace panel working on one TSqlEditor, the target. Search picks a start, which is
 * the top or end, the start of a selection, or the caret, and calls the editor's findFirst.
 * started_ records whether a search has run since the text, target, direction or caret option
 * changed. Because of it, only the first FindNext after such a change starts at an end when "From
 * the caret" is off. ReplaceOne replaces a selection only when it is exactly a match. ReplaceAll
 * walks the text by position inside one undo action. Both boxes keep a history, newest first,
 * through Remember.
 */
#include "ui/search_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/sql_editor.h"

namespace dorvan::ui {

namespace {

// Each box keeps at most this many texts; older ones drop off the bottom.
constexpr int kHistory = 20;

// NoInsert stops Enter from adding items, so only Remember orders the list.
QComboBox* TextBox(const QString& name, QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setMinimumContentsLength(28);
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  return box;
}

}  // namespace

TSearchPanel::TSearchPanel(QWidget* parent) : TFloatingPanel(tr("Find"), parent) {
  setObjectName(QStringLiteral("panelSearch"));
  // The panel's title label is found by its text, so ShowMode can retitle it "Replace".
  for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    if (label->text() == tr("Find")) caption_ = label;
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(6);
  search_ = TextBox(QStringLiteral("cbSearchText"), this);
  replace_ = TextBox(QStringLiteral("cbReplaceText"), this);
  auto* findButton = new QPushButton(tr("Find next"), this);
  findButton->setObjectName(QStringLiteral("bSearchNext"));
  findButton->setDefault(true);
  replaceOne_ = new QPushButton(tr("Replace"), this);
  replaceOne_->setObjectName(QStringLiteral("bReplace"));
  replaceAll_ = new QPushButton(tr("Replace all"), this);
  replaceAll_->setObjectName(QStringLiteral("bReplaceAll"));
  auto* replaceLabel = new QLabel(tr("Replace with:"), this);
  grid->addWidget(new QLabel(tr("Search for:"), this), 0, 0);
  grid->addWidget(search_, 0, 1);
  grid->addWidget(findButton, 0, 2);
  grid->addWidget(replaceLabel, 1, 0);
  grid->addWidget(replace_, 1, 1);
  auto* replaceButtons = new QWidget(this);
  auto* rb = new QHBoxLayout(replaceButtons);
  rb->setContentsMargins(0, 0, 0, 0);
  rb->addWidget(replaceOne_);
  rb->addWidget(replaceAll_);
  grid->addWidget(replaceButtons, 1, 2);
  Body()->addLayout(grid);
  // The replace line shows only in replace mode.
  replaceParts_ = {replaceLabel, replace_, replaceButtons};

  auto* options = new QGridLayout;
  case_ = new QCheckBox(tr("Case sensitive"), this);
  case_->setObjectName(QStringLiteral("cbSearchCase"));
  words_ = new QCheckBox(tr("Whole words only"), this);
  words_->setObjectName(QStringLiteral("cbSearchWholeWords"));
  regex_ = new QCheckBox(tr("Regular expression"), this);
  regex_->setObjectName(QStringLiteral("cbSearchRegex"));
  fromCaret_ = new QCheckBox(tr("From the caret"), this);
  fromCaret_->setObjectName(QStringLiteral("cbSearchFromCaret"));
  fromCaret_->setChecked(true);
  backwards_ = new QCheckBox(tr("Backwards"), this);
  backwards_->setObjectName(QStringLiteral("cbSearchBackwards"));
  options->addWidget(case_, 0, 0);
  options->addWidget(words_, 0, 1);
  options->addWidget(regex_, 0, 2);
  options->addWidget(fromCaret_, 1, 0);
  options->addWidget(backwards_, 1, 1);
  Body()->addLayout(options);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("lSearchStatus"));
  status_->setStyleSheet(QStringLiteral("color: #a33;"));
  Body()->addWidget(status_);

  connect(findButton, &QPushButton::clicked, this, [this] { FindNext(); });
  connect(replaceOne_, &QPushButton::clicked, this, [this] { ReplaceOne(); });
  connect(replaceAll_, &QPushButton::clicked, this, [this] { ReplaceAll(); });
  // Enter in the search box searches; Esc closes (the window's Esc does too).
  connect(search_->lineEdit(), &QLineEdit::returnPressed, this, [this] { FindNext(); });
  connect(replace_->lineEdit(), &QLineEdit::returnPressed, this, [this] { ReplaceOne(); });
  // New search text clears the old message, and the next FindNext starts afresh.
  connect(search_, &QComboBox::editTextChanged, this, [this] {
    status_->clear();
    started_ = false;
  });
  // Changing where or which way to search starts afresh too.
  for (QCheckBox* box : {fromCaret_, backwards_}) connect(box, &QCheckBox::toggled, this, [this] { started_ = false; });
  // Closing the panel returns the keyboard focus to the editor.
  connect(this, &TFloatingPanel::Closed, this, [this] {
    if (target_) target_->setFocus();
  });
}

// The same editor keeps the search going; a different one starts afresh.
void TSearchPanel::SetTarget(TSqlEditor* editor) {
  if (editor == target_) return;
  target_ = editor;
  started_ = false;
}

TSearchOptions TSearchPanel::Options() const {
  return {case_->isChecked(), words_->isChecked(), regex_->isChecked(), fromCaret_->isChecked(),
          backwards_->isChecked()};
}

void TSearchPanel::SetOptions(const TSearchOptions& o) {
  case_->setChecked(o.MatchCase);
  words_->setChecked(o.WholeWords);
  regex_->setChecked(o.RegularExpression);
  fromCaret_->setChecked(o.FromCaret);
  backwards_->setChecked(o.Backwards);
}

// Shows the panel for finding or replacing. A single-line selection seeds the search text, while
// multi-line selections are ignored. The replace buttons are off for a read-only target and stay
// on when there is no target.
void TSearchPanel::ShowMode(bool replacing) {
  for (QWidget* w : replaceParts_) w->setVisible(replacing);
  if (caption_) caption_->setText(replacing ? tr("Replace") : tr("Find"));
  const bool readOnly = target_ && target_->isReadOnly();
  replaceOne_->setEnabled(!readOnly);
  replaceAll_->setEnabled(!readOnly);
  if (target_) {
    QString seed = target_->selectedText();
    if (!seed.isEmpty() && !seed.contains('\n')) search_->setEditText(seed);
  }
  status_->clear();
  started_ = false;
  if (QWidget* p = parentWidget()) {
    adjustSize();
    // Placed 24 px in from the parent's right edge and 72 px down.
    move(p->width() - width() - 24, 72);
  }
  show();
  raise();
  search_->setFocus();
  // Everything selected, so typing replaces the old text.
  search_->lineEdit()->selectAll();
}

void TSearchPanel::ShowSearch() { ShowMode(false); }
void TSearchPanel::ShowReplace() { ShowMode(true); }

// Moves the text to the top. [a, b, c] with text b becomes [b, a, c], and text already first
// changes nothing. The match is exact and case-sensitive, so "Foo" and "foo" are both kept.
void TSearchPanel::Remember(QComboBox* box) {
  const QString text = box->currentText();
  if (text.isEmpty()) return;
  const int at = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (at == 0) return;
  if (at > 0) box->removeItem(at);
  box->insertItem(0, text);
  while (box->count() > kHistory) box->removeItem(box->count() - 1);
  box->setCurrentIndex(0);
}

// Reports the miss in the status line, beeps, and passes the same text to OnNotFound when it is
// set.
void TSearchPanel::NotFound() {
  const QString text = tr("Search string '%1' not found").arg(search_->currentText());
  status_->setText(text);
  QApplication::beep();
  if (OnNotFound) OnNotFound(text);
}

// Returns false at once with no target or empty text; otherwise the text goes to the history
// first.
bool TSearchPanel::Search(bool backwards, bool fromStart) {
  if (!target_) return false;
  const QString expr = search_->currentText();
  if (expr.isEmpty()) return false;
  Remember(search_);
  status_->clear();
  const TSearchOptions o = Options();
  int line = 0, index = 0;
  if (fromStart) {
    // From the top, or from the end when going backwards.
    if (backwards) target_->lineIndexFromPosition(target_->length(), &line, &index);
  } else if (backwards && target_->hasSelectedText()) {
    // Backwards from a selection starts at its start, so the match just selected is not found
    // again. Otherwise the search starts from the caret.
    int lt, it;
    target_->getSelection(&line, &index, &lt, &it);
  } else {
    target_->getCursorPosition(&line, &index);
  }
  // It wraps only when not starting from an end, where there is nothing to wrap to. The direction
  // is forward unless backwards is set.
  const bool found = target_->findFirst(expr, o.RegularExpression, o.MatchCase, o.WholeWords, !fromStart, !backwards,
                                        line, index, true, false, o.RegularExpression);
  started_ = true;
  if (!found) NotFound();
  return found;
}

// The first search after a reset starts at the top, or at the end when backwards, unless "From the
// caret" is on. Later searches go on from the caret.
bool TSearchPanel::FindNext() {
  const TSearchOptions o = Options();
  return Search(o.Backwards, !started_ && !o.FromCaret);
}

// A true backwards reverses the box's direction: with Backwards checked it searches forwards. With
// no text or no target, the panel opens instead.
bool TSearchPanel::SearchAgain(bool backwards) {
  if (search_->currentText().isEmpty() || !target_) {
    ShowSearch();
    return false;
  }
  return Search(backwards != Options().Backwards, false);
}

// Whether the selection is exactly what a search from its start would find.
bool TSearchPanel::SelectionIsMatch() {
  if (!target_ || !target_->hasSelectedText()) return false;
  int lf, inf, lt, it;
  target_->getSelection(&lf, &inf, &lt, &it);
  const TSearchOptions o = Options();
  // A forward search from the selection's start, without wrapping, selects the first match there;
  // the match counts only if it covers exactly the old selection.
  if (!target_->findFirst(search_->currentText(), o.RegularExpression, o.MatchCase, o.WholeWords, false, true, lf, inf,
                          false, false, o.RegularExpression))
    return false;
  int a, b, c, d;
  target_->getSelection(&a, &b, &c, &d);
  if (a == lf && b == inf && c == lt && d == it) return true;
  // The search moved the selection, so the user's own selection is put back.
  target_->setSelection(lf, inf, lt, it);
  return false;
}

// A selection that is no match is not replaced; the call just finds the next match. So the first
// click selects and the second replaces.
bool TSearchPanel::ReplaceOne() {
  if (!target_ || target_->isReadOnly() || search_->currentText().isEmpty()) return false;
  Remember(replace_);
  if (SelectionIsMatch()) {
    // The findFirst just run by SelectionIsMatch set the match that this replaces.
    target_->replace(replace_->currentText());
    // Going backwards, the next match lies before the replaced text.
    if (Options().Backwards) {
      int lf, inf, lt, it;
      target_->getSelection(&lf, &inf, &lt, &it);
      target_->setCursorPosition(lf, inf);
    }
    // Set so that FindNext goes on from the caret rather than from the top.
    started_ = true;
  }
  return FindNext();
}

// Always runs forwards from the start of the text without wrapping, whatever the caret and
// direction options say. Every replacement is one undo step.
int TSearchPanel::ReplaceAll() {
  if (!target_ || target_->isReadOnly() || search_->currentText().isEmpty()) return 0;
  Remember(search_);
  Remember(replace_);
  status_->clear();
  const TSearchOptions o = Options();
  const QString expr = search_->currentText();
  const QString with = replace_->currentText();
  int count = 0;
  long pos = 0;
  target_->beginUndoAction();
  for (;;) {
    const long length = target_->length();
    if (pos > length) break;
    int line = 0, index = 0;
    target_->lineIndexFromPosition(static_cast<int>(pos), &line, &index);
    if (!target_->findFirst(expr, o.RegularExpression, o.MatchCase, o.WholeWords, false, true, line, index, false,
                            false, o.RegularExpression))
      break;
    // The match's bounds as Scintilla positions, used to spot an empty match.
    const auto start = static_cast<long>(target_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART));
    const auto end = static_cast<long>(target_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND));
    target_->replace(with);
    ++count;
    // Goes on after the inserted text, so replacing "a" with "aa" does not match its own result.
    pos = static_cast<long>(target_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND));
    // An empty match would be found again at the same place: step past it.
    if (start == end) {
      // An empty match at the end stops the loop; otherwise the search moves one whole character
      // on.
      if (pos >= target_->length()) break;
      pos = static_cast<long>(target_->SendScintilla(QsciScintillaBase::SCI_POSITIONAFTER, pos));
    }
  }
  target_->endUndoAction();
  started_ = true;
  // Reports a miss when nothing was replaced, else the count using tr's %n plural form.
  if (count == 0) NotFound();
  else status_->setText(tr("%n replaced", nullptr, count));
  return count;
}

}  // namespace dorvan::ui
