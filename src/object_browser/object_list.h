// What the F8 panel and the object tree show of the schema cache, and the
// texts their actions produce (names put into an editor, field lists,
// select statements).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "schema_cache/schema_cache.h"

namespace dorvan {

// Image numbers of the object lists: 0 key, 1 table, 2 view, 3 procedure,
// 4 function, 5 trigger, 7 group.
int ObjectImage(std::string_view type);
inline constexpr int kKeyImage = 0;
inline constexpr int kGroupImage = 7;

// The text of an object for "Search Text" (empty when unknown).
using TObjectTextOf = std::function<std::string(const std::string& name)>;

struct TObjectFilter {
  std::string Text;  // the word filter
  bool Tables = true, Views = true, Procedures = true, Triggers = true, Functions = true;
  bool SearchText = false;  // an object whose text matches is listed too
};

struct TObjectRow {
  std::string Name;
  std::string Type;
  int Image = 1;
};

// The F8 list: cached objects in cache order whose name (or, with
// SearchText, whose text) passes the word filter and whose type's box is
// ticked; other types are never listed. Objects without a name are skipped
// with the notice "empty table name".
std::vector<TObjectRow> FilterObjects(const TSchemaCache& cache, const TObjectFilter& filter,
                                      const TObjectTextOf& textOf = {},
                                      const std::function<void(const std::string&)>& notice = {});

struct TFieldRow {
  std::string Name;
  std::string Type;
  bool Key = false;  // a column of the table's primary key
};

// The fields of an object as the cache holds them ("name: type" lines) that
// pass the field filter's words.
std::vector<TFieldRow> FieldRows(const TSchemaCache& cache, std::string_view object, std::string_view fieldFilter);
// Fields are read from the server for tables and views only.
bool HasFields(std::string_view type);

struct TTreeGroup {
  std::string Caption;  // "Tables", "Views", "Procedures", "Functions", "Triggers", "Other"
  std::vector<TObjectRow> Items;
};
// The object tree: the five groups always, "Other" only when it holds objects.
std::vector<TTreeGroup> BuildObjectTree(const TSchemaCache& cache, std::string_view filterText, bool searchText,
                                        const TObjectTextOf& textOf = {});

// Where EditObjectByName sends a name: tables to the table editor, views,
// procedures, functions and triggers to "Edit Object", anything else nowhere.
enum class TEditTarget { None, Table, Object };
TEditTarget EditTargetOf(const TSchemaCache& cache, std::string_view name);

// "Select/Edit top N" and "Select count(*)" are offered for tables and views.
bool OffersSelect(std::string_view type);
// "select top N * from [name]"; behind a ".php" gateway "select * from `name` limit N".
std::string SelectTopSql(std::string_view name, int count, bool phpGateway);
std::string SelectCountSql(std::string_view name);

// Inserting a name into an editor line at a caret column (bytes): the line
// is padded with blanks up to the caret; with `addCommas`, ", " goes before
// the text unless the character before the caret is none, a blank, ",",
// ".", "[" or "]", and after it under the same rule for the character at
// the caret.
struct TInsertion {
  std::string Line;     // the new line
  size_t Position = 0;  // where the inserted text begins
  size_t Length = 0;    // what was inserted, commas included
};
TInsertion InsertWithCommas(std::string_view line, size_t caretColumn, std::string_view text, bool addCommas);

// "Copy fields" / "Copy field names" (names) and "Copy fields names and
// types": "a, b" or "a int, b nvarchar(50)" (a name holding ":" is split there
// into name and type).
enum class TCopyFieldsForm { Names, NamesAndTypes };
std::string CopyFieldsText(const std::vector<TFieldRow>& rows, TCopyFieldsForm form);

}  // namespace dorvan
