// The completion list: its rows for the analysed caret, the pre-selected
// row, the flags that tell when the list may show, and what accepting a row
// does to the editor's text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "completion/schema_lookup.h"
#include "completion/sql_context.h"

namespace dorvan::completion {

struct TCompletionList {
  // Plain texts; a row beginning with "--" is a header and is never inserted.
  std::vector<std::string> Rows;
  int Selected = -1;  // index into Rows; -1 when none
  // Show the list even when no character of a word was typed.
  bool autocomplete_at_0_chars_needed = false;
  // Show the list only when forced.
  bool autocomplete_disabled_needed = false;
  // A notice to show ("table not found: x"); empty for none.
  std::string Alert;
  // The statement left of the caret without the word at the caret.
  std::string StatementBeforeWord;
  // The typed word the rows were chosen for: the last part of the word at
  // the caret, lower case.
  std::string TypedWord;
};

// Builds the list from the analysis. `previousSelection` is the text of the
// row selected before, kept selected while it still fits the typed word.
TCompletionList PrepareAutocomplete_ListView(const TSqlContext& context, const ISchemaLookup& schema,
                                             std::string_view previousSelection = {});

// True for a header row (and an empty one): nothing to insert.
bool IsHeaderRow(std::string_view row);
// A keyword of several words ("order by", "insert into"): the user's own
// blank is part of it, so Space does not accept it.
bool IsSpacedKeywordRow(std::string_view row);
// The name a row is matched by, lower case: the part before a ":" and after
// the last "."; of an alias line ("customers -> c") the alias.
std::string RowName(std::string_view row);

// The text a row inserts: a field row without its type, an alias row as its
// alias, names with blanks bracketed; empty for a header or an empty row.
std::string AcceptedRowText(std::string_view row);

// One replacement in the editor's text.
struct TTextEdit {
  size_t Begin = 0, End = 0;  // the bytes replaced
  std::string Text;           // what replaces them
  size_t CaretAfter = 0;      // the caret after the edit
};

// Replaces the word at the caret (and nothing else) by `text`, writing the
// qualifier as the statement names the table: its alias, nothing when the
// statement has one table, the typed schema or alias kept.
TTextEdit ReplaceWordAtCaret(const TSqlContext& context, const ISchemaLookup& schema, std::string_view text);

// Applies an edit to a text.
std::string ApplyEdit(std::string_view text, const TTextEdit& edit);

}  // namespace dorvan::completion
