// Which text an execution sends, and the checks before it is sent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvan {

struct TTextRange {
  size_t Begin = 0, End = 0;  // byte offsets [Begin, End)
  bool Empty() const { return End <= Begin; }
};

// The statement around a caret (a byte offset): statements are separated by
// ";", GO lines and blank lines outside strings, names and comments. The
// range has no leading or trailing blanks; empty when the caret stands in
// no statement (on a blank line between two, or in an empty text). A caret
// just after a statement's end belongs to it.
TTextRange StatementAtCaret(std::string_view text, size_t caret);

// What runs: the selection; without one, the statement at the caret
// (`atCaret`, Ctrl+Enter) or the whole text (F5). A caret in no statement
// runs the whole text.
struct TExecutionChoice {
  std::string Text;
  TTextRange Range;  // where the text lies in the editor text
};
TExecutionChoice ChooseExecutionText(std::string_view text, TTextRange selection, size_t caret, bool atCaret);

inline constexpr size_t kMaxStatementChars = 10000;
inline constexpr size_t kHistoryBelowChars = 1000;

// The checks of an execution before anything is sent.
struct TExecutionCheck {
  bool AddToHistory = false;  // shorter than 1000 characters
  std::string Refusal;        // "Sql statement is too large"; nothing is sent
  bool Blank = false;         // nothing to send; the workspace stays ready
  std::string Text;           // trimmed, what is sent
};
TExecutionCheck CheckExecutionText(const std::string& text);

// "ExecSql: " + the first 100 characters of the text, trimmed.
std::string ExecutionTaskText(std::string_view text);

// The text with "--" put before (or taken from) each of its lines: taken
// when every non-blank line begins with "--" after its indentation.
std::string ToggleLineComments(std::string_view lines);

}  // namespace dorvan
