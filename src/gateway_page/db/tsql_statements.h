// What the dialect bridge cannot turn into SQLite text because it decides
// what runs: IF <condition> <statement> [ELSE <statement>] in a batch. The
// connection reads the condition through SQLite and runs the chosen
// statement; the catalog functions the usual conditions call (OBJECT_ID)
// are registered here.
#pragma once

#include <string>
#include <string_view>

struct sqlite3;

namespace dorvan::gateway {

// A batch around its first IF at the top level. Every part is a piece of the
// batch.
struct IfParts {
  std::string_view before;     // the statements before the IF
  std::string_view condition;  // the expression
  std::string_view then;       // the statement it guards; a BEGIN ... END block's inside
  std::string_view otherwise;  // the ELSE statement or block; empty when none
  std::string_view after;      // what follows
};

// A word that names a kind of object before IF in DROP <kind> IF EXISTS /
// CREATE <kind> IF NOT EXISTS: that IF begins no statement.
bool IsObjectKindWord(std::string_view word);

// Finds the first IF that begins a statement of the batch (outside BEGIN ...
// END; "if @@rowcount ..." is the bridge's). False when there is none.
bool FindIf(std::string_view batch, IfParts& out);

// The query that reads an IF's condition: one row, 1 when it holds.
std::string ConditionQuery(std::string_view condition);

// "insert [into] t values (...)" / "... select ..." without a column list,
// for a table with an IDENTITY column (SQLite's INTEGER PRIMARY KEY
// AUTOINCREMENT): SQL Server leaves that column out of the list it fills.
// Gives the statement at the start of text with the other columns listed,
// and in `length` how much of text it was (its ";" included). False when
// the statement is not such an insert.
bool InsertWithoutIdentity(sqlite3* db, std::string_view text, std::string& statement, size_t& length);

// SQLite's message of a broken constraint in SQL Server's words, for the
// statement sql: "NOT NULL constraint failed: t.c" becomes "Cannot insert the
// value NULL into column 'c', table 't'; column does not allow nulls. INSERT
// fails." (UPDATE for an update); "UNIQUE constraint failed: t.a" becomes
// "Violation of PRIMARY KEY constraint 'PK_t'. Cannot insert duplicate key in
// object 'dbo.t'." when the columns are the table's key (UNIQUE KEY
// otherwise; the constraint's name when the table's definition gives it).
// Other messages are returned as they are.
std::string SqlServerConstraintMessage(sqlite3* db, const std::string& message, std::string_view sql);

// The names of the triggers that make a table's declared types hold begin
// so; the catalog does not show them (the table looks as written).
inline constexpr std::string_view kDeclaredTypeTriggers = "dorvan_fits_";

// The table a statement made or gave a column: "create table [if not
// exists] <name> (...)", "alter table <name> add ...", or the table a
// rebuild renamed into place ("alter table dorvan_rebuild_... rename to
// <name>"); empty for any other statement (a temporary table, the rebuild's
// own copy).
std::string TableMadeBy(std::string_view statementSql);

// Makes the table's declared types and lengths hold as on SQL Server: before
// every insert and update, sqlserver_fits(value, 'declared type') is asked
// for each column with a declared type (it raises SQL Server's error for a
// value the type cannot hold). Replaces the table's earlier such triggers.
// Does nothing when the connection has no sqlserver_fits. Raises DbError
// when SQLite refuses a trigger.
void MakeDeclaredTypesHold(sqlite3* db, const std::string& table);

// "alter table <name> drop ...": the table, whose triggers above must go
// before it runs (SQLite drops no column a trigger names); empty otherwise.
std::string TableLosingColumn(std::string_view statementSql);
void DropDeclaredTypeTriggers(sqlite3* db, const std::string& table);

// OBJECT_ID(name [, type]): the object's number (its row in SQLite's
// schema table) when the database has a table (U), view (V) or trigger (TR)
// of that name; NULL otherwise, and for every other type (procedures do not
// exist here). "dbo." and brackets go; another schema's object is named
// "schema.name". Returns false when SQLite refused it.
// sqlserver_ident_current(name), which IDENT_CURRENT becomes: the last
// value the table's IDENTITY gave, its seed before the first and after
// TRUNCATE, NULL for a table without one or no such table.
// sqlserver_truncate(table, name as written), which TRUNCATE TABLE becomes:
// refused while another table's foreign key references the table, else
// every row deleted and the IDENTITY set back to its seed.
bool RegisterCatalogFunctions(sqlite3* db);

}  // namespace dorvan::gateway
