/*
 * Turns the text form of table edits into TChangeLine records, applies those records to an
 * in-memory column list, and prints column lists as descriptor or definition text.
 * ParseChangeLines walks the lines and hands each action line to ParseLine. ParseLine reads the
 * action word and then its names through TakeName and RequireName, raising std::invalid_argument,
 * which ParseChangeLines rethrows with the line number. ApplyChangeLine finds columns by
 * EditorNameKey and mirrors each action on the list, leaving it unchanged for the actions that
 * have no column effect.
 */
#include "table_editor/change_lines.h"

#include <algorithm>
#include <stdexcept>

#include "schema_cache/schema_names.h"
#include "util/text.h"

namespace dorvan {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanks(std::string_view& s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
}

// A plain or bracketed name from the front of `s`; "" when there is none.
std::string TakeName(std::string_view& s) {
  // Example: "[a]]b] int" gives "a]b" and leaves " int". A plain name runs to the next blank, so a
  // "]" or "," stays part of it. Empty input gives "".
  SkipBlanks(s);
  std::string name;
  if (!s.empty() && s.front() == '[') {
    size_t i = 1;
    bool closed = false;
    for (; i < s.size(); ++i) {
      if (s[i] == ']') {
        if (i + 1 < s.size() && s[i + 1] == ']') {
          name += ']';
          ++i;
          continue;
        }
        closed = true;
        ++i;
        break;
      }
      name += s[i];
    }
    if (!closed) throw std::invalid_argument("a bracketed name is not closed");
    s.remove_prefix(i);
    return name;
  }
  size_t end = 0;
  while (end < s.size() && !IsBlank(s[end])) ++end;
  name = std::string(s.substr(0, end));
  s.remove_prefix(end);
  return name;
}

std::string RequireName(std::string_view& s, const char* what) {
  std::string name = TakeName(s);
  if (name.empty()) throw std::invalid_argument(std::string("missing ") + what);
  return name;
}

// Takes a trailing word sequence ("not null") off the text, any case.
bool TakeSuffix(std::string& text, std::string_view words) {
  // The match is made on a lowercased copy but the cut is made on the original, so the remaining
  // text keeps its case. A blank must stand before the words, so "isnull" does not lose "null".
  const std::string lower = ToLower(text);
  if (!EndsWith(lower, words)) return false;
  const size_t at = lower.size() - words.size();
  if (at > 0 && !IsBlank(lower[at - 1])) return false;
  text = Trim(std::string_view(text).substr(0, at));
  return true;
}

// -1: not given; 0 "not null"; 1 "null".
int TakeNulls(std::string& text) {
  // "not null" is tried first, because "null" alone would match the end of "int not null" and
  // leave "int not".
  if (TakeSuffix(text, "not null")) return 0;
  if (TakeSuffix(text, "null")) return 1;
  return -1;
}

// The position of the word "default" standing alone outside parentheses and quotes.
size_t FindDefaultWord(std::string_view s) {
  int depth = 0;
  bool quoted = false;
  // Each quote flips the quoted state, so a doubled '' inside a string flips it twice and stays
  // quoted. Example: "int not null default (0)" gives 13, while "defaults" is never matched.
  for (size_t i = 0; i + 7 <= s.size(); ++i) {
    char c = s[i];
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && (i == 0 || IsBlank(s[i - 1])) && IEquals(s.substr(i, 7), "default") &&
        (i + 7 == s.size() || IsBlank(s[i + 7])))
      return i;
  }
  return std::string_view::npos;
}

TChangeLine ParseLine(std::string_view line) {
  TChangeLine c;
  std::string_view s = line;
  SkipBlanks(s);
  size_t end = 0;
  while (end < s.size() && !IsBlank(s[end])) ++end;
  const std::string word = ToLower(s.substr(0, end));
  s.remove_prefix(end);
  // rest gives a trimmed copy without consuming s, which is why the final check below skips the
  // kinds that use it.
  auto rest = [&] { return Trim(s); };
  if (word == "add") {
    c.kind = TChangeKind::Add;
    c.column.name = RequireName(s, "column name");
    std::string body = rest();
    // The default is split off first, so null words inside the default text are never taken.
    // Example: "add Qty int not null default 0" gives default "0", and "int not null" then loses
    // its null words, leaving a type built from "int". With no null word at all the column allows
    // NULL.
    if (size_t d = FindDefaultWord(body); d != std::string::npos) {
      c.column.defaultText = Trim(std::string_view(body).substr(d + 7));
      if (c.column.defaultText.empty()) throw std::invalid_argument("missing default text");
      body = Trim(std::string_view(body).substr(0, d));
    }
    c.column.allowNulls = TakeNulls(body) != 0;
    c.column.type = ApplyTypeTextRule(body);
    if (Trim(c.column.type).empty()) throw std::invalid_argument("missing type");
    c.name = c.column.name;
  } else if (word == "rename") {
    c.kind = TChangeKind::Rename;
    c.name = RequireName(s, "column name");
    c.other = RequireName(s, "new name");
  } else if (word == "type") {
    c.kind = TChangeKind::Type;
    c.name = RequireName(s, "column name");
    std::string body = rest();
    // The words come off the end in this order, so identity must stand before the null words.
    // Example: "int identity not null" gives not null, identity and type "int".
    c.nulls = TakeNulls(body);
    c.identity = TakeSuffix(body, "identity");
    c.type = ApplyTypeTextRule(body);
    if (Trim(c.type).empty()) throw std::invalid_argument("missing type");
  } else if (word == "default" || word == "nulls") {
    c.kind = word == "default" ? TChangeKind::Default : TChangeKind::Nulls;
    c.name = RequireName(s, "column name");
    c.text = rest();
    if (c.text.empty()) throw std::invalid_argument("missing text");
  } else if (word == "drop-default" || word == "drop") {
    c.kind = word == "drop" ? TChangeKind::Drop : TChangeKind::DropDefault;
    c.name = RequireName(s, "column name");
  } else if (word == "key") {
    c.kind = TChangeKind::Key;
    // Bracketed names go through TakeName; a plain name runs to the next comma and is trimmed.
    // Example: "key Id, [Order Date]" gives Id and Order Date. A bare "key" gives no names, which
    // clears the key when the line is applied.
    while (true) {
      SkipBlanks(s);
      if (s.empty()) break;
      std::string name;
      if (s.front() == '[') {
        name = TakeName(s);
      } else {
        size_t comma = s.find(',');
        name = Trim(s.substr(0, comma));
        s.remove_prefix(comma == std::string_view::npos ? s.size() : comma);
      }
      if (name.empty()) throw std::invalid_argument("an empty key column");
      c.keys.push_back(name);
      SkipBlanks(s);
      if (!s.empty() && s.front() == ',') s.remove_prefix(1);
    }
  } else if (word == "foreign-key") {
    c.kind = TChangeKind::ForeignKey;
    c.name = RequireName(s, "column name");
    SkipBlanks(s);
    c.other = RequireName(s, "referenced table");
    // TABLE.COLUMN: a plain TABLE reaches up to the last ".".
    if (!Contains(c.other, ".") || (!s.empty() && s.front() == '.')) {
      if (s.empty() || s.front() != '.') throw std::invalid_argument("expected TABLE.COLUMN");
      s.remove_prefix(1);
      c.text = RequireName(s, "referenced column");
    } else {
      const size_t dot = c.other.rfind('.');
      c.text = c.other.substr(dot + 1);
      c.other.resize(dot);
      if (c.text.empty() || c.other.empty()) throw std::invalid_argument("expected TABLE.COLUMN");
    }
  } else if (word == "rename-table") {
    c.kind = TChangeKind::RenameTable;
    c.name = RequireName(s, "new table name");
  } else if (word == "drop-table") {
    c.kind = TChangeKind::DropTable;
  } else {
    throw std::invalid_argument("unknown action " + word);
  }
  // The kinds listed here have already used all their text; every other action must end right
  // after its names.
  if (c.kind != TChangeKind::Add && c.kind != TChangeKind::Type && c.kind != TChangeKind::Default &&
      c.kind != TChangeKind::Nulls && c.kind != TChangeKind::Key && !Trim(s).empty())
    throw std::invalid_argument("unexpected text after the action: " + Trim(s));
  return c;
}

TEditorColumn* Find(std::vector<TEditorColumn>& columns, std::string_view name) {
  for (auto& c : columns)
    if (EditorNameKey(c.name) == EditorNameKey(name)) return &c;
  return nullptr;
}

}  // namespace

std::vector<TChangeLine> ParseChangeLines(std::string_view text) {
  std::vector<TChangeLine> out;
  int number = 0;
  for (const std::string& raw : SplitTextLines(text)) {
    ++number;
    const std::string line = Trim(raw);
    if (line.empty() || StartsWith(line, "--")) continue;
    try {
      TChangeLine c = ParseLine(line);
      c.lineNumber = number;
      c.source = line;
      out.push_back(std::move(c));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("line " + std::to_string(number) + ": " + e.what() + ": " + line);
    }
  }
  return out;
}

std::string FormatColumnDescriptors(const std::vector<TEditorColumn>& columns) {
  std::vector<std::string> cells;
  for (const auto& c : columns) {
    std::string type = c.type;
    std::string cell;
    // Example: Price, decimal(10, 2), not nullable, default 0 gives
    // "Price:decimal:10:2:REQ:DEF=0". Colons in the default become "[colon]" so the cell still
    // splits on ":". A type that does not end in ")" stays whole.
    if (size_t open = type.find('('); open != std::string::npos && EndsWith(type, ")")) {
      cell = c.name + ":" + type.substr(0, open);
      for (const auto& p : Split(type.substr(open + 1, type.size() - open - 2), ",")) cell += ":" + Trim(p);
    } else {
      cell = c.name + ":" + type;
    }
    if (!c.nullable) cell += ":REQ";
    if (c.identity) cell += ":IDENT";
    if (c.key) cell += ":PK";
    if (c.defaultText) cell += ":DEF=" + ReplaceAll(*c.defaultText, ":", "[colon]");
    cells.push_back(cell);
  }
  return Join(cells, "\t");
}

void ApplyChangeLine(const TChangeLine& change, std::vector<TEditorColumn>& columns) {
  // Null when no column has the name. Then every action except Add and Key leaves the list as it
  // is, and Drop removes nothing because no element has a null address.
  TEditorColumn* column = Find(columns, change.name);
  switch (change.kind) {
    case TChangeKind::Add: {
      TEditorColumn c;
      c.name = PlainName(change.column.name);
      c.identity = IContains(change.column.type, "identity");
      // The identity word is removed from a lowercased copy, so "INT IDENTITY" gives "int". An
      // identity column never allows NULL.
      c.type = c.identity ? Trim(ReplaceAll(ToLower(change.column.type), "identity", "")) : change.column.type;
      c.nullable = change.column.allowNulls && !c.identity;
      if (!change.column.defaultText.empty()) c.defaultText = change.column.defaultText;
      columns.push_back(std::move(c));
      break;
    }
    case TChangeKind::Rename:
      if (column) column->name = PlainName(change.other);
      break;
    case TChangeKind::Type:
      if (column) {
        column->type = change.type;
        // A type action can set identity but never clear it. nulls -1 keeps the current
        // nullability, and an identity column stays not nullable.
        column->identity = column->identity || change.identity;
        if (change.nulls >= 0) column->nullable = change.nulls == 1 && !column->identity;
      }
      break;
    case TChangeKind::Default:
      if (column) column->defaultText = change.text;
      break;
    case TChangeKind::DropDefault:
      if (column) column->defaultText.reset();
      break;
    case TChangeKind::Drop:
      columns.erase(std::remove_if(columns.begin(), columns.end(),
                                   [&](const TEditorColumn& c) { return &c == column; }),
                    columns.end());
      break;
    case TChangeKind::Key:
      for (auto& c : columns) {
        // Every column's key flag is recomputed, so columns that are not named lose it and an
        // empty list clears the key. Key columns become not nullable.
        c.key = std::any_of(change.keys.begin(), change.keys.end(),
                            [&](const std::string& k) { return EditorNameKey(k) == EditorNameKey(c.name); });
        if (c.key) c.nullable = false;
      }
      break;
    // Nulls, foreign-key, rename-table and drop-table leave the columns unchanged.
    default:
      break;
  }
}

std::string DefinitionText(const std::vector<TEditorColumn>& columns) {
  std::string out;
  for (const auto& c : columns) {
    // Example: an identity int key column Id gives Id, int, not null, identity, an empty default
    // and key, TAB-separated.
    out += c.name + "\t" + c.type + "\t" + (c.nullable ? "null" : "not null") + "\t" +
           (c.identity ? "identity" : "") + "\t" + c.defaultText.value_or("") + "\t" + (c.key ? "key" : "") + "\n";
  }
  return out;
}

}  // namespace dorvan
