// The structure commands that work on files of the page folder and need
// nothing of a database's own catalog: import_file runs a script file,
// export_database writes every table into one file. Both pages register them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "gateway_page/text/structure_params.h"

namespace dorvan::gateway {

class GatewayPage;

// The user tables of the page's database, in the order they are exported.
using TableLister = std::function<std::vector<std::string>(GatewayPage& page)>;

// Script files that import_file runs inside one another at most.
inline constexpr size_t kMaxImportFileDepth = 16;

// import_file: the script file (inside the page folder) split before every
// "INSERT INTO " and run as a script. A script may run others, but not one
// that is running already (itself), and no deeper than kMaxImportFileDepth.
void ImportFile(GatewayPage& page, const StructureParams& p);
// export_database: every table of listTables into "<database>_<time>.db_bak"
// in the folder "exports" under the backup root ("local"), or in the folder
// below the page folder named by the setting "export_alias_" + alias.
void ExportEntireDatabase(GatewayPage& page, const StructureParams& p, const TableLister& listTables);

}  // namespace dorvan::gateway
