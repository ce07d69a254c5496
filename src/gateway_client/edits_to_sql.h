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

#include "gateway_client/dataset.h"

namespace dorvan {

inline constexpr const char* kNewCommand = "--new command";

// "[" + name + "]" with every "]" doubled.
std::string QuoteSqlName(std::string_view name);
// The name as it is when it is a plain identifier (ASCII letters, digits, "_",
// "@", "#", "$", not starting with a digit), else QuoteSqlName.
std::string SqlNameOrQuoted(std::string_view name);
// The SQL literal of a stored value of a field.
std::string SqlLiteral(const TFieldDef& field, const std::optional<std::string_view>& stored);

struct TSqlGenSettings {
  std::string table;              // "[" + name + "]"
  std::vector<std::string> keys;  // key column names, trimmed
  std::string keyText;            // the key as set, for messages
  bool insertPrimaryKey = true;
  bool php = false;
};

// The statements of a delta (each after a separator line). Raises the texts
// of the generation errors; `progress` is called every 100 processed rows.
std::vector<std::string> StatementsFromDelta(const TDelta& delta, const TSqlGenSettings& settings,
                                             const std::function<void(int, int)>& progress = {});

}  // namespace dorvan
