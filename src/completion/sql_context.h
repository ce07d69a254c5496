// The analysis of the statement at the caret: the word being typed, string
// and comment state, the statement around the caret and its kind, the clause
// and subquery that hold the caret, the tables it names and their aliases.
//
// It works on the shared lexer's tokens, so strings, comments and bracketed
// names are cut exactly as everywhere else. The statement is rewritten as a
// normalised text of lower-case items separated by single blanks: a dotted
// name is one item with its brackets dropped and its blanks written "~";
// "order by" and "group by" are "order#by" and "group#by"; a "select" right
// after "(" is "inner_select"; the caret is the item "_caret_". The clause
// texts and the alias lines below are made of these items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "completion/schema_lookup.h"
#include "sql/lexer.h"

namespace dorvan::completion {

// The marker of the caret inside the normalised texts.
inline constexpr std::string_view kCaretMarker = "_caret_";

struct TTextSelection {
  size_t begin = 0, end = 0;  // byte offsets; empty when equal
};

// The items of a statement (normalised words) and where each came from:
// its bytes and the index of its last token.
struct TItemSpan {
  size_t begin = 0, end = 0, last = 0;
};
struct TStatementItems {
  std::vector<std::string> words;
  std::vector<TItemSpan> spans;
};

class TSqlContext {
 public:
  // ---- Results of the last run (texts are lower case) ----
  std::string WordAtCaret;  // the word at the caret: left part + right part
  std::string WordLeftOfCaret, WordRightOfCaret;
  std::string TypedText;  // the left part as typed (case and blanks kept)
  std::string PreviousChar, NextChar;  // one character (UTF-8) or empty
  bool InString = false;
  bool InComment = false;
  std::string LineLeftOfCaret, LineRightOfCaret;
  std::string StatementLeftOfCaret, StatementRightOfCaret;  // the statement left and right of the caret
  std::string CurrentStatement;
  int CaretDepth = 0;  // parenthesis depth of the caret in its statement
  std::string MarkedStatement;  // the statement with the caret marker
  std::string CaretQuery;       // the query that holds the caret, inner queries emptied
  std::string SelectClause, FromClause, WhereClause, GroupByClause, HavingClause, OrderByClause,
      SetClause, UpdateClause, DeleteClause;
  std::string PreviousToken;
  std::vector<std::string> TableAliases;  // "table -> alias", or "table" alone
  // "select", "insert", "update", "delete", "create table", "create", "alter",
  // "exec", "truncate", "drop", "declare", "set", "use"; "---" otherwise.
  std::string StatementKind;
  std::vector<std::string> ReferencedTables;  // sorted, distinct, lower case
  // Where the word at the caret stands in the text (byte offsets), for
  // replacing exactly it.
  size_t WordBegin = 0, WordEnd = 0;
  size_t Caret = 0;  // the caret as analysed (clamped to the text and to a character start)

  // Runs the whole analysis: the comment test, the word at the caret, the
  // statement, the referenced tables and the clauses. With a selection, the
  // tables and clauses come from the selected text instead.
  void ParseSql_All(std::string_view text, size_t caret, TTextSelection selection, const ISchemaLookup& schema);

  // The caret inside a line or block comment (after its opening "--" or "/*",
  // before a block comment's closing "*/").
  static bool IsEditorInSqlComment(std::string_view text, size_t caret);

  // The table of an alias line whose alias is `name` (no case); `name` when none.
  std::string GetTableFromAlias(std::string_view name) const;
  // The alias of table `name` (no case); `name` when it has none.
  std::string GetAliasFromTable(std::string_view name) const;

  bool IsSelectStatement() const { return StatementKind == "select"; }
  bool IsInsertStatement() const { return StatementKind == "insert"; }
  bool IsUpdateStatement() const { return StatementKind == "update"; }
  bool IsDeleteStatement() const { return StatementKind == "delete"; }
  bool IsCreateStatement() const { return StatementKind == "create"; }
  bool IsCreateTableStatement() const { return StatementKind == "create table"; }
  bool IsAlterStatement() const { return StatementKind == "alter"; }
  bool IsExecStatement() const { return StatementKind == "exec"; }
  bool IsTruncateStatement() const { return StatementKind == "truncate"; }
  bool IsDropStatement() const { return StatementKind == "drop"; }
  bool IsDeclareStatement() const { return StatementKind == "declare"; }
  bool IsSetStatement() const { return StatementKind == "set"; }
  bool IsUseStatement() const { return StatementKind == "use"; }
  bool IsUnknownStatement() const { return StatementKind.empty() || StatementKind == "---"; }

  bool IsCaretIn_Select() const;
  bool IsCaretIn_Delete() const;
  bool IsCaretIn_Update() const;
  bool IsCaretIn_From() const;
  bool IsCaretIn_Where() const;
  bool IsCaretIn_Having() const;
  bool IsCaretIn_OrderBy() const;
  bool IsCaretIn_Set() const;

  // The statement is known, a word is being typed, and it is the statement's
  // only word so far.
  bool IsFirstWordOfStatement() const;
  // The part of the statement that names objects is complete.
  bool IsPastObjectNames() const;

  // CaretQuery left of the caret without the word at the caret, trimmed,
  // without brackets.
  std::string LeftOfCaretWithoutWord() const;

 private:
  void Clear();
  void FindWordAtCaret(std::string_view text);
  void AnalyseStatement(std::string_view text, TTextSelection selection, const ISchemaLookup& schema);

  // The tokens of the last text, and that text: a keystroke lexes again
  // only from the line it changed.
  std::vector<sql::Token> tokens_;
  std::string tokensText_;

  // The last statement's items and name tokens, kept for the next
  // keystroke: only those after the edit are made again.
  struct TKeystrokeCache {
    size_t start = SIZE_MAX, end = 0;  // the statement's tokens [start, end)
    size_t unchangedTokens = 0;        // tokens unchanged since they were made
    TStatementItems items;
    struct TNameHash {
      using is_transparent = void;
      size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    // Distinct lower-case names and how often the statement has them.
    std::unordered_map<std::string, int, TNameHash, std::equal_to<>> nameCounts;
    // Token index and name (a key of nameCounts) of every name token.
    std::vector<std::pair<size_t, const std::string*>> names;
  };
  void KeepItems(std::string_view text, size_t start, size_t end);
  TKeystrokeCache cache_;
};

// A byte offset made a caret position: at most the text's size, and inside
// a UTF-8 character moved to that character's first byte.
size_t CaretPosition(std::string_view text, size_t offset);

// Helpers on texts of blank-separated items.
std::vector<std::string> SplitWords(std::string_view text);
// A byte that belongs to the word at the caret: letters, digits, "#", ".",
// "@", "[", "]", "_", "~", and every byte of a non-ASCII character.
bool IsWordByte(unsigned char c);

}  // namespace dorvan::completion
