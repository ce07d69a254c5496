/*
 * Parses a stored CREATE TABLE text into a list of entries, one per comma-separated part of its
 * column list, each kept as lexer pieces with their exact text so that parts no edit touches are
 * written back unchanged. Shape works out a column entry's name, type and constraint spans afresh
 * on each use, and the edit methods remove spans with RemoveSpan or insert whole texts as single
 * pieces. CreateSql joins the entries with commas under a given table name and adds the text that
 * followed the list. Bad input raises RebuildError, and an unknown column raises
 * ColumnNotFoundError.
 */
#include "gateway_page/embedded/table_definition.h"

#include <algorithm>

#include "gateway_page/text/name_quoting.h"
#include "sql/lexer.h"
#include "util/text.h"

namespace dorvan::gateway::sqlite_rebuild {
namespace {

// The pieces the definition is edited in. The text is cut by the shared
// lexer (sql/lexer.h); every byte belongs to exactly one piece, so the
// pieces' texts joined give the text back.
enum class Kind {
  kSpace,    // blanks and line ends
  kComment,  // -- to the line end, /* ... */
  kWord,     // a name or key word as written
  kQuoted,   // "name", `name`, [name]
  kString,   // 'text', x'hex'
  kNumber,
  kPunct,    // operators and punctuation; also the texts an edit inserts
};

// Each piece keeps its text as written so JoinTokens rebuilds untouched parts byte for byte; value
// is what names are compared by.
struct Token {
  Kind kind;
  std::string text;   // as written
  std::string value;  // names: unquoted (doubled quotes made single); others: text
  bool Significant() const { return kind != Kind::kSpace && kind != Kind::kComment; }
  // A word of that text, compared without case.
  bool IsWord(std::string_view upper) const { return kind == Kind::kWord && IEquals(text, upper); }
  bool IsPunct(char c) const { return kind == Kind::kPunct && text.size() == 1 && text[0] == c; }
};

// Cuts a CREATE TABLE text (or a part of one) into pieces. The lexer's
// N'...', @name, #name and GO-line tokens are split into the word and the
// rest that SQLite reads there, and x'...' is one string. Raises
// RebuildError for a string or quoted name that is not closed.
std::vector<Token> TokenizeTableSql(std::string_view s) {
  std::vector<Token> out;
  sql::Lexer lexer(s);
  sql::Token t;
  auto push = [&](Kind kind, std::string_view text, std::string value) {
    out.push_back({kind, std::string(text), std::move(value)});
  };
  while (lexer.Next(t)) {
    std::string_view text = sql::TokenText(s, t);
    switch (t.kind) {
      case sql::TokenKind::kSpace:
        push(Kind::kSpace, text, "");
        break;
      case sql::TokenKind::kLineComment:
      case sql::TokenKind::kBlockComment:
        push(Kind::kComment, text, "");
        break;
      case sql::TokenKind::kString:
      case sql::TokenKind::kNString:
      case sql::TokenKind::kQuotedName:
      case sql::TokenKind::kBracketName:
      case sql::TokenKind::kBacktickName: {
        // Every quoted kind is checked, so a stored text whose last string or name runs to the end
        // is refused rather than parsed.
        if (!sql::IsTerminated(s, t)) throw RebuildError("unterminated quote in: " + std::string(s));
        if (t.kind == sql::TokenKind::kNString) {
          // N'...' becomes the word N followed by the string, which lets SetDefault drop the N.
          push(Kind::kWord, text.substr(0, 1), std::string(text.substr(0, 1)));
          text.remove_prefix(1);
        }
        if (t.kind == sql::TokenKind::kString || t.kind == sql::TokenKind::kNString) {
          // x'..': the blob literal is one string with its prefix.
          if (!out.empty() && out.back().kind == Kind::kWord && IEquals(out.back().text, "x") &&
              t.kind == sql::TokenKind::kString) {
            // Only a word x directly before the string merges; with a blank between, out.back() is
            // the blank and the two stay apart.
            out.back().kind = Kind::kString;
            out.back().text += text;
            out.back().value = out.back().text;
          } else {
            push(Kind::kString, text, std::string(text));
          }
        } else {
          push(Kind::kQuoted, text, sql::Unquote(text));
        }
        break;
      }
      case sql::TokenKind::kVariable:
      case sql::TokenKind::kTempName:
        // @name and #name become one punctuation piece for the sign and a word for the rest.
        push(Kind::kPunct, text.substr(0, 1), std::string(text.substr(0, 1)));
        push(Kind::kWord, text.substr(1), std::string(text.substr(1)));
        break;
      case sql::TokenKind::kGo: {
        // A column named go on a line of its own, with a number after it.
        push(Kind::kWord, text.substr(0, 2), std::string(text.substr(0, 2)));
        std::string_view rest = text.substr(2);
        // When rest is all blanks find_first_not_of gives npos, clamped to rest.size(), so no
        // number piece is made; for "go 5" the pieces are "go", " " and "5".
        size_t digits = std::min(rest.find_first_not_of(" \t\r\v\f"), rest.size());
        if (digits > 0) push(Kind::kSpace, rest.substr(0, digits), "");
        if (digits < rest.size()) push(Kind::kNumber, rest.substr(digits), "");
        break;
      }
      case sql::TokenKind::kNumber:
        push(Kind::kNumber, text, "");
        break;
      case sql::TokenKind::kWord:
        push(Kind::kWord, text, std::string(text));
        break;
      case sql::TokenKind::kOperator:
        push(Kind::kPunct, text, std::string(text));
        break;
    }
  }
  return out;
}

std::string JoinTokens(const std::vector<Token>& toks, size_t from = 0,
                       size_t to = std::string::npos) {
  std::string r;
  to = std::min(to, toks.size());
  for (size_t i = from; i < to; ++i) r += toks[i].text;
  return r;
}

// Gives t.size() when no significant token remains at or after i, which callers compare against
// the size.
size_t NextSig(const std::vector<Token>& t, size_t i) {
  while (i < t.size() && !t[i].Significant()) ++i;
  return i;
}

bool IsName(const Token& t) { return t.kind == Kind::kWord || t.kind == Kind::kQuoted; }

bool EqualsNoCase(std::string_view a, std::string_view b) { return IEquals(a, b); }

// One constraint of a column definition: tokens [begin, end), end after its
// last significant token. begin includes a "CONSTRAINT name" prefix.
struct Constraint {
  size_t begin, end;
  std::string kind;  // PRIMARY NOT NULL UNIQUE CHECK DEFAULT COLLATE REFERENCES GENERATED AS
};

// Indices into the entry's tokens; name is the first significant token.
struct ColumnShape {
  size_t name;
  size_t typeBegin, typeEnd;  // typeBegin == typeEnd: no type
  std::vector<Constraint> constraints;
};

// Words that end a column's type and may begin a constraint; NULL and NOT are here so "INT NOT
// NULL" stops the type after INT.
const char* const kConstraintStarts[] = {"CONSTRAINT", "PRIMARY", "NOT",        "NULL",
                                         "UNIQUE",     "CHECK",   "DEFAULT",    "COLLATE",
                                         "REFERENCES", "GENERATED", "AS"};

bool IsConstraintWord(const Token& t) {
  if (t.kind != Kind::kWord) return false;
  std::string u = ToUpper(t.text);
  for (const char* k : kConstraintStarts)
    if (u == k) return true;
  return false;
}

// Is the significant token at i the start of a new column constraint, given
// the significant word before it?
bool StartsConstraint(const std::vector<Token>& t, size_t i, const std::string& prevUpper) {
  // NOT starts a constraint only when NULL follows; NULL after SET, NOT or DEFAULT, and DEFAULT
  // after SET, stay inside the running constraint, so "REFERENCES p(id) ON DELETE SET NULL" and
  // "DEFAULT NULL" are one constraint each.
  if (!IsConstraintWord(t[i])) return false;
  std::string u = ToUpper(t[i].text);
  if (u == "NOT") {
    size_t n = NextSig(t, i + 1);
    return n < t.size() && t[n].IsWord("NULL");
  }
  if (u == "NULL") return prevUpper != "SET" && prevUpper != "NOT" && prevUpper != "DEFAULT";
  if (u == "DEFAULT") return prevUpper != "SET";
  return true;
}

// Splits a column definition into name, type and constraints. For "price DECIMAL(10, 2) NOT NULL
// DEFAULT 0" the name is price, the type runs over DECIMAL(10, 2), and the constraints have kinds
// NOT and DEFAULT, each ending on its last significant token.
ColumnShape Shape(const std::vector<Token>& t) {
  ColumnShape c{};
  c.name = NextSig(t, 0);
  size_t i = NextSig(t, c.name + 1);
  c.typeBegin = c.typeEnd = i;
  while (i < t.size() && t[i].kind == Kind::kWord && !IsConstraintWord(t[i])) {
    i = NextSig(t, i + 1);
    c.typeEnd = i;
  }
  // A parenthesized size belongs to the type only when a type word comes before it.
  if (c.typeEnd > c.typeBegin && i < t.size() && t[i].IsPunct('(')) {
    int depth = 0;
    for (; i < t.size(); ++i) {
      if (t[i].IsPunct('(')) ++depth;
      if (t[i].IsPunct(')') && --depth == 0) break;
    }
    if (i < t.size()) ++i;
    c.typeEnd = i;
  }
  // typeEnd should end after the last significant token of the type
  while (c.typeEnd > c.typeBegin && !t[c.typeEnd - 1].Significant()) --c.typeEnd;
  // Taking the max with name + 1 keeps a column without a type from starting its constraints at
  // its own name.
  i = NextSig(t, std::max(c.typeEnd, c.name + 1));
  std::string prev;
  while (i < t.size()) {
    Constraint k{i, i, ""};
    size_t kw = i;
    // For CONSTRAINT name the kind is the word after the name, so a named NOT NULL still has kind
    // NOT.
    if (t[i].IsWord("CONSTRAINT")) {
      size_t n = NextSig(t, i + 1);
      kw = NextSig(t, n + 1);
      if (kw >= t.size()) throw RebuildError("incomplete constraint in column definition");
    }
    k.kind = ToUpper(t[kw].text);
    prev = k.kind;
    size_t j = NextSig(t, kw + 1);
    size_t lastSig = kw;
    int depth = 0;
    while (j < t.size()) {
      // A constraint word starts a new constraint only at depth zero, so the NOT NULL in CHECK (x
      // IS NOT NULL) stays in the CHECK.
      if (depth == 0 && StartsConstraint(t, j, prev)) break;
      if (t[j].IsPunct('(')) ++depth;
      if (t[j].IsPunct(')')) --depth;
      if (t[j].kind == Kind::kWord) prev = ToUpper(t[j].text);
      else prev.clear();
      lastSig = j;
      j = NextSig(t, j + 1);
    }
    // end stops after the last significant token, so blanks and comments that follow belong to the
    // next constraint or the entry's tail.
    k.end = lastSig + 1;
    c.constraints.push_back(k);
    i = j;
    prev.clear();
  }
  return c;
}

// Removes the tokens [begin, end) and one blank run right before them.
void RemoveSpan(std::vector<Token>& t, size_t begin, size_t end) {
  // Taking the blank before the span keeps "a INT NOT NULL" from becoming "a INT" with a loose
  // blank; callers remove spans from last to first so earlier indices stay valid.
  if (begin > 0 && t[begin - 1].kind == Kind::kSpace) --begin;
  t.erase(t.begin() + static_cast<long>(begin), t.begin() + static_cast<long>(end));
}

// The insertion point lies before any trailing blanks and comments, so appended text cannot land
// inside a trailing -- comment.
size_t AfterLastSignificant(const std::vector<Token>& t) {
  size_t i = t.size();
  while (i > 0 && !t[i - 1].Significant()) --i;
  return i;
}

void AppendText(std::vector<Token>& t, const std::string& text) {
  size_t at = AfterLastSignificant(t);
  // The addition goes in as one piece with a leading blank and is written back unchanged by
  // JoinTokens.
  t.insert(t.begin() + static_cast<long>(at), Token{Kind::kPunct, " " + text, " " + text});
}

// Checks that a text is one expression: balanced parentheses, no top-level
// "," or ";". Gives the significant tokens.
std::vector<Token> ExpressionTokens(std::string_view text, std::string_view what) {
  std::vector<Token> toks;
  try {
    toks = TokenizeTableSql(text);
  } catch (const RebuildError&) {
    throw RebuildError("invalid " + std::string(what) + ": " + std::string(text));
  }
  std::vector<Token> sig;
  int depth = 0;
  for (const auto& t : toks) {
    if (t.kind == Kind::kComment)
      throw RebuildError("invalid " + std::string(what) + ": " + std::string(text));
    if (!t.Significant()) {
      // Blanks are kept along with the significant tokens, so callers that join the result get its
      // spacing back.
      sig.push_back(t);
      continue;
    }
    if (t.IsPunct('(')) ++depth;
    if (t.IsPunct(')') && --depth < 0) break;
    // A ';' anywhere or a ',' at depth zero sets depth to -1 so the check below fails: "1, 2" is
    // refused, as is "(a", which leaves depth at 1.
    if (t.IsPunct(';') || (depth == 0 && t.IsPunct(','))) {
      depth = -1;
      break;
    }
    sig.push_back(t);
  }
  if (depth != 0) throw RebuildError("invalid " + std::string(what) + ": " + std::string(text));
  return sig;
}

}  // namespace

// One comma-separated entry of the column list without its comma: a column definition, or a table
// constraint when isColumn is false; name is the column name unquoted.
struct TableDefinition::Item {
  std::vector<Token> toks;
  bool isColumn = true;
  std::string name;  // columns
};

// Defined here, where Item is a complete type.
TableDefinition::~TableDefinition() = default;
TableDefinition::TableDefinition(const TableDefinition&) = default;
TableDefinition::TableDefinition(TableDefinition&&) noexcept = default;
TableDefinition& TableDefinition::operator=(const TableDefinition&) = default;
TableDefinition& TableDefinition::operator=(TableDefinition&&) noexcept = default;

// Only the first significant word is checked to be CREATE; the column list starts at the first "("
// piece, which a quoted table name cannot supply because a quoted name is a single kQuoted piece.
TableDefinition TableDefinition::Parse(std::string_view createSql) {
  std::vector<Token> t = TokenizeTableSql(createSql);
  size_t i = NextSig(t, 0);
  if (i >= t.size() || !t[i].IsWord("CREATE"))
    throw RebuildError("not a CREATE TABLE statement: " + std::string(createSql));
  while (i < t.size() && !t[i].IsPunct('(')) ++i;
  if (i >= t.size()) throw RebuildError("table has no column list: " + std::string(createSql));
  TableDefinition def;
  Item cur;
  int depth = 0;
  size_t j = i + 1;
  // Commas at depth zero end an entry, so "DECIMAL(10, 2)" stays in one column; the ")" at depth
  // zero ends the list and j stays on it.
  for (; j < t.size(); ++j) {
    if (t[j].IsPunct('(')) ++depth;
    if (t[j].IsPunct(')')) {
      if (depth == 0) break;
      --depth;
    }
    if (depth == 0 && t[j].IsPunct(',')) {
      def.items_.push_back(std::move(cur));
      cur = Item{};
      continue;
    }
    cur.toks.push_back(t[j]);
  }
  if (j >= t.size()) throw RebuildError("unbalanced column list: " + std::string(createSql));
  def.items_.push_back(std::move(cur));
  // What SQLite reads of a stored text ends with the column list and its
  // table options; anything behind them (another statement, which a crafted
  // file may carry) never goes into the rebuilt table's statement.
  for (size_t k = j + 1; k < t.size(); ++k)
    if (t[k].Significant() && !t[k].IsPunct(',') && !t[k].IsWord("WITHOUT") && !t[k].IsWord("ROWID") &&
        !t[k].IsWord("STRICT"))
      throw RebuildError("text behind the table's definition: " + std::string(createSql));
  // ';' is looked for among pieces, so one inside a string or quoted name does not count.
  for (const auto& token : t)
    if (token.IsPunct(';')) throw RebuildError("more than one statement: " + std::string(createSql));
  // suffix_ is the text after the closing ")", such as WITHOUT ROWID or STRICT, and CreateSql
  // writes it back.
  def.suffix_ = JoinTokens(t, j + 1);
  for (auto& item : def.items_) {
    size_t first = NextSig(item.toks, 0);
    if (first >= item.toks.size()) throw RebuildError("empty column definition");
    const Token& f = item.toks[first];
    // An entry starting with one of these words is a table constraint; anything else must start
    // with a name.
    if (f.IsWord("CONSTRAINT") || f.IsWord("PRIMARY") || f.IsWord("UNIQUE") ||
        f.IsWord("CHECK") || f.IsWord("FOREIGN")) {
      item.isColumn = false;
    } else {
      if (!IsName(f) && f.kind != Kind::kString)
        throw RebuildError("unexpected column definition: " + JoinTokens(item.toks));
      // A column named with a string literal takes the text between its quotes; a quoted name uses
      // its unquoted value.
      item.name = f.kind == Kind::kString ? f.text.substr(1, f.text.size() - 2) : f.value;
    }
  }
  return def;
}

// Compares without case and gives the first matching column, never a table constraint, or nullptr
// when none matches.
TableDefinition::Item* TableDefinition::FindColumn(std::string_view name) {
  for (auto& item : items_)
    if (item.isColumn && EqualsNoCase(item.name, name)) return &item;
  return nullptr;
}
const TableDefinition::Item* TableDefinition::FindColumn(std::string_view name) const {
  for (const auto& item : items_)
    if (item.isColumn && EqualsNoCase(item.name, name)) return &item;
  return nullptr;
}

std::vector<std::string> TableDefinition::ColumnNames() const {
  std::vector<std::string> r;
  for (const auto& item : items_)
    if (item.isColumn) r.push_back(item.name);
  return r;
}

bool TableDefinition::HasColumn(std::string_view name) const { return FindColumn(name); }

// An unknown column, or one with no type, gives an empty text.
std::string TableDefinition::DeclaredType(std::string_view column) const {
  const Item* item = FindColumn(column);
  if (!item) return "";
  ColumnShape s = Shape(item->toks);
  return Trim(JoinTokens(item->toks, s.typeBegin, s.typeEnd));
}

// Gives the first DEFAULT constraint's expression, skipping a CONSTRAINT name written before the
// DEFAULT word.
std::optional<std::string> TableDefinition::DefaultOf(std::string_view column) const {
  const Item* item = FindColumn(column);
  if (!item) return std::nullopt;
  ColumnShape s = Shape(item->toks);
  for (const auto& k : s.constraints) {
    if (k.kind != "DEFAULT") continue;
    size_t at = k.begin;
    while (at < k.end && !item->toks[at].IsWord("DEFAULT")) ++at;
    size_t from = NextSig(item->toks, at + 1);
    size_t to = k.end;
    // One pair of parentheses around the whole goes, as SQLite gives it.
    if (from < to && item->toks[from].IsPunct('(') && item->toks[to - 1].IsPunct(')')) {
      // The outer pair goes only if the "(" closes at the last token: "(a + b)" gives a + b, while
      // "(1) + (2)" closes early and is kept whole.
      int depth = 0;
      size_t i = from;
      for (; i < to; ++i) {
        if (item->toks[i].IsPunct('(')) ++depth;
        if (item->toks[i].IsPunct(')') && --depth == 0) break;
      }
      if (i == to - 1) {
        ++from;
        --to;
      }
    }
    return Trim(JoinTokens(item->toks, from, to));
  }
  return std::nullopt;
}

// The first entry in order that declares a key wins: a column-level PRIMARY KEY gives that column,
// and a table-level one gives the first name of each top-level part, so "PRIMARY KEY (a, b DESC)"
// gives a and b. No key gives an empty list.
std::vector<std::string> TableDefinition::PrimaryKey() const {
  for (const auto& item : items_) {
    if (item.isColumn) {
      ColumnShape s = Shape(item.toks);
      for (const auto& k : s.constraints)
        if (k.kind == "PRIMARY") return {item.name};
    } else {
      const auto& t = item.toks;
      size_t i = NextSig(t, 0);
      if (t[i].IsWord("CONSTRAINT")) i = NextSig(t, NextSig(t, i + 1) + 1);
      if (i >= t.size() || !t[i].IsWord("PRIMARY")) continue;
      while (i < t.size() && !t[i].IsPunct('(')) ++i;
      std::vector<std::string> cols;
      bool expectName = true;
      int depth = 0;
      for (++i; i < t.size(); ++i) {
        if (!t[i].Significant()) continue;
        if (t[i].IsPunct('(')) ++depth;
        // depth-- == 0 tests before decrementing, so the ")" that closes the key list breaks the
        // loop while inner ")" only lower the depth.
        if (t[i].IsPunct(')') && depth-- == 0) break;
        if (depth == 0 && t[i].IsPunct(',')) {
          expectName = true;
          continue;
        }
        if (expectName && depth == 0 && IsName(t[i])) {
          cols.push_back(t[i].value);
          expectName = false;
        }
      }
      return cols;
    }
  }
  return {};
}

// The suffix is cut into pieces again on each call; only WITHOUT followed by ROWID counts.
bool TableDefinition::WithoutRowId() const {
  std::vector<Token> t = TokenizeTableSql(suffix_);
  for (size_t i = NextSig(t, 0); i < t.size(); i = NextSig(t, i + 1)) {
    size_t next = NextSig(t, i + 1);
    if (t[i].IsWord("WITHOUT") && next < t.size() && t[next].IsWord("ROWID")) return true;
  }
  return false;
}

// A rowid alias needs a rowid table, a single-column key and a declared type equal to INTEGER
// without case; INT does not count.
bool TableDefinition::IsRowIdAlias(std::string_view column) const {
  if (WithoutRowId()) return false;
  std::vector<std::string> pk = PrimaryKey();
  return pk.size() == 1 && EqualsNoCase(pk[0], column) &&
         EqualsNoCase(DeclaredType(column), "INTEGER");
}

// Every existing DEFAULT is removed from last to first so earlier spans keep their indices; a
// blank expression stops there and so only drops the default.
void TableDefinition::SetDefault(std::string_view column, std::string_view expression) {
  Item* item = FindColumn(column);
  if (!item) throw ColumnNotFoundError(std::string(column));
  ColumnShape s = Shape(item->toks);
  for (auto it = s.constraints.rbegin(); it != s.constraints.rend(); ++it)
    if (it->kind == "DEFAULT") RemoveSpan(item->toks, it->begin, it->end);
  std::string expr = Trim(expression);
  if (expr.empty()) return;
  std::vector<Token> toks = ExpressionTokens(expr, "default");
  // N'text' is the same literal here.
  std::string text;
  std::vector<const Token*> sig;
  for (size_t i = 0; i < toks.size(); ++i) {
    // An N directly before a '...' string is skipped, so "N'abc'" is written as 'abc'; x'...' is
    // untouched because its text starts with x.
    if ((toks[i].IsWord("N")) && i + 1 < toks.size() && toks[i + 1].kind == Kind::kString &&
        toks[i + 1].text[0] == '\'')
      continue;
    text += toks[i].text;
    if (toks[i].Significant()) sig.push_back(&toks[i]);
  }
  text = Trim(text);
  if (sig.empty()) return;
  // Literals, signed numbers and one whole parenthesized expression are written bare, and anything
  // else is wrapped: "-5" gives DEFAULT -5 and "datetime('now')" gives DEFAULT (datetime('now')).
  bool plain = false;
  if (sig.size() == 1) {
    const Token& t = *sig[0];
    plain = t.kind == Kind::kString || t.kind == Kind::kNumber || t.IsWord("NULL") ||
            t.IsWord("TRUE") || t.IsWord("FALSE") || t.IsWord("CURRENT_TIMESTAMP") ||
            t.IsWord("CURRENT_DATE") || t.IsWord("CURRENT_TIME");
  } else if (sig.size() == 2 && (sig[0]->IsPunct('-') || sig[0]->IsPunct('+')) &&
             sig[1]->kind == Kind::kNumber) {
    plain = true;
  } else if (sig.front()->IsPunct('(')) {
    // "(...)" that closes only at the end
    int depth = 0;
    plain = true;
    for (size_t i = 0; i < sig.size(); ++i) {
      if (sig[i]->IsPunct('(')) ++depth;
      // For "(1) + (2)" the first "(" closes before the end, so the text is not plain and becomes
      // ((1) + (2)).
      if (sig[i]->IsPunct(')') && --depth == 0 && i + 1 != sig.size()) plain = false;
    }
  }
  AppendText(item->toks, "DEFAULT " + (plain ? text : "(" + text + ")"));
}

namespace {

// kKeep leaves the column's NULL and NOT NULL constraints alone; the other two replace them.
enum class Nullability { kKeep, kNull, kNotNull };

struct TypeChange {
  std::string type;  // words, then optionally "(" numbers ")", "(max)" as "(-1)"
  Nullability nullability = Nullability::kKeep;
};

// Reads change_column_type's text: a type and a trailing "null" or "not
// null". Raises RebuildError for "identity" or a text that is not a type.
TypeChange ParseTypeChange(std::string_view typeDetails) {
  std::vector<Token> toks = ExpressionTokens(typeDetails, "column type");
  std::vector<Token> sig;
  for (const auto& t : toks)
    if (t.Significant()) sig.push_back(t);
  TypeChange change;
  // A trailing NULL, or NOT NULL, is taken off before the type is read: "varchar(max) not null"
  // gives type "varchar(-1)" with kNotNull.
  if (!sig.empty() && sig.back().IsWord("NULL")) {
    sig.pop_back();
    change.nullability = Nullability::kNull;
    if (!sig.empty() && sig.back().IsWord("NOT")) {
      sig.pop_back();
      change.nullability = Nullability::kNotNull;
    }
  }
  for (const auto& t : sig)
    if (t.IsWord("IDENTITY"))
      throw RebuildError(
          "change_column_type: an identity column cannot be made on an embedded database "
          "(only an INTEGER PRIMARY KEY numbers its rows)");
  std::string& type = change.type;
  size_t i = 0;
  while (i < sig.size() && sig[i].kind == Kind::kWord && !IsConstraintWord(sig[i])) {
    type += (type.empty() ? "" : " ") + sig[i].text;
    ++i;
  }
  bool ok = !type.empty();
  // After the words only "(" values ")" may follow, the values being numbers, MAX, or a minus
  // before a number, separated by commas, and the ")" must be the last token; "decimal(10,2)"
  // passes and "int(a)" does not.
  if (ok && i < sig.size()) {
    ok = sig[i].IsPunct('(');
    std::string args = "(";
    bool expectValue = true;
    for (++i; ok && i < sig.size(); ++i) {
      const Token& t = sig[i];
      if (expectValue && (t.kind == Kind::kNumber || t.IsWord("MAX"))) {
        args += t.kind == Kind::kNumber ? t.text : "-1";
        expectValue = false;
      } else if (expectValue && t.IsPunct('-') && i + 1 < sig.size() &&
                 sig[i + 1].kind == Kind::kNumber) {
        args += "-";
      } else if (!expectValue && t.IsPunct(',')) {
        args += ",";
        expectValue = true;
      } else if (!expectValue && t.IsPunct(')')) {
        args += ")";
        ok = i + 1 == sig.size();
        break;
      } else {
        ok = false;
      }
    }
    // An unclosed list such as "char(10" ends without ")" and is refused.
    if (ok && !EndsWith(args, ")")) ok = false;
    type += args;
  }
  if (!ok) throw RebuildError("change_column_type: not a column type: " + Trim(typeDetails));
  return change;
}

}  // namespace

// The new type replaces the old type pieces in place; a requested nullability first removes every
// NOT and NULL constraint, and kNotNull adds NOT NULL back at the end.
void TableDefinition::ChangeType(std::string_view column, std::string_view typeDetails) {
  Item* item = FindColumn(column);
  if (!item) throw ColumnNotFoundError(std::string(column));
  TypeChange change = ParseTypeChange(typeDetails);
  std::string type = change.type;
  // A rowid alias must get an integer type and is always written INTEGER, so "bigint" gives
  // INTEGER and "varchar(10)" raises; the base compared is the text before "(", lowered.
  if (IsRowIdAlias(item->name)) {
    // The table's row id stays INTEGER, so its values keep being numbered.
    std::string base = ToLower(Split(type, "(")[0]);
    if (base != "int" && base != "integer" && base != "bigint" && base != "smallint" &&
        base != "tinyint")
      throw RebuildError("change_column_type: the row id column " + item->name +
                         " must keep an integer type");
    type = "INTEGER";
  }
  ColumnShape s = Shape(item->toks);
  if (change.nullability != Nullability::kKeep)
    for (auto it = s.constraints.rbegin(); it != s.constraints.rend(); ++it)
      if (it->kind == "NOT" || it->kind == "NULL") RemoveSpan(item->toks, it->begin, it->end);
  // Replace the type tokens (after the constraints: indexes before them).
  if (s.typeEnd > s.typeBegin) {
    item->toks.erase(item->toks.begin() + static_cast<long>(s.typeBegin),
                     item->toks.begin() + static_cast<long>(s.typeEnd));
    item->toks.insert(item->toks.begin() + static_cast<long>(s.typeBegin),
                      Token{Kind::kPunct, type, type});
  } else {
    item->toks.insert(item->toks.begin() + static_cast<long>(s.name + 1),
                      Token{Kind::kPunct, " " + type, " " + type});
  }
  if (change.nullability == Nullability::kNotNull) AppendText(item->toks, "NOT NULL");
}

// All named columns are checked before anything is edited, so an unknown one leaves the definition
// unchanged.
void TableDefinition::SetPrimaryKey(const std::vector<std::string>& columns) {
  for (const auto& c : columns)
    if (!FindColumn(c)) throw ColumnNotFoundError(c);
  // Drop the key wherever it is written.
  for (auto& item : items_) {
    if (!item.isColumn) continue;
    ColumnShape s = Shape(item.toks);
    // A column-level PRIMARY constraint spans up to the next constraint word, so its ASC or DESC,
    // conflict clause and AUTOINCREMENT go with it.
    for (auto it = s.constraints.rbegin(); it != s.constraints.rend(); ++it)
      if (it->kind == "PRIMARY") RemoveSpan(item.toks, it->begin, it->end);
  }
  // Table-level PRIMARY KEY entries go too, named or not; with no columns given the table is left
  // with no key.
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [](const Item& item) {
                                if (item.isColumn) return false;
                                const auto& t = item.toks;
                                size_t i = NextSig(t, 0);
                                if (t[i].IsWord("CONSTRAINT"))
                                  i = NextSig(t, NextSig(t, i + 1) + 1);
                                return i < t.size() && t[i].IsWord("PRIMARY");
                              }),
               items_.end());
  if (columns.empty()) return;
  std::vector<std::string> quoted;
  for (const auto& c : columns) {
    Item* item = FindColumn(c);
    ColumnShape s = Shape(item->toks);
    // Each key column loses its NULL constraints and gains NOT NULL unless it already has a NOT
    // constraint.
    bool notNull = false;
    for (auto it = s.constraints.rbegin(); it != s.constraints.rend(); ++it) {
      if (it->kind == "NOT") notNull = true;
      if (it->kind == "NULL") RemoveSpan(item->toks, it->begin, it->end);
    }
    if (!notNull) AppendText(item->toks, "NOT NULL");
    quoted.push_back(QuoteIdent(item->name));
  }
  Item pk;
  pk.isColumn = false;
  std::string text = " PRIMARY KEY (" + Join(quoted, ", ") + ")";
  pk.toks.push_back(Token{Kind::kPunct, text, text});
  // Before the other table constraints, after the columns.
  auto pos = std::find_if(items_.begin(), items_.end(), [](const Item& i) { return !i.isColumn; });
  items_.insert(pos, std::move(pk));
}

// Only the referencing column is checked here; the referenced table and column are quoted as
// given, and the constraint goes after every other entry.
void TableDefinition::AddForeignKey(std::string_view column, std::string_view refTable,
                                    std::string_view refColumn) {
  const Item* item = FindColumn(column);
  if (!item) throw ColumnNotFoundError(std::string(column));
  Item fk;
  fk.isColumn = false;
  std::string text = " FOREIGN KEY (" + QuoteIdent(item->name) + ") REFERENCES " +
                     QuoteIdent(refTable) + "(" + QuoteIdent(refColumn) + ")";
  fk.toks.push_back(Token{Kind::kPunct, text, text});
  items_.push_back(std::move(fk));
}

// The text is cut into pieces after a leading blank, so it joins as ", text" and DropConstraint
// can later find its CONSTRAINT name; an unclosed quote raises RebuildError.
void TableDefinition::AddConstraint(std::string_view text) {
  Item constraint;
  constraint.isColumn = false;
  constraint.toks.push_back(Token{Kind::kSpace, " ", " "});
  for (auto& t : TokenizeTableSql(text)) constraint.toks.push_back(std::move(t));
  items_.push_back(std::move(constraint));
}

// Only table constraints that start with CONSTRAINT name are matched, by unquoted name without
// case; the first match is erased and true is returned, otherwise false.
bool TableDefinition::DropConstraint(std::string_view name) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->isColumn) continue;
    const std::vector<Token>& t = it->toks;
    size_t i = NextSig(t, 0);
    if (i >= t.size() || !t[i].IsWord("CONSTRAINT")) continue;
    i = NextSig(t, i + 1);
    if (i < t.size() && IEquals(t[i].value, name)) {
      items_.erase(it);
      return true;
    }
  }
  return false;
}

// The caller gives the table name, so the same definition can be written under another name;
// entries are joined with bare commas because each keeps its own leading blanks, and suffix_
// follows the ")".
std::string TableDefinition::CreateSql(std::string_view tableName) const {
  std::string r = "CREATE TABLE " + QuoteIdent(tableName) + " (";
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i) r += ",";
    r += JoinTokens(items_[i].toks);
  }
  r += ")" + suffix_;
  return r;
}

}  // namespace dorvan::gateway::sqlite_rebuild
