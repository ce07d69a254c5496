// SQL Server's ALTER TABLE forms that SQLite can only carry out by rebuilding
// the table (table_rebuild.h), in scripts sent to the embedded page.
#pragma once

#include <string_view>

namespace dorvan::gateway {

class GatewayPage;

// "ALTER TABLE t ADD [CONSTRAINT c] PRIMARY KEY | UNIQUE | FOREIGN KEY |
// CHECK ...", "ADD [CONSTRAINT c] DEFAULT <expression> FOR column", "DROP
// CONSTRAINT c" and "ALTER COLUMN column type [NULL | NOT NULL]": the table
// is rebuilt with its rows. False for any other statement (ADD and DROP of a
// column SQLite makes itself). A failure raises DbError: the batch fails and
// a script's later batches still run.
bool EmbeddedAlterTableStatement(GatewayPage& page, std::string_view statement);

}  // namespace dorvan::gateway
