// script_table's script of a table, built from the result sets of sp_help.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/results/schema_rows.h"

namespace dorvan::gateway {

// The script cannot be built; what() is the whole answer.
struct ScriptTableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// From every result set of sp_help (the first one, the summary, included):
// one line per column with its default and collation, the primary key line,
// and the sorted constraint lines. Raises ScriptTableError.
std::string GetTableSchemaText_ForScriptTable(const std::vector<RowSet>& helpSets,
                                              std::string_view table,
                                              std::string_view databaseCollation);

}  // namespace dorvan::gateway
