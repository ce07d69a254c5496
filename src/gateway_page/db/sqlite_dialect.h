// The bridge that lets SQL Server's dialect, as the workbench generates it and
// users type it, run on SQLite: a small rewrite of the syntax SQLite lacks and
// SQL functions under SQL Server's names. Anything else passes unchanged, so
// SQLite's own error comes back for what the bridge does not know.
#pragma once

#include <exception>
#include <string>
#include <string_view>

struct sqlite3;

namespace dorvan::gateway {

// Rewrites, outside string literals, comments, quoted and bracketed names
// (the tokens of sql/lexer.h):
//  - N'...' literals become '...';
//  - [a]]b] becomes "a]b" (SQLite's brackets know no escape);
//  - isnull( / left( / right( become ifnull / sqlserver_left / sqlserver_right;
//  - "select [distinct] top n ..." / "top (n)" lose the TOP and get
//    " limit n" at the end of their select: before the ")" closing a
//    subquery, before ";", GO, the next statement or the end of the text.
//    An arm of a UNION / EXCEPT / INTERSECT with a TOP becomes
//    "select * from (<arm> limit n)" (a LIMIT would take the whole compound),
//    the last arm ending before the compound's ORDER BY; a parenthesised arm
//    "(select ...)" becomes "select * from (select ...)";
//  - "set identity_insert <table> on|off" is removed (SQLite takes explicit
//    key values anyway), leaving an empty statement;
//  - "alter view|trigger <name> ..." at the start of a statement becomes a
//    drop and a create under the savepoint dorvan_alter, released after the
//    statement; a view is compiled there too. A caller that runs the text
//    holds an AlterRollbackGuard, so that a failure keeps the old object;
//  - BEGIN TRAN[SACTION] [name] becomes SQLite's "begin immediate" (the
//    write lock at once: read-then-write transactions of several clients
//    wait in turn); COMMIT / ROLLBACK lose TRAN, WORK and the name;
//  - INSERT without INTO; "dbo." goes; CLUSTERED / NONCLUSTERED, ON
//    <filegroup>, TEXTIMAGE_ON, index options WITH (...) and table hints
//    WITH (NOLOCK, ...) go; (max) becomes (-1); $12.50 becomes 12.50; 0x...
//    becomes X'...' (a number beside an arithmetic operator);
//    "alias = expression" in a select list becomes "expression as alias";
//    TOP n PERCENT gets a LIMIT that counts the same select, rounded up;
//    "select ... into t from ..." becomes "create table t as select ...";
//  - an IDENTITY(seed, 1) column becomes INTEGER PRIMARY KEY AUTOINCREMENT
//    (its key written at the column or at the table), the seed stored in
//    sqlite_sequence; one that is not the table's key alone gets its
//    numbers from sqlite_sequence through a DEFAULT and a trigger
//    (kNextIdentityCall); SCOPE_IDENTITY() and @@IDENTITY are
//    sqlserver_scope_identity() (the connection's: such a column's last
//    value, else last_insert_rowid()), IDENT_CURRENT(...) is
//    sqlserver_ident_current(...) (tsql_statements.h);
//  - an index is named "table.name" (SQL Server's index names are per
//    table), in CREATE INDEX and in DROP INDEX name ON table / table.name;
//  - @@TRANCOUNT and @@ROWCOUNT become sqlserver_trancount() and
//    sqlserver_rowcount(), the connection's counts; @@ROWCOUNT right after a
//    statement this rewrite dropped whole (SET, PRINT) is 0;
//  - USE <database> becomes "select sqlserver_use('database')": nothing for
//    the database the connection has open, SQL Server's "Database 'x' does
//    not exist. ..." for any other (the batch stops there, as there);
//  - TRUNCATE TABLE t becomes "select sqlserver_truncate('t', 'name as
//    written')" (tsql_statements.h);
//  - SET options that change nothing here, PRINT, CHECKPOINT, UPDATE
//    STATISTICS, CREATE SCHEMA and RAISERROR of severity up to 10 leave an
//    empty statement; a RAISERROR above fails with its message.
// Raises DbError "not supported on the embedded page: " + what for a form
// the page cannot emulate (it is never skipped): USE, DECLARE, EXECUTE,
// procedures, functions, databases, IF, blocks, PIVOT, full-text, XML
// methods, sqlcmd's ":" commands, TOP ... WITH TIES, ...
std::string RewriteSqlServerDialect(std::string_view sql);

// SQL Server's bounds of nesting, checked on a whole request text in one
// pass of the lexer before anything else reads it, so that no reader of the
// text recurses or loops past them: CASE nested deeper than 10 answers
// "Case expressions may only be nested to level 10.", parentheses, BEGIN ...
// END blocks and IFs guarding IFs deeper than kMaxNesting "Some part of your
// SQL statement is nested too deeply. ...". Raises DbError.
inline constexpr int kMaxNesting = 256;
inline constexpr std::string_view kNestedTooDeeply =
    "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into smaller queries.";
void CheckNesting(std::string_view text);

// TRUNCATE TABLE becomes a select of this call: a statement run for what it
// does, whose one row is no result set.
inline constexpr std::string_view kTruncateCall = "select sqlserver_truncate(";
// USE <database> becomes a select of this call, run for what it does too.
inline constexpr std::string_view kUseCall = "select sqlserver_use(";

// SET XACT_ABORT ON|OFF becomes a select of this call (1 or 0), run for what
// it does: with it on, a failed statement rolls back the open transaction.
inline constexpr std::string_view kXactAbortCall = "select sqlserver_xact_abort(";

// SET DATEFORMAT and SET LANGUAGE become a select of this call with the
// date order ('dmy', ...), run for what it does (tsql_functions.h).
inline constexpr std::string_view kDateFormatCall = "select sqlserver_dateformat(";

// An IDENTITY column that is not the table's key alone: its DEFAULT calls
// this (the table and the seed), and the trigger named this + the table
// moves the table's counter in sqlite_sequence; the catalog shows neither.
inline constexpr std::string_view kNextIdentityCall = "default (sqlserver_next_identity(";
inline constexpr std::string_view kIdentityTriggers = "dorvan_identity_";

// An IDENTITY's seed other than 1 is kept in the table's definition as this
// comment and the number: "/*identity seed 100*/".
inline constexpr std::string_view kIdentitySeedNote = "/*identity seed ";

// After a failed statement: rolls back and ends the savepoint of a rewritten
// ALTER whose drop and create did not both succeed. Does nothing otherwise.
void UndoUnfinishedAlter(sqlite3* db);

// Held while a rewritten text runs: an exception leaving its scope undoes an
// unfinished ALTER (UndoUnfinishedAlter).
class AlterRollbackGuard {
 public:
  explicit AlterRollbackGuard(sqlite3* db) : db_(db), exceptions_(std::uncaught_exceptions()) {}
  ~AlterRollbackGuard() {
    if (std::uncaught_exceptions() > exceptions_) UndoUnfinishedAlter(db_);
  }
  AlterRollbackGuard(const AlterRollbackGuard&) = delete;
  AlterRollbackGuard& operator=(const AlterRollbackGuard&) = delete;

 private:
  sqlite3* db_;
  int exceptions_;
};


}  // namespace dorvan::gateway
