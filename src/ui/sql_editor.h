// The SQL editor: QScintilla with the SQL lexer, line numbers, a pale blue
// read-only look, a marker for the line an error names, go to line,
// line comments and zoom. Positions are byte offsets into the UTF-8 text, as
// the core's lexer counts them.
#pragma once

#include <Qsci/qsciscintilla.h>

#include <functional>
#include <string>

#include "workspace/statement_choice.h"

class QsciLexerSQL;

namespace dorvan::ui {

class TSqlEditor : public QsciScintilla {
  Q_OBJECT
 public:
  explicit TSqlEditor(QWidget* parent = nullptr);

  std::string TextUtf8() const;
  void SetTextUtf8(const std::string& text);
  // Read-only pages show on pale blue (238, 238, 255); previews on light grey.
  void SetReadOnlyLook(bool readOnly);
  void SetBackground(const QColor& color);

  // Selection and caret as byte offsets.
  TTextRange SelectionBytes() const;
  size_t CaretByte() const;
  void SelectBytes(size_t begin, size_t end);
  // The line (0-based) of a byte offset.
  int LineOfByte(size_t offset) const;

  // The error marker on one line (0-based); -1 clears it.
  void MarkErrorLine(int line);
  // Toggles "--" on the lines of the selection (or the caret's line).
  void ToggleComment();
  void GoToLine(int line);  // 1-based
  int Zoom() const;
  void SetZoom(int zoom);

  // Ctrl+Enter: run the statement at the caret.
  std::function<void()> OnRunAtCaret;

  // The indicator that paints the rest of a nested block comment as a
  // comment (Scintilla's SQL lexer ends a comment at its first "*/").
  int NestedCommentIndicator() const { return nestedCommentIndicator_; }

 signals:
  // SetTextUtf8 put another text in (a page switch, a load).
  void TextReplaced();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // T-SQL nests block comments: every block comment holding another is
  // painted whole as a comment, as the gateway reads it.
  void MarkNestedComments();

  QsciLexerSQL* lexer_;
  int errorMarker_ = 0;
  int nestedCommentIndicator_ = 0;
};

}  // namespace dorvan::ui
