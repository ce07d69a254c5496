/*
 * Builds the completion list for the caret from a parsed SQL context and the schema, and turns a
 * chosen row into the edit that replaces the word at the caret. PrepareAutocomplete_ListView works
 * in numbered steps. It extracts the typed word and its qualifier, adds rows by the statement's
 * kind in groups that "--" header rows divide, puts keywords on top, and then picks the row to
 * select. AcceptedRowText reduces a row to the text to insert. ReplaceWordAtCaret then fits that
 * text's qualifier to what was typed and to the statement's aliases, and returns the edit that
 * ApplyEdit applies to a text.
 */
#include "completion/completion_list.h"

#include <algorithm>
#include <cctype>

#include "completion/sql_words.h"
#include "util/text.h"

namespace dorvan::completion {

namespace {

bool BeginsWith(std::string_view s, std::string_view prefix) { return StartsWith(s, prefix); }

// A keyword matches a typed word written either way ("order by", "order#by").
bool KeywordBeginsWith(std::string_view keyword, std::string_view t) {
  // Example: the typed "order#by" matches the keyword "order by". An empty word matches no
  // keyword, so no keyword goes on top before something is typed.
  return !t.empty() && (BeginsWith(keyword, t) || BeginsWith(ReplaceAll(keyword, " ", "#"), t));
}

// Wraps the list's own rows. Add appends; Top inserts at the front, so of several Top calls the
// last one ends up first.
class TRows {
 public:
  explicit TRows(std::vector<std::string>& rows) : rows_(rows) {}
  void Add(std::string row) { rows_.push_back(std::move(row)); }
  void Top(std::string row) { rows_.insert(rows_.begin(), std::move(row)); }

 private:
  std::vector<std::string>& rows_;
};

void AddMatchingTables(TRows& rows, const ISchemaLookup& schema, const std::string& t) {
  rows.Add("--matching tables");
  for (size_t i = 0; i < schema.ObjectCount(); ++i) {
    const std::string& type = schema.ObjectTypeAt(i);
    // Object types that begin with "T" or "V" count as tables. The name is lower-cased before the
    // test, so t must already be lower case.
    if (!(StartsWith(type, "T") || StartsWith(type, "V"))) continue;
    const std::string& name = schema.ObjectNameAt(i);
    if (t.empty() || Contains(ToLower(name), t)) rows.Add(name);
  }
}

void AddFieldsOf(TRows& rows, const ISchemaLookup& schema, const std::string& table, const std::string& prefix,
                 const std::string& t) {
  for (const std::string& f : FieldsOfNamedTable(schema, table))
    if (t.empty() || IContains(f, t)) rows.Add(prefix + "." + f);
}

// Data types are added whole, whatever the typed word.
void AddDataTypes(TRows& rows) {
  rows.Add("--data types");
  for (std::string_view d : DataTypes()) rows.Add(std::string(d));
}

}  // namespace

// The text left of the caret stands inside "cast(" or "try_cast(": the
// innermost open parenthesis follows one of those words.
bool InsideCast(std::string_view left) {
  // Scans right to left and counts closed parentheses; the first "(" with none pending is the
  // innermost open one. Example: in "select cast(x as" that "(" follows "cast", so the result is
  // true. In "select cast(x) as" the ")" is matched by its "(", and the scan ends false.
  int depth = 0;
  for (size_t i = left.size(); i-- > 0;) {
    if (left[i] == ')') {
      ++depth;
    } else if (left[i] == '(') {
      if (depth-- > 0) continue;
      size_t end = i;
      while (end > 0 && (left[end - 1] == ' ' || left[end - 1] == '\t' || left[end - 1] == '\n')) --end;
      size_t begin = end;
      while (begin > 0 && (std::isalnum(static_cast<unsigned char>(left[begin - 1])) || left[begin - 1] == '_')) --begin;
      std::string word(left.substr(begin, end - begin));
      for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return word == "cast" || word == "try_cast";
    }
  }
  return false;
}

bool IsHeaderRow(std::string_view row) { return row.empty() || StartsWith(row, "--"); }

// Only rows with a blank can match; they are compared without case against the spaced and begin
// statements.
bool IsSpacedKeywordRow(std::string_view row) {
  if (!Contains(row, " ")) return false;
  for (std::string_view k : SpacedStatements())
    if (IEquals(row, k)) return true;
  for (std::string_view k : BeginStatements())
    if (IEquals(row, k)) return true;
  return false;
}

// Always lower-cased and trimmed. Example: "customers -> c" gives "c", "Orders.Total: money" gives
// "total" and "dbo.Orders" gives "orders".
std::string RowName(std::string_view row) {
  if (size_t arrow = row.rfind(" -> "); arrow != std::string_view::npos) return ToLower(Trim(row.substr(arrow + 4)));
  std::string s = ToLower(row.substr(0, row.find(':')));
  size_t dot = s.rfind('.');
  return Trim(dot == std::string::npos ? s : s.substr(dot + 1));
}


TCompletionList PrepareAutocomplete_ListView(const TSqlContext& c, const ISchemaLookup& schema,
                                             std::string_view previousSelection) {
  TCompletionList list;
  TRows rows(list.Rows);

  // 1. The typed word: the last part of a dotted word; with two parts the
  // first qualifies it.
  std::string word;
  // Brackets and "~" are dropped, and parts are cut from the front until at most two remain.
  // Example: "db.dbo.Ord" becomes "dbo.Ord", so t is "ord" and "dbo" is the candidate qualifier.
  for (char ch : c.WordAtCaret)
    if (ch != '[' && ch != ']' && ch != '~') word += ch;
  while (std::count(word.begin(), word.end(), '.') > 1) word.erase(0, word.find('.') + 1);
  std::vector<std::string> parts;
  if (!word.empty())
    for (const std::string& p : Split(word, ".")) parts.push_back(Trim(p));
  const std::string t = parts.empty() ? std::string() : ToLower(parts.back());
  // Lower case; KeyDown compares it with RowName to decide whether a row fits.
  list.TypedWord = t;

  // 2. The qualifier: an alias or a table. Anything else may be a schema
  // ("dbo.Cu"), which is decided once the list knows it offers tables.
  std::string q, unresolved;
  // The first part passes through GetTableFromAlias and NormalizeTableName. When the result
  // resolves to no table or view, q stays empty and the name is kept in unresolved for the alert.
  if (parts.size() == 2) {
    q = Trim(NormalizeTableName(c.GetTableFromAlias(parts[0])));
    if (ResolveTableOrView(schema, q) < 0) {
      unresolved = q;
      q.clear();
    }
  }

  // 3. The statement left of the caret.
  std::string left = c.LeftOfCaretWithoutWord();
  // The blanks at both ends let whole-word tests see a first or last word; for example,
  // Contains(left, " having ") finds "having" even when it opens the text.
  if (!left.empty()) left = " " + left + " ";
  list.StatementBeforeWord = left;
  const std::string leftTrim = Trim(left);
  const size_t leftWords = SplitWords(leftTrim).size();

  // 5. Statement starts.
  auto addStarts = [&](bool allWhenEmpty) {
    if (t.empty() || BeginsWith("go", t)) rows.Add("go");
    std::vector<std::string> starts;
    for (std::string_view s : BeginStatements())
      if ((t.empty() && allWhenEmpty) || (!t.empty() && BeginsWith(s, t))) starts.emplace_back(s);
    list.Rows.insert(list.Rows.begin(), starts.begin(), starts.end());
  };
  // After a qualifier ("o.") only names fit, no statement or keyword.
  const bool qualified = parts.size() >= 2;
  if (!qualified && (c.IsUnknownStatement() || c.IsFirstWordOfStatement())) addStarts(true);
  else if (!qualified && c.IsPastObjectNames()) addStarts(false);

  bool fieldsOfQualifier = false;  // the qualifier would name the table of the fields offered
  // 6. By the statement's kind.
  const std::string& kind = c.StatementKind;
  if (kind == "declare") {
    // A word with "@" names a new variable, so the list is switched off; otherwise a data type
    // follows and shows at once.
    if (Contains(c.WordAtCaret, "@")) {
      list.autocomplete_disabled_needed = true;
    } else {
      list.autocomplete_at_0_chars_needed = true;
      AddDataTypes(rows);
    }
  } else if (kind == "create") {
    if (leftTrim == "create" && t.empty()) {
      // Top in loop order leaves "trigger" first and "table" last.
      for (std::string_view k : {"table", "view", "proc", "trigger"}) rows.Top(std::string(k));
      list.autocomplete_at_0_chars_needed = true;
    }
    for (std::string_view k : {"table", "view", "proc", "trigger"})
      if (!t.empty() && BeginsWith(k, t)) rows.Top(std::string(k));
    // leftWords counts "create view" itself. Two words means the new name is being typed, so there
    // is no list; three means the name is done and "as" may follow.
    if (Contains(left, "create view") || Contains(left, "create proc") || Contains(left, "create trigger")) {
      if (leftWords == 3 && BeginsWith("as", t)) rows.Top("as");
      if (leftWords == 2) list.autocomplete_disabled_needed = true;
    }
  } else if (kind == "create table") {
    // Before "(" nothing is offered. Inside it only the text after the last comma counts. Example:
    // with "create table t (id int, name " the column text is " name ", which has one word, so
    // data types show at once.
    const bool open = Contains(left, "("), close = Contains(left, ")");
    if (!open && !close) {
      list.autocomplete_disabled_needed = true;
    } else if (open && !close) {
      std::string column = left.substr(left.find('('));
      column.erase(std::remove_if(column.begin(), column.end(), [](char ch) { return ch == '(' || ch == ')'; }),
                   column.end());
      if (size_t comma = column.rfind(','); comma != std::string::npos) column = column.substr(comma + 1);
      const size_t n = SplitWords(column).size();
      if (n == 0) {
        list.autocomplete_disabled_needed = true;
      } else if (n == 1) {
        list.autocomplete_at_0_chars_needed = true;
        AddDataTypes(rows);
      }
    }
  } else if (kind == "exec") {
    rows.Add("--procs");
    // Only objects of type "SP" are offered after exec.
    for (size_t i = 0; i < schema.ObjectCount(); ++i)
      if (schema.ObjectTypeAt(i) == "SP" && (t.empty() || Contains(ToLower(schema.ObjectNameAt(i)), t)))
        rows.Add(schema.ObjectNameAt(i));
  } else if (kind == "insert") {
    // CaretQuery must contain "insert into" as one phrase; until then only "into" is offered, at
    // once.
    if (!Contains(c.CaretQuery, "insert into")) {
      rows.Add("into");
      list.autocomplete_at_0_chars_needed = true;
    } else {
      const bool open = Contains(left, "("), close = Contains(left, ")");
      if (!open && !close) {
        AddMatchingTables(rows, schema, t);
          } else if (open && !close) {
        list.autocomplete_at_0_chars_needed = true;
        // The target is the text between "insert into" and "(": "insert into Orders (" gives
        // "Orders".
        std::string target = Trim(ReplaceAll(left.substr(0, left.find('(')), "insert into", ""));
        rows.Add("--fields");
        // The target's own fields, once, whatever else the statement names.
        AddFieldsOf(rows, schema, target, target, t);
      }
    }
  } else if (kind == "truncate") {
    AddMatchingTables(rows, schema, t);
  } else if (!c.IsUnknownStatement()) {
    bool tables = true, fields = true, functions = true;
    if (kind == "select") {
      tables = false;
    } else if (kind == "update") {
      fields = functions = false;
      if (c.IsCaretIn_Set()) {
        tables = false;
        fields = true;
        // Inside set only the last assignment counts. Functions are offered once it has "=": "set
        // a = 1, b = " offers them, "set a = 1, b" does not.
        std::string assignment = ReplaceAll(ReplaceAll(c.SetClause, " set ", " "), kCaretMarker, " ");
        if (size_t comma = assignment.rfind(','); comma != std::string::npos) assignment = assignment.substr(comma + 1);
        functions = Contains(Trim(assignment), "=");
      }
    } else if (kind == "delete") {
      tables = fields = functions = false;
    }
    const bool inFrom = c.IsCaretIn_From(), inWhere = c.IsCaretIn_Where();
    if (inFrom) {
      tables = true;
      fields = functions = false;
      // Only the FROM text before the caret marker is looked at. A " join " with no later " on "
      // offers "on". After " on " the caret is in a join condition, so fields replace tables.
      std::string before = c.FromClause.substr(0, c.FromClause.find(kCaretMarker));
      size_t j = before.rfind(" join "), o = before.rfind(" on ");
      const bool hasJ = j != std::string::npos && j > 0, hasO = o != std::string::npos;
      if (hasJ && (!hasO || o < j)) rows.Add("on");
      else if (t == "on") rows.Add("on");
      if (hasJ && hasO && j < o) {
        tables = false;
        fields = true;
      }
    }
    if (inWhere) {
      tables = false;
      fields = functions = true;
    }
    // A word right after a table's name is its new alias: like any new name
    // it gets no list unless asked for, so Space never turns "o" in
    // "from Orders o" into a table or keyword.
    if ((inFrom || c.IsCaretIn_Update()) && !qualified && !t.empty() &&
        (c.PreviousToken == "as" || ResolveTableOrView(schema, c.PreviousToken) >= 0))
      list.autocomplete_disabled_needed = true;
    // So is a column's name after "as" ("count(*) as n"), but not the type of
    // a cast.
    if (!qualified && !t.empty() && c.PreviousToken == "as" && !InsideCast(c.StatementLeftOfCaret))
      list.autocomplete_disabled_needed = true;
    // Kept apart from q, so the alert fires only when the qualifier would have named the table of
    // the fields offered.
    fieldsOfQualifier = fields;
    // A resolved qualifier limits fields to its table. Without one, the list offers tables,
    // aliases and the fields of every referenced table, each prefixed with its table name.
    if (fields && !q.empty()) {
      rows.Add("--table fields");
      AddFieldsOf(rows, schema, q, q, t);
    }
    if (tables && q.empty()) {
      AddMatchingTables(rows, schema, t);
      }
    if (fields && q.empty()) {
      rows.Add("--matching table aliases");
      for (const std::string& a : c.TableAliases)
        if (t.empty() || Contains(a, t)) rows.Add(a);
      rows.Add("--matching fields from ref tables");
      for (const std::string& r : c.ReferencedTables) AddFieldsOf(rows, schema, r, r, t);
    }
    if (functions) {
      rows.Add("--funcs");
      for (std::string_view f : SqlFunctions())
        if (t.empty() || Contains(f, t)) rows.Add(std::string(f));
    }
    // Keywords on top; the ones put later read higher.
    auto top = [&](std::string_view k, bool when) {
      // Nothing goes on top after a qualifier, and nothing while the word is empty, since
      // KeywordBeginsWith refuses it.
      if (when && !qualified && KeywordBeginsWith(k, t)) rows.Top(std::string(k));
    };
    if (inWhere) {
      static constexpr std::string_view tests[] = {"is not null", "is null", "not in", "in"};
      for (std::string_view k : tests) top(k, true);
    }
    const std::string& level1 = c.CaretQuery;
    top("set", kind == "update");
    top("and", inWhere || c.IsCaretIn_Having());
    top("or", inWhere || c.IsCaretIn_Having());
    top("from", kind == "select" || kind == "delete" || kind == "update");
    for (std::string_view k : {"inner join", "join", "left join", "right join"}) top(k, inFrom);
    top("where", c.IsCaretIn_Select() || inFrom || c.IsCaretIn_Set());
    if (kind == "select") {
      // "group by" shows only while the query has none and no having or order by stands before the
      // caret; "having" shows only while there is none and no order by stands before it.
      top("group by", !Contains(level1, " group#by ") && !Contains(left, " having ") && !Contains(left, " order#by "));
      top("having", !Contains(level1, " having ") && !Contains(left, " order#by "));
      top("order by", !Contains(level1, " order#by "));
      top("asc", c.IsCaretIn_OrderBy());
      top("desc", c.IsCaretIn_OrderBy());
    }
    const std::string& prev = c.PreviousToken;
    // A previous token completes a two-word keyword: "order" or "group" offers "by", and "left"
    // offers "join".
    top("by", prev == "order" || prev == "group");
    top("join", prev == "inner" || prev == "left" || prev == "right");
    top("from", prev == "delete" || prev == "update");
  }

  // A qualifier that is neither an alias nor a table or view: a mistake where
  // it would name the table of the fields, else a schema ("from dbo.Cu").
  if (!unresolved.empty() && fieldsOfQualifier) list.Alert = "table not found: " + unresolved;

  // 7. A header on top.
  if (list.Rows.empty() || !StartsWith(list.Rows.front(), "--")) rows.Top("--");

  // 8. Pre-selection.
  const auto& r = list.Rows;
  // Returns the first row that is not a header and meets pred, or -1.
  auto find = [&](auto pred) -> int {
    for (size_t i = 0; i < r.size(); ++i)
      if (!IsHeaderRow(r[i]) && pred(r[i])) return static_cast<int>(i);
    return -1;
  };
  // Order of choice: a row or row name equal to t, then the previous row if it still fits, then a
  // row name starting with t, then a row containing t. Otherwise row 0 is chosen, which is a
  // header, so nothing is accepted while no word is typed.
  int sel = find([&](const std::string& row) { return ToLower(row) == t || (!t.empty() && RowName(row) == t); });
  if (sel < 0 && !t.empty()) {
    // The previous row is reused only while it is still listed and still fits t, so typing on
    // keeps the user's choice among several matching rows.
    if (!previousSelection.empty() && !IsHeaderRow(previousSelection) && !Contains(previousSelection, "--")) {
      sel = find([&](const std::string& row) {
        return row == previousSelection && (BeginsWith(RowName(row), t) || IContains(row, t));
      });
    }
    if (sel < 0) sel = find([&](const std::string& row) { return BeginsWith(RowName(row), t); });
    if (sel < 0) sel = find([&](const std::string& row) { return IContains(row, t); });
  }
  if (sel < 0) sel = 0;
  list.Selected = sel;
  return list;
}

// Example: "Orders.Total: money" gives "Orders.Total" and "customers -> c" gives "c". A dotted
// part with a blank is bracketed, so "Order Details.Qty" becomes "[Order Details].Qty". Statement
// keywords keep their blanks, and "[space]" becomes a blank last.
std::string AcceptedRowText(std::string_view row) {
  if (IsHeaderRow(row)) return {};
  std::string text(row);
  if (size_t colon = text.find(':'); colon != std::string::npos) text = Trim(text.substr(0, colon));
  // An alias line ("customers -> c") inserts the alias.
  if (size_t arrow = text.rfind(" -> "); arrow != std::string::npos) text = Trim(text.substr(arrow + 4));
  bool keyword = false;
  for (std::string_view k : SpacedStatements()) keyword = keyword || IEquals(text, k);
  for (std::string_view k : BeginStatements()) keyword = keyword || IEquals(text, k);
  if (!keyword) {
    std::vector<std::string> parts = Split(text, ".");
    for (std::string& p : parts)
      if (Contains(p, " ") && !StartsWith(p, "[")) p = "[" + p + "]";
    text = Join(parts, ".");
  }
  return ReplaceAll(text, "[space]", " ");
}

TTextEdit ReplaceWordAtCaret(const TSqlContext& c, const ISchemaLookup& schema, std::string_view insert) {
  std::string text(insert);
  // The typed qualifier: the typed text up to its last ".".
  const std::string& typed = c.TypedText;
  std::string typedQualifier;
  if (size_t dot = typed.rfind('.'); dot != std::string::npos) typedQualifier = typed.substr(0, dot);

  std::string qualifier;
  if (size_t dot = text.rfind('.'); dot != std::string::npos) qualifier = text.substr(0, dot);
  if (!qualifier.empty()) {
    // With two or more aliases and no typed qualifier, "Orders.Total" becomes "o.Total" when "o"
    // is the alias of Orders. With at most one alias the qualifier is dropped below and "Total" is
    // inserted.
    std::string alias = c.GetAliasFromTable(qualifier);
    if (!alias.empty()) {
      text = alias + text.substr(qualifier.size());
      qualifier = alias;
    }
  }
  if (c.TableAliases.size() <= 1 && typedQualifier.empty() && !qualifier.empty()) {
    text = text.substr(qualifier.size() + 1);
    qualifier.clear();
  }
  if (!typedQualifier.empty()) {
    const std::string typedTable = c.GetTableFromAlias(typedQualifier);
    // The typed text counts as an alias when GetTableFromAlias maps it to something else.
    const bool typedIsAlias = !IEquals(typedTable, typedQualifier);
    if (!qualifier.empty()) {
      const int a = ResolveTableOrView(schema, NormalizeTableName(typedTable));
      const int b = ResolveTableOrView(schema, NormalizeTableName(c.GetTableFromAlias(qualifier)));
      // The typed qualifier replaces the row's when both resolve to the same table or view, or
      // when it is an alias whose table differs from the row's qualifier text.
      if ((typedIsAlias && !IEquals(typedTable + ".", qualifier + ".")) || (a >= 0 && a == b))
        text = typedQualifier + text.substr(qualifier.size());
    } else if (!typedIsAlias && ResolveTableOrView(schema, NormalizeTableName(typedQualifier)) < 0) {
      // A schema or database prefix stays in front of the chosen name.
      text = typedQualifier + "." + text;
    }
  }
  // Returns "~" to a blank and the "#" forms of spaced statements to their blanks, so "order#by"
  // becomes "order by".
  ReplaceAllInPlace(text, "~", " ");
  for (std::string_view k : SpacedStatements()) ReplaceAllInPlace(text, ReplaceAll(k, " ", "#"), k);

  TTextEdit edit;
  edit.Begin = c.WordBegin;
  edit.End = c.WordEnd;
  edit.Text = text;
  // CaretAfter counts the bytes of the inserted text from WordBegin.
  edit.CaretAfter = c.WordBegin + text.size();
  return edit;
}

std::string ApplyEdit(std::string_view text, const TTextEdit& edit) {
  std::string out(text.substr(0, edit.Begin));
  out += edit.Text;
  // End is clamped to the text's size, but Begin is not: a Begin past the end makes substr throw
  // std::out_of_range.
  out += text.substr(std::min(edit.End, text.size()));
  return out;
}

}  // namespace dorvan::completion
