/*
 * Builds the text pieces of the schema and structure modes from strings and column records.
 * FixObjectName finds the first line that starts with "create " in any case and skips the
 * statement word and the object kind. It then reads the name, taking bracketed parts whole (and,
 * on SQLite pages, quoted parts too), and splices the given full name in its place. The column
 * formats share IsCharType, IsTextType and IsDecimalType to choose which length, precision or
 * collation a column carries.
 */
#include "gateway_page/text/schema_text.h"

#include "gateway_page/request/request_context.h"
#include "gateway_page/text/name_quoting.h"
#include "util/sections.h"
#include "util/text.h"

namespace dorvan::gateway {
namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBracketedWhole(std::string_view s) {
  size_t pos = 0;
  // Only a single bracketed part spanning the whole text counts: "[a]]b]" does, while "[a].[b]"
  // stops after "[a]" and does not.
  return !s.empty() && s[0] == '[' && ReadNamePart(s, pos) && pos == s.size();
}

// A "quoted", `quoted` or 'quoted' name part at pos (the closing character
// doubled inside); moves pos after it. False when it is not closed.
bool ReadQuotedPart(std::string_view s, size_t& pos) {
  // The opening character is also the closing one, so "\"a\"\"b\"" is read as one part ending
  // after the last quote; pos is left untouched when no closing character follows.
  const char close = s[pos];
  for (size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] != close) continue;
    if (i + 1 < s.size() && s[i + 1] == close) {
      ++i;
      continue;
    }
    pos = i + 1;
    return true;
  }
  return false;
}

std::string FixObjectNameFull(std::string_view full, std::string_view text, NameQuotes quotes) {
  // The search runs on a lower-cased copy so "CREATE" and "Create" are found, while positions are
  // applied to the original text; a create that does not begin the text must begin a line.
  std::string lower = ToLower(text);
  size_t start;
  if (StartsWith(lower, "create ")) {
    start = 0;
  } else {
    size_t p = lower.find("\ncreate ");
    if (p == std::string::npos) return std::string(text);
    start = p + 1;
  }
  size_t pos = start;
  // Two words ("create" and the object kind), each followed by white space.
  for (int w = 0; w < 2; ++w) {
    while (pos < text.size() && !IsWhite(text[pos])) ++pos;
    size_t ws = pos;
    while (pos < text.size() && IsWhite(text[pos])) ++pos;
    // No blank after a word, or nothing after the blanks, means there is no name to replace, so
    // the text comes back unchanged.
    if (pos == ws || pos >= text.size()) return std::string(text);
  }
  // The name: quoted parts are taken whole, and a parameter list that
  // follows without a blank is not part of it.
  size_t nameStart = pos;
  while (pos < text.size()) {
    char c = text[pos];
    if (IsWhite(c) || c == '(') break;
    size_t p = pos;
    if (c == '[' && ReadNamePart(text, p)) {
      pos = p;
      continue;
    }
    if (quotes == NameQuotes::kSqlite && (c == '"' || c == '`' || c == '\'') && ReadQuotedPart(text, p)) {
      pos = p;
      continue;
    }
    ++pos;
  }
  size_t nameEnd = pos;
  if (nameEnd == nameStart) return std::string(text);
  size_t replaceEnd = nameEnd;
  if (nameEnd < text.size() && text[nameEnd] != '(') {
    size_t ws = nameEnd;
    while (ws < text.size() && IsWhite(text[ws])) ++ws;
    if (ws == text.size()) return std::string(text);  // no word after the name
    // Blanks between the name and the next word collapse to the last of them: "foo \r\n(a int)"
    // keeps only "\n" after the new name.
    replaceEnd = ws - 1;  // keep the last white-space character
  } else if (nameEnd == text.size()) {
    return std::string(text);
  }
  std::string out(text.substr(0, nameStart));
  out += full;
  out += text.substr(replaceEnd);
  return out;
}

}  // namespace

std::string FixObjectName(std::string_view fullName, std::string_view text, NameQuotes quotes) {
  std::string full(fullName);
  // A dotted name is used exactly as given; only an undotted name that is not already one
  // bracketed part goes through AddBrackets.
  if (full.find('.') == std::string::npos && !IsBracketedWhole(full))
    full = AddBrackets(full);
  return FixObjectNameFull(full, text, quotes);
}

std::string FixObjectName(std::string_view owner, std::string_view name,
                          std::string_view text) {
  // Both parts go through AddBrackets separately, and bracket quoting is always used here.
  return FixObjectNameFull(AddBrackets(owner) + "." + AddBrackets(name), text, NameQuotes::kBrackets);
}

std::string NormalizeTableTypeName(std::string_view name) {
  if (name.find("TT_") == std::string_view::npos) return std::string(name);
  // The last nine characters are cut first, then every "TT_" left is removed, not only a leading
  // one; a name of nine characters or fewer becomes empty.
  std::string_view cut = name.size() > 9 ? name.substr(0, name.size() - 9) : std::string_view();
  return ReplaceAll(cut, "TT_", "");
}

bool IsCharType(std::string_view t) {
  return t == "nvarchar" || t == "varchar" || t == "nchar" || t == "char";
}
bool IsTextType(std::string_view t) { return IsCharType(t) || t == "ntext" || t == "text"; }
bool IsDecimalType(std::string_view t) { return t == "decimal" || t == "numeric"; }

std::string LengthText(std::string_view size) {
  // Only the comparison uses the trimmed size; any other size is written as sent, so " 50" gives
  // "( 50)".
  return "(" + (Trim(size) == "-1" ? std::string("MAX") : std::string(size)) + ")";
}

std::string TableSchemaText(const std::vector<TableColumnInfo>& columns,
                            const std::vector<std::string>& keyColumns,
                            std::string_view databaseCollation) {
  std::string out;
  for (const auto& c : columns) {
    out += c.name + " " + c.type;
    if (IsCharType(c.type)) out += LengthText(c.size);
    if (IsDecimalType(c.type)) out += " (" + c.prec + "," + c.scale + ")";
    if (c.identity) out += " IDENTITY";
    out += c.nullable ? " NULL" : " NOT NULL";
    if (c.defaultText) out += " DEFAULT " + *c.defaultText;
    if (IsTextType(c.type))
      out += " COLLATE " + (c.collation ? *c.collation : std::string(databaseCollation));
    out += "\r\n";
  }
  if (!keyColumns.empty()) out += "\r\nPRIMARY KEY: " + Join(keyColumns, ",") + "\r\n";
  return out;
}

std::string ColumnDescriptorLine(const std::vector<TableColumnInfo>& columns,
                                 const std::vector<std::string>& keyColumns) {
  std::string keys = ",";
  // Lower-cased keys are wrapped in commas so a column matches only a whole key name, ignoring
  // case: keys Id and Code give ",id,code,", which holds ",id," but not ",i,".
  for (const auto& k : keyColumns) keys += ToLower(k) + ",";
  std::string line;
  for (const auto& c : columns) {
    line += c.name + ":" + c.type;
    // A non-null identity key Id of type int gives "Id:int:REQ:IDENT:PK", and a nullable
    // nvarchar(max) column Note gives "Note:nvarchar:MAX".
    if (IsCharType(c.type)) line += ":" + (Trim(c.size) == "-1" ? std::string("MAX") : c.size);
    if (IsDecimalType(c.type)) line += ":" + c.prec + ":" + c.scale;
    // The table editor restates a column's whole type; these lengths are part of it.
    if ((c.type == "varbinary" || c.type == "binary") && !Trim(c.size).empty())
      line += ":" + (Trim(c.size) == "-1" ? std::string("MAX") : Trim(c.size));
    if ((c.type == "datetime2" || c.type == "time" || c.type == "datetimeoffset") && !Trim(c.scale).empty())
      line += ":" + Trim(c.scale);
    if (!c.nullable) line += ":REQ";
    if (c.identity) line += ":IDENT";
    if (Contains(keys, "," + ToLower(c.name) + ",")) line += ":PK";
    // ":" separates a descriptor's fields, so colons inside a default are written as "[colon]".
    if (c.defaultText) line += ":DEF=" + ReplaceAll(*c.defaultText, ":", "[colon]");
    line += "\t";
  }
  // Trim drops the TAB after the last descriptor; the check after it removes one trailing ",",
  // such as a last default ending in a comma leaves.
  line = Trim(line);
  if (EndsWith(line, ",")) line.pop_back();
  return line;
}

std::string TableFieldsLine(std::string_view table, std::string_view column,
                            std::string_view type, std::string_view size,
                            std::string_view prec, std::string_view scale) {
  std::string line = std::string(table) + "#" + std::string(column) + "#" + std::string(type);
  if (IsCharType(type)) line += LengthText(size);
  if (IsDecimalType(type))
    line += "(" + std::string(prec) + "," + std::string(scale) + ")";
  return line;
}

std::string ForeignKeyLine(std::string_view constraint, std::string_view childTable,
                           std::string_view childColumn, std::string_view parentTable,
                           std::string_view parentColumn, int ordinal) {
  return JoinSectionFields({std::string(constraint), std::string(childTable), std::string(childColumn),
                            std::string(parentTable), std::string(parentColumn), std::to_string(ordinal)});
}

std::string SchemaBlockHead(std::string_view name, std::string_view typeWord,
                            std::string_view owner) {
  return std::string(60, '+') + "\r\nOBJECT: " + std::string(name) + " TYPE: " +
         std::string(typeWord) + " OWNER: " + std::string(owner) + "\r\n" +
         std::string(60, '=') + "\r\n";
}

std::string EscapeMessageMarkers(std::string_view text) {
  // AppendVolumeUnescaped in the import code turns "<error :>" and "<warning :>" back into these
  // words.
  std::string r = ReplaceAll(text, "error:", "<error :>");
  ReplaceAllInPlace(r, "warning:", "<warning :>");
  return r;
}

}  // namespace dorvan::gateway
