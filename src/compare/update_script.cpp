/*
 * Builds the script that makes one object's destination text match its source text, and a whole
 * sync script from a comparison. Tables are read as column lines plus a "primary key:" line.
 * Missing columns are added (create table when the destination is empty), and a differing key
 * becomes a dorvan set_primary_key command. The other updatable types (V, SP, FN, TR) must start
 * with CREATE, which becomes ALTER when the destination exists. Drops and other changes are never
 * scripted; they come back as NotScripted reasons.
 */
#include "compare/update_script.h"

#include <algorithm>

#include "ddl/ddl_text_forms.h"
#include "sql/lexer.h"
#include "sql/quoting.h"
#include "util/text.h"

namespace dorvan::compare {

namespace {

bool IsKeyLine(std::string_view line) { return IStartsWith(Trim(line), "primary key:"); }

// The column name of a table line: up to the first blank, unbracketed, lower case.
std::string ColumnKey(std::string_view line) {
  // Example: "[Name] int NULL" keeps "[Name]", which is then unbracketed and lowered; a name with
  // a blank inside is cut at that blank.
  std::string t = Trim(line);
  size_t blank = t.find(' ');
  if (blank != std::string::npos) t.resize(blank);
  return ToLower(sql::UnbracketName(t));
}

// A column line as it goes into a script: an inline key marker (the embedded
// page's) and the collation (the embedded page writes an empty one) left out.
std::string ScriptColumnLine(std::string line) {
  // Every " PRIMARY KEY" (12 characters) is erased. COLLATE cuts off the rest of the line, so "a
  // int COLLATE X NOT NULL" becomes "a int".
  for (size_t p; (p = IFind(line, " PRIMARY KEY")) != std::string::npos;) line.erase(p, 12);
  size_t c = IFind(line, " COLLATE");
  if (c != std::string::npos) line.resize(c);
  return Trim(line);
}

std::vector<std::string> LowerAll(std::vector<std::string> v) {
  for (auto& s : v) s = ToLower(s);
  return v;
}

TUpdateScript TableScript(std::string_view name, std::string_view source, std::string_view destination) {
  TUpdateScript r;
  r.Note = kTableUpdateNote;
  std::vector<std::string> destColumns;
  for (const auto& l : SplitTextLines(destination))
    if (!IsBlankText(l) && !IsKeyLine(l)) destColumns.push_back(ColumnKey(ScriptColumnLine(l)));
  std::vector<std::string> lines;
  for (const auto& l : SplitTextLines(source)) {
    if (IsBlankText(l) || IsKeyLine(l)) continue;
    std::string column = ScriptColumnLine(l);
    // Columns are matched by name key only, so a column whose type or nullability differs is not
    // scripted.
    if (std::find(destColumns.begin(), destColumns.end(), ColumnKey(column)) == destColumns.end())
      lines.push_back(column + ",");
  }
  const std::string quoted = sql::QuoteName(name);
  const bool create = Trim(destination).empty();
  std::string script;
  if (!lines.empty()) {
    // Drops the comma after the last column. For example, source columns a and b against
    // destination a give "alter table" with the quoted name and " Add", then the b line with no
    // trailing comma.
    lines.back().pop_back();
    script = (create ? "create table " + quoted + " (" : "alter table " + quoted + " Add") + std::string("\r\n");
    for (const auto& l : lines) script += l + "\r\n";
    if (create) script += ")\r\n";
  }
  std::vector<std::string> sourceKey = TableKeyColumns(source), destKey = TableKeyColumns(destination);
  // Keys are compared lower-cased. A source without a key never scripts one, and a key change
  // follows the column script after kNewCommand.
  if (!sourceKey.empty() && LowerAll(sourceKey) != LowerAll(destKey)) {
    if (!script.empty()) script += std::string(kNewCommand) + "\r\n";
    script += "dorvan set_primary_key " + sql::UnbracketName(Trim(name)) + "|" + Join(sourceKey, ",") + "\r\n";
  }
  if (script.empty())
    r.NotScripted =
        "only new columns and the primary key are scripted; this table differs otherwise "
        "(column types, nullability, defaults or columns the source lacks)";
  r.Script = std::move(script);
  return r;
}

}  // namespace

bool IsUpdatableType(std::string_view t) { return t == "T" || t == "V" || t == "SP" || t == "FN" || t == "TR"; }

// The last key line wins. "primary key: Id, Code" gives {"Id", "Code"}, and blank entries are
// dropped.
std::vector<std::string> TableKeyColumns(std::string_view tableText) {
  std::string keyLine;
  for (const auto& l : SplitTextLines(tableText))
    if (IsKeyLine(l)) keyLine = l;
  std::vector<std::string> keys;
  if (keyLine.empty()) return keys;
  for (const auto& k : Split(keyLine.substr(keyLine.find(':') + 1), ",")) {
    std::string t = Trim(k);
    if (!t.empty()) keys.push_back(t);
  }
  return keys;
}

TUpdateScript BuildUpdateScript(std::string_view typeLite, std::string_view name, std::string_view source,
                                std::string_view destination) {
  TUpdateScript r;
  // Checked in order: the type, then an empty source (so drops are never scripted), then
  // TableScript for tables, else the CREATE test.
  if (!IsUpdatableType(typeLite)) {
    r.NotScripted = "objects of this type are not scripted";
    return r;
  }
  if (Trim(source).empty()) {
    r.NotScripted = "the source side has no such object (nothing is dropped)";
    return r;
  }
  if (typeLite == "T") return TableScript(name, source, destination);
  // The first statement word must be CREATE: anything else (a text the server
  // could not give) is not a script.
  sql::Lexer lx(source);
  sql::Token first;
  if (!lx.NextSignificant(first) || !sql::IsKeyword(source, first, "create")) {
    r.NotScripted = "its text does not begin with CREATE";
    return r;
  }
  // Trailing blanks are trimmed and one CRLF added. CREATE becomes ALTER only when the destination
  // has text, so a missing object is created.
  std::string text = TrimRight(source) + "\r\n";
  if (!Trim(destination).empty()) ddl::CreateToAlter(text);
  r.Script = std::move(text);
  return r;
}

TSyncScript BuildSyncScript(const TDdlComparison& comparison, TScriptDirection direction) {
  // Tables come first, then FN, V, SP, TR, with all other types last; stable_sort keeps the merged
  // order within each rank.
  auto creationRank = [](const std::string& t) {
    return t == "T" ? 0 : t == "FN" ? 1 : t == "V" ? 2 : t == "SP" ? 3 : t == "TR" ? 4 : 5;
  };
  std::vector<const TDatabaseObjectX*> objects(comparison.Merged().begin(), comparison.Merged().end());
  std::stable_sort(objects.begin(), objects.end(), [&](const TDatabaseObjectX* a, const TDatabaseObjectX* b) {
    return creationRank(a->ObjectTypeLite) < creationRank(b->ObjectTypeLite);
  });
  TSyncScript out;
  for (const auto* o : objects) {
    TObjectState s = StateOf(*o);
    // Only differing objects are tried. Each one that yields no script is listed with its reason,
    // and kNewCommand separates the scripted ones.
    if (s == TObjectState::Identical || s == TObjectState::EmptyInBoth) continue;
    std::string left = comparison.LeftText(o->ObjectName), right = comparison.RightText(o->ObjectName);
    bool toRight = direction == TScriptDirection::ToRight;
    TUpdateScript u = BuildUpdateScript(o->ObjectTypeLite, o->ObjectName, toRight ? left : right, toRight ? right : left);
    if (u.Script.empty()) {
      out.NotScripted.push_back("[" + o->ObjectTypeLite + "] " + o->ObjectName + ": " + u.NotScripted);
      continue;
    }
    if (!out.Script.empty()) out.Script += std::string(kNewCommand) + "\r\n";
    out.Script += u.Script;
    ++out.Scripted;
  }
  return out;
}

}  // namespace dorvan::compare
