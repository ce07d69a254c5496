/*
 * Sets up a QScintilla editor for SQL: fixed-width fonts and colours on the SQL lexer, a
 * line-number margin, a background marker for an error line, and a text-colour indicator for
 * nested block comments. Text goes in and out as UTF-8 strings, and positions are exchanged as
 * byte offsets through Scintilla messages, so they line up with sql::Lexer token offsets. Every
 * textChanged re-runs MarkNestedComments. Key handling sends Ctrl+Enter to OnRunAtCaret and leaves
 * a set of Ctrl and Alt keys to the window.
 */
#include "ui/sql_editor.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>
#include <Qsci/qscilexersql.h>

#include <QFontDatabase>
#include <QKeyEvent>

#include "sql/lexer.h"
#include "ui/qt_text.h"

namespace dorvan::ui {

namespace {
// The editable background; SetBackground also compares against it to decide whether the caret line
// is highlighted.
const QColor kWhite(255, 255, 255);
const QColor kPaleBlue(238, 238, 255);
}  // namespace

TSqlEditor::TSqlEditor(QWidget* parent) : QsciScintilla(parent), lexer_(new QsciLexerSQL(this)) {
  setUtf8(true);
  setEolMode(QsciScintilla::EolUnix);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  lexer_->setDefaultFont(font);
  // Style -1 applies the font to every style; Keyword then gets a bold copy of it.
  lexer_->setFont(font, -1);
  QFont bold = font;
  bold.setBold(true);
  lexer_->setFont(bold, QsciLexerSQL::Keyword);
  lexer_->setColor(QColor(0, 0, 160), QsciLexerSQL::Keyword);
  lexer_->setColor(QColor(0, 128, 0), QsciLexerSQL::Comment);
  lexer_->setColor(QColor(0, 128, 0), QsciLexerSQL::CommentLine);
  lexer_->setColor(QColor(163, 21, 21), QsciLexerSQL::SingleQuotedString);
  lexer_->setColor(QColor(163, 21, 21), QsciLexerSQL::DoubleQuotedString);
  lexer_->setColor(QColor(9, 134, 88), QsciLexerSQL::Number);
  setLexer(lexer_);
  SetBackground(kWhite);

  setMarginType(0, QsciScintilla::NumberMargin);
  // The margin is as wide as a five-digit string, so line numbers up to 99999 fit.
  setMarginWidth(0, QStringLiteral("00000"));
  setMarginsForegroundColor(QColor(140, 140, 140));
  setMarginsBackgroundColor(QColor(245, 245, 245));
  setMarginWidth(1, 6);
  setBraceMatching(QsciScintilla::SloppyBraceMatch);
  setCaretLineVisible(true);
  setCaretLineBackgroundColor(QColor(246, 248, 255));
  setIndentationsUseTabs(false);
  setTabWidth(4);
  setAutoIndent(true);
  setWrapMode(QsciScintilla::WrapNone);

  // A marked line gets the pale red paper; MarkErrorLine keeps at most one line marked.
  errorMarker_ = markerDefine(QsciScintilla::Background, 1);
  setMarkerBackgroundColor(QColor(255, 215, 215), errorMarker_);

  nestedCommentIndicator_ = indicatorDefine(QsciScintilla::TextColorIndicator);
  setIndicatorForegroundColor(QColor(0, 128, 0), nestedCommentIndicator_);
  // Runs on each change, including the loads done by SetTextUtf8.
  connect(this, &QsciScintilla::textChanged, this, &TSqlEditor::MarkNestedComments);

  // Keys the window's actions use are not the editor's.
  const QKeyCombination freed[] = {Qt::CTRL | Qt::Key_L,     Qt::CTRL | Qt::SHIFT | Qt::Key_L, Qt::CTRL | Qt::Key_D,
                                   Qt::CTRL | Qt::Key_T,     Qt::CTRL | Qt::Key_Up,            Qt::CTRL | Qt::Key_Down,
                                   Qt::CTRL | Qt::Key_Slash, Qt::CTRL | Qt::Key_G,             Qt::CTRL | Qt::Key_F,
                                   Qt::CTRL | Qt::Key_R,     Qt::CTRL | Qt::Key_H,             Qt::CTRL | Qt::Key_E,
                                   Qt::CTRL | Qt::Key_P,     Qt::CTRL | Qt::Key_Delete,        Qt::CTRL | Qt::Key_Tab,
                                   Qt::CTRL | Qt::ALT | Qt::Key_Left, Qt::CTRL | Qt::ALT | Qt::Key_Right};
  // For each freed key, the standard command bound to it loses whichever of its two bindings
  // equals that key; its other binding stays. For example, Ctrl+L no longer triggers the editor's
  // own command and is left to the window's actions.
  for (const QKeyCombination combination : freed) {
    const int key = combination.toCombined();
    if (QsciCommand* cmd = standardCommands()->boundTo(key)) {
      if (cmd->key() == key) cmd->setKey(0);
      if (cmd->alternateKey() == key) cmd->setAlternateKey(0);
    }
  }
}

void TSqlEditor::MarkNestedComments() {
  // Clears the indicator over the whole text first, so a comment that no longer nests loses its
  // colour.
  const long length = SendScintilla(SCI_GETLENGTH);
  SendScintilla(SCI_SETINDICATORCURRENT, nestedCommentIndicator_);
  SendScintilla(SCI_INDICATORCLEARRANGE, 0L, length);
  const std::string text = TextUtf8();
  // Most texts hold at most one "/*": nothing can nest.
  const size_t first = text.find("/*");
  if (first == std::string::npos || text.find("/*", first + 2) == std::string::npos) return;
  sql::Lexer lx(text);
  for (sql::Token t; lx.Next(t);) {
    if (t.kind != sql::TokenKind::kBlockComment) continue;
    const std::string_view comment = sql::TokenText(text, t);
    if (comment.find("/*", 2) == std::string_view::npos) continue;
    SendScintilla(SCI_INDICATORFILLRANGE, static_cast<unsigned long>(t.begin), static_cast<long>(t.end - t.begin));
  }
}

void TSqlEditor::SetBackground(const QColor& color) {
  lexer_->setPaper(color, -1);
  lexer_->setDefaultPaper(color);
  // The caret line highlight is only shown on white, so it does not overlay the read-only blue or
  // any other paper.
  setCaretLineVisible(color == kWhite);
}

void TSqlEditor::SetReadOnlyLook(bool readOnly) {
  setReadOnly(readOnly);
  SetBackground(readOnly ? kPaleBlue : kWhite);
}

std::string TSqlEditor::TextUtf8() const { return S(text()); }

void TSqlEditor::SetTextUtf8(const std::string& t) {
  // Scintilla does not change a read-only document, so read-only is lifted for the load and then
  // restored.
  const bool wasReadOnly = isReadOnly();
  setReadOnly(false);
  setText(Q(t));
  setReadOnly(wasReadOnly);
  // Emptying the undo buffer keeps Undo from bringing back the previous text; the error marker
  // belonged to the old text, so it is cleared.
  SendScintilla(SCI_EMPTYUNDOBUFFER);
  MarkErrorLine(-1);
  emit TextReplaced();
}

TTextRange TSqlEditor::SelectionBytes() const {
  const auto a = static_cast<size_t>(SendScintilla(SCI_GETSELECTIONSTART));
  const auto b = static_cast<size_t>(SendScintilla(SCI_GETSELECTIONEND));
  return {a, b};
}

size_t TSqlEditor::CaretByte() const { return static_cast<size_t>(SendScintilla(SCI_GETCURRENTPOS)); }

void TSqlEditor::SelectBytes(size_t begin, size_t end) {
  SendScintilla(SCI_SETSEL, static_cast<unsigned long>(begin), static_cast<long>(end));
}

int TSqlEditor::LineOfByte(size_t offset) const {
  return static_cast<int>(SendScintilla(SCI_LINEFROMPOSITION, static_cast<unsigned long>(offset)));
}

void TSqlEditor::MarkErrorLine(int line) {
  markerDeleteAll(errorMarker_);
  if (line >= 0 && line < lines()) {
    markerAdd(line, errorMarker_);
    ensureLineVisible(line);
  }
}

void TSqlEditor::ToggleComment() {
  if (isReadOnly()) return;
  const TTextRange sel = SelectionBytes();
  const int lineFrom = LineOfByte(sel.Begin);
  int lineTo = LineOfByte(sel.End);
  const auto lineStart = [&](int l) { return static_cast<size_t>(SendScintilla(SCI_POSITIONFROMLINE, l)); };
  if (lineTo > lineFrom && lineStart(lineTo) == sel.End) --lineTo;
  const size_t a = lineStart(lineFrom);
  const auto b = static_cast<size_t>(SendScintilla(SCI_GETLINEENDPOSITION, lineTo));
  const std::string all = TextUtf8();
  // The text handed over runs from the start of the first line to the end of the last line,
  // without its final line break.
  const std::string replaced = ToggleLineComments(std::string_view(all).substr(a, b - a));
  // Grouped as one undo action, so a single Undo restores every line.
  beginUndoAction();
  SendScintilla(SCI_SETTARGETRANGE, static_cast<unsigned long>(a), static_cast<long>(b));
  SendScintilla(SCI_REPLACETARGET, static_cast<unsigned long>(replaced.size()), replaced.c_str());
  endUndoAction();
  // Selects the replaced lines so a second toggle acts on the same lines.
  SelectBytes(a, a + replaced.size());
}

void TSqlEditor::GoToLine(int line) {
  // Takes a 1-based line and clamps it to the existing lines: 0 or below goes to the first line,
  // and a number past the end goes to the last. max keeps the upper bound at least 0.
  const int l = std::clamp(line - 1, 0, std::max(lines() - 1, 0));
  setCursorPosition(l, 0);
  ensureLineVisible(l);
  setFocus();
}

int TSqlEditor::Zoom() const { return static_cast<int>(SendScintilla(SCI_GETZOOM)); }
// Keeps zoom within -8..20 whatever a saved setting holds.
void TSqlEditor::SetZoom(int zoom) { zoomTo(std::clamp(zoom, -8, 20)); }

void TSqlEditor::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Consumed even when OnRunAtCaret is not set, so Ctrl+Enter never inserts a line break.
  if (enter && (event->modifiers() & Qt::ControlModifier)) {
    if (OnRunAtCaret) OnRunAtCaret();
    event->accept();
    return;
  }
  // Shift+Enter and F1 have no editor function.
  if ((enter && (event->modifiers() & Qt::ShiftModifier)) || event->key() == Qt::Key_F1) {
    event->accept();
    return;
  }
  // Alt with a character belongs to the menus: a letter without a menu of
  // its own is not typed either (Alt+Shift+arrows still select columns).
  const Qt::KeyboardModifiers mods = event->modifiers();
  // Alt without Ctrl and with a printable character is ignored so the event travels up to the
  // menus. Alt+Shift+arrows carry no printable text, so they still reach Scintilla for column
  // selection.
  if ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier) && !event->text().isEmpty() &&
      event->text().at(0).isPrint()) {
    event->ignore();
    return;
  }
  QsciScintilla::keyPressEvent(event);
}

}  // namespace dorvan::ui
