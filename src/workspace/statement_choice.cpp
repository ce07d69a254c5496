/*
 * Picks the text an execution sends and checks it before sending. StatementAtCaret tokenizes the
 * editor text and splits it into statements at ";", GO tokens and whitespace holding a blank line.
 * ChooseExecutionText uses the selection when it is valid, otherwise that statement, otherwise the
 * whole text. CheckExecutionText then decides refusal, history and trimming, and
 * ToggleLineComments works on lines independently.
 */
#include "workspace/statement_choice.h"

#include <vector>

#include "sql/lexer.h"
#include "util/text.h"
#include "workspace/sql_history.h"

namespace dorvan {

namespace {

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Two or more line ends in one run of blanks make a blank line.
bool HoldsBlankLine(std::string_view space) {
  int breaks = 0;
  for (size_t i = 0; i < space.size(); ++i) {
    // An LF or a lone CR counts as a break, and CRLF counts once: "\r\n\r\n" and "\n \n" both hold
    // a blank line.
    if (space[i] == '\n' || (space[i] == '\r' && (i + 1 >= space.size() || space[i + 1] != '\n'))) {
      if (++breaks >= 2) return true;
    }
  }
  return false;
}

// The UTF-8 prefix of at most n characters.
std::string_view FirstChars(std::string_view s, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Returns at the lead byte of character n+1: with n=2, "abc" yields "ab".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n) return s.substr(0, i);
  }
  return s;
}

}  // namespace

TTextRange StatementAtCaret(std::string_view text, size_t caret) {
  if (caret > text.size()) caret = text.size();
  const std::vector<sql::Token> tokens = sql::Tokenize(text);
  // Statements as ranges from their first to their last significant token
  // (comments belong to the statement they stand in or before).
  std::vector<TTextRange> statements;
  TTextRange current{0, 0};
  bool open = false;
  auto close = [&] {
    if (open) statements.push_back(current);
    open = false;
  };
  for (const sql::Token& t : tokens) {
    const std::string_view s = sql::TokenText(text, t);
    // GO tokens and blank lines close the open statement without becoming part of it.
    if (t.kind == sql::TokenKind::kGo || (t.kind == sql::TokenKind::kSpace && HoldsBlankLine(s))) {
      close();
      continue;
    }
    if (t.kind == sql::TokenKind::kSpace) continue;
    if (t.kind == sql::TokenKind::kOperator && s == ";") {
      // A ";" is included in the open statement's range; a lone ";" adds no statement.
      if (open) current.End = t.end;
      close();
      continue;
    }
    if (!open) {
      current = {t.begin, t.end};
      open = true;
    }
    current.End = t.end;
  }
  close();
  for (const TTextRange& r : statements) {
    // End is inclusive here. For "a;b" the ranges are [0,2) and [2,3), and caret 2 picks the
    // first, since it is checked first.
    if (caret >= r.Begin && caret <= r.End) {
      TTextRange out = r;
      while (out.End > out.Begin && IsBlankByte(text[out.End - 1])) --out.End;
      return out;
    }
  }
  return {};
}

TExecutionChoice ChooseExecutionText(std::string_view text, TTextRange selection, size_t caret, bool atCaret) {
  TExecutionChoice choice;
  // A selection reaching past the text's end is ignored.
  if (!selection.Empty() && selection.End <= text.size()) {
    choice.Range = selection;
  } else if (atCaret) {
    choice.Range = StatementAtCaret(text, caret);
  }
  // An empty range, whether from no statement or with atCaret off, means the whole text; for an
  // empty text that is {0,0}.
  if (choice.Range.Empty()) choice.Range = {0, text.size()};
  choice.Text = std::string(text.substr(choice.Range.Begin, choice.Range.End - choice.Range.Begin));
  return choice;
}

TExecutionCheck CheckExecutionText(const std::string& text) {
  TExecutionCheck check;
  const size_t chars = CharCount(text);
  // The history decision uses the untrimmed text and is cleared on refusal; exactly 10000
  // characters is still sent.
  check.AddToHistory = chars < kHistoryBelowChars && !IsBlankText(text);
  if (chars > kMaxStatementChars) {
    check.Refusal = "Sql statement is too large";
    check.AddToHistory = false;
    return check;
  }
  check.Text = Trim(text);
  check.Blank = check.Text.empty();
  return check;
}

std::string ExecutionTaskText(std::string_view text) { return "ExecSql: " + Trim(FirstChars(text, 100)); }

std::string ToggleLineComments(std::string_view lines) {
  // Lines are split on "\n" only, so a CR stays on its line. Whitespace-only lines neither decide
  // nor change.
  std::vector<std::string> parts = Split(lines, "\n");
  bool allCommented = true, anyText = false;
  for (const std::string& line : parts) {
    const std::string t = TrimLeft(line);
    if (Trim(t).empty()) continue;
    anyText = true;
    if (!StartsWith(t, "--")) allCommented = false;
  }
  if (!anyText) return std::string(lines);
  for (std::string& line : parts) {
    if (Trim(line).empty()) continue;
    const size_t indent = line.size() - TrimLeft(line).size();
    if (allCommented) {
      line.erase(indent, 2);
      // The "--" and one space after it are removed: "  -- x" becomes "  x".
      if (indent < line.size() && line[indent] == ' ') line.erase(indent, 1);
    } else {
      // With any uncommented line, every line gets "-- ", so an already commented line becomes "--
      // -- x".
      line.insert(indent, "-- ");
    }
  }
  return Join(parts, "\n");
}

}  // namespace dorvan
