// Turning dataset edits into SQL statements: literals, names, and the update,
// insert and delete statements of a delta. Every generated script separates
// its statements with the line "--new command".
//
// Values always become literals ("'" doubled inside quotes; numbers, booleans
// and binary values only when they are well-formed, else quoted), and names
// that are not plain identifiers are bracketed with "]" doubled, so nothing in
// a cell or a column name can change what a statement does.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/dataset.h"
#include "util/statement_separator.h"

namespace dorvan {


// The name as it is when it is a plain identifier (ASCII letters, digits, "_",
// "@", "#", "$", not starting with a digit), else bracketed with "]" doubled.
std::string SqlNameOrQuoted(std::string_view name);
// The SQL literal of a stored value of a field.
std::string SqlLiteral(const TFieldDef& field, const std::optional<std::string_view>& stored);
void AppendSqlLiteral(std::string& out, const TFieldDef& field, const std::optional<std::string_view>& stored);

// Everything the statements need besides the rows: given as values, so any
// dataset (a grid's, an import's, a comparison's) can be turned into SQL.
struct TSqlGenSettings {
  std::string table;              // "[" + name + "]"
  std::vector<std::string> keys;  // key column names
  std::string keyText;            // the key as set, for messages
  bool insertPrimaryKey = true;   // inserts name the key columns
  bool identityInsert = false;    // the delta script switches identity insert on first
  TSqlFlavour flavour = TSqlFlavour::Standard;
  // The write-back form of a result's edits: the script is one transaction
  // ("begin transaction" ... "commit transaction", sent as one request);
  // NULL stays NULL in every type; an inserted row names only its filled
  // columns, so defaults and identities apply; every update and delete is
  // followed in its own statement piece by a check that it changed exactly
  // one row, whose error names the row. A row changed or deleted meanwhile,
  // or a key that matches several rows, fails the whole script.
  bool checkedApply = false;
};

// The check after an update or delete of a checked script: raises an error
// naming the row unless the statement changed exactly one row.
std::string RowCountCheck(const std::string& rowText);

// The statements of a delta (each after a separator line). Raises the texts
// of the generation errors; `progress` is called every 100 processed rows.
std::vector<std::string> StatementsFromDelta(const TDelta& delta, const TSqlGenSettings& settings,
                                             const std::function<void(int, int)>& progress = {});

struct TDeltaScript {
  std::vector<std::string> lines;  // the identity-insert switch when asked, then the statements
  int deltaRows = 0;               // delta rows walked (a modification is two)
};
// The script of a dataset's change log. Checks the key and the table, posts a
// pending edit, raises "No updates performed" for an empty change log.
TDeltaScript DeltaScript(TDataSet& dataset, const TSqlGenSettings& settings,
                         const std::function<void(int, int)>& progress = {});
// One insert per visible row, each after a separator line (the flavour does
// not apply: the table is named as set).
std::vector<std::string> InsertStatements(const TDataSet& dataset, const TSqlGenSettings& settings);
// One update per visible row by its key, each after a separator line.
std::vector<std::string> UpdateStatements(const TDataSet& dataset, const TSqlGenSettings& settings);

}  // namespace dorvan
