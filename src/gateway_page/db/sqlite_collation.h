// Text compares on the embedded page as it does under SQL Server's default
// collation: case and trailing blanks ignored.
//
// The comparison is SQLite's own collation name NOCASE, which the page
// defines again on its connections: tables keep naming a collation every
// SQLite program knows, and both order keys alike (ASCII letters folded,
// other bytes as they are), so an index made by either serves the other.
// The page only adds that trailing blanks do not count. Letters beyond ASCII
// therefore compare with their case and sort by code point, where SQL Server
// folds them and sorts accented letters beside their base letter.
#pragma once

#include <string>
#include <string_view>

struct sqlite3;

namespace dorvan::gateway {

// Defines NOCASE on the connection as the page compares text. False when
// SQLite refused it.
bool RegisterServerCollation(sqlite3* db);

// The three-way comparison of two UTF-8 texts as NOCASE above does it.
int CompareAsServer(std::string_view a, std::string_view b);

// The pass of the dialect bridge that gives text SQL Server's comparison, on
// the text SQLite is about to read (its statements already cut by ";"):
//  - a text column of CREATE TABLE ("char", "varchar", "nchar", "nvarchar",
//    "text", "ntext", "sysname") without a COLLATE of its own gets
//    "collate nocase", so keys, joins, GROUP BY, DISTINCT and ORDER BY
//    compare it as SQL Server does;
//  - in queries (SELECT, UPDATE, DELETE, WITH, views, triggers) a text
//    literal gets "collate nocase", so a column of a file made elsewhere
//    compares with it as SQL Server would, and "column [NOT] IN (" gets it
//    on the column (SQLite takes an IN's collation from its left side);
//  - COLLATE with SQL Server's names: the _CI_ families become nocase, the
//    _CS_ and _BIN / _BIN2 families binary.
std::string ApplyServerCollation(std::string text);

}  // namespace dorvan::gateway
