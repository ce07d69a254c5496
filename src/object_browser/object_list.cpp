/*
 * Turns the schema cache's objects and field lines into rows for the object list and the object
 * tree. Rows are filtered by a word filter and, when asked, by each object's text through a lookup
 * the caller supplies. The other functions build the strings the panel's actions produce: select
 * statements, a name put into an editor line, and copied field lists. Nothing here changes the
 * cache.
 */
#include "object_browser/object_list.h"

#include "schema_cache/schema_names.h"
#include "sql/quoting.h"
#include "util/text.h"
#include "util/word_filter.h"

namespace dorvan {

// Any type not listed, the empty one included, shows the table image 1.
int ObjectImage(std::string_view type) {
  if (type == "T") return 1;
  if (type == "V") return 2;
  if (type == "SP") return 3;
  if (type == "FN") return 4;
  if (type == "TR") return 5;
  return 1;
}

namespace {

// A type outside the five boxes is never ticked, so such objects appear only in the tree's "Other"
// group.
bool TypeTicked(const TObjectFilter& f, std::string_view type) {
  if (type == "T") return f.Tables;
  if (type == "V") return f.Views;
  if (type == "SP") return f.Procedures;
  if (type == "TR") return f.Triggers;
  if (type == "FN") return f.Functions;
  return false;
}

// The name is tried first. An object's text is looked up only when the name fails, SearchText is
// on and a lookup was given.
bool Passes(const WordFilter& words, const TDatabaseObject& o, bool searchText, const TObjectTextOf& textOf) {
  if (words.Accepts(o.ObjectName)) return true;
  return searchText && textOf && words.Accepts(textOf(o.ObjectName));
}

}  // namespace

std::vector<TObjectRow> FilterObjects(const TSchemaCache& cache, const TObjectFilter& filter,
                                      const TObjectTextOf& textOf,
                                      const std::function<void(const std::string&)>& notice) {
  const WordFilter words(filter.Text);
  std::vector<TObjectRow> rows;
  for (const auto& o : cache.Objects) {
    if (o.ObjectName.empty()) {
      if (notice) notice("empty table name");
      continue;
    }
    if (!TypeTicked(filter, o.ObjectType)) continue;
    if (!Passes(words, o, filter.SearchText, textOf)) continue;
    rows.push_back({o.ObjectName, o.ObjectType, ObjectImage(o.ObjectType)});
  }
  return rows;
}

bool HasFields(std::string_view type) { return type == "T" || type == "V"; }

std::vector<TFieldRow> FieldRows(const TSchemaCache& cache, std::string_view object, std::string_view fieldFilter) {
  const WordFilter words(fieldFilter);
  const std::string table = Unbracket(object);
  std::vector<TFieldRow> rows;
  for (const auto& line : cache.FieldsOfTable(table)) {
    if (!words.Accepts(line)) continue;
    const size_t colon = line.find(':');
    // The line is split at its first ":", so "id: int" gives name "id" and type "int". A line
    // without ":" is all name, with an empty type. The word filter saw the whole line, type
    // included.
    TFieldRow row{Trim(line.substr(0, colon)), colon == std::string::npos ? "" : Trim(line.substr(colon + 1)), false};
    row.Key = cache.IsPrimaryKeyField(table, row.Name);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<TTreeGroup> BuildObjectTree(const TSchemaCache& cache, std::string_view filterText, bool searchText,
                                        const TObjectTextOf& textOf) {
  std::vector<TTreeGroup> groups = {{"Tables", {}},   {"Views", {}},    {"Procedures", {}},
                                    {"Functions", {}}, {"Triggers", {}}, {"Other", {}}};
  const WordFilter words(filterText);
  for (const auto& o : cache.Objects) {
    if (o.ObjectName.empty() || !Passes(words, o, searchText, textOf)) continue;
    // Group 5 is "Other"; it is dropped at the end when empty, so the result holds five or six
    // groups.
    size_t g = 5;
    if (o.ObjectType == "T") g = 0;
    else if (o.ObjectType == "V") g = 1;
    else if (o.ObjectType == "SP") g = 2;
    else if (o.ObjectType == "FN") g = 3;
    else if (o.ObjectType == "TR") g = 4;
    groups[g].Items.push_back({o.ObjectName, o.ObjectType, ObjectImage(o.ObjectType)});
  }
  if (groups.back().Items.empty()) groups.pop_back();
  return groups;
}

TEditTarget EditTargetOf(const TSchemaCache& cache, std::string_view name) {
  const std::string type = cache.ObjectTypeOf(name);
  if (type == "T") return TEditTarget::Table;
  if (type == "V" || type == "SP" || type == "FN" || type == "TR") return TEditTarget::Object;
  return TEditTarget::None;
}

bool OffersSelect(std::string_view type) { return type == "T" || type == "V"; }

std::string SelectTopSql(std::string_view name, int count, bool phpGateway) {
  if (phpGateway) {
    // Backquotes inside the name are doubled within the backquoted name.
    return "select * from `" + ReplaceAll(Unbracket(name), "`", "``") + "` limit " + std::to_string(count);
  }
  return "select top " + std::to_string(count) + " * from " + sql::QuoteName(name);
}

std::string SelectCountSql(std::string_view name) { return "select count(*) from " + sql::QuoteName(name); }

TInsertion InsertWithCommas(std::string_view line, size_t caretColumn, std::string_view text, bool addCommas) {
  std::string l(line);
  // A caret beyond the line's end pads with blanks, so the character before it is a blank and no
  // leading comma is added.
  if (l.size() < caretColumn) l.append(caretColumn - l.size(), ' ');
  const auto plain = [](char c) { return c == ' ' || c == ',' || c == '.' || c == '[' || c == ']'; };
  std::string insert(text);
  if (addCommas) {
    // For line "a b", caret 1 and text "x": the "a" before the caret is not plain, so ", x" is
    // inserted, and the blank at the caret is plain. The result is "a, x b" with Position 1 and
    // Length 3.
    if (caretColumn > 0 && !plain(l[caretColumn - 1])) insert = ", " + insert;
    if (caretColumn < l.size() && !plain(l[caretColumn])) insert += ", ";
  }
  l.insert(caretColumn, insert);
  return {l, caretColumn, insert.size()};
}

std::string CopyFieldsText(const std::vector<TFieldRow>& rows, TCopyFieldsForm form) {
  std::string out;
  for (const auto& r : rows) {
    std::string name = r.Name;
    std::string type = r.Type;
    if (const size_t colon = name.find(':'); colon != std::string::npos) {
      type = name.substr(colon + 1);
      name = name.substr(0, colon);
    }
    name = Trim(name);
    out += form == TCopyFieldsForm::Names ? name + ", " : name + " " + Trim(type) + ", ";
  }
  // Each item ends in ", "; trimming leaves "a, b," and the last comma is cut, giving "a, b". No
  // rows give an empty text.
  out = Trim(out);
  if (!out.empty() && out.back() == ',') out.pop_back();
  return out;
}

}  // namespace dorvan
