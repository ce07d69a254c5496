// T-SQL expressions made to compute as SQL Server computes them on SQLite:
// the operators and conversions whose meaning differs are turned into calls
// of the functions of tsql_functions.h. Runs before the statement rewrite of
// sqlite_dialect.h, on the tokens of sql/lexer.h.
#pragma once

#include <string>
#include <string_view>

namespace dorvan::gateway {

// Rewrites, outside string literals, comments and quoted or bracketed names:
//  - the binary operators + - * / % into sqlserver_add / sqlserver_subtract /
//    sqlserver_multiply / sqlserver_divide / sqlserver_modulo calls, nested
//    as T-SQL's precedence and left-to-right order group them ("a + b * c"
//    -> "sqlserver_add(a, sqlserver_multiply(b, c))"); & and |, which T-SQL
//    ranks with + and -, get parentheses ("a & b + c" -> "sqlserver_add((a &
//    b), c)"). Unary signs, "+=" and
//    the like, "*" as a column list and anything the reader does not take for
//    an operand (a keyword, a "$" without number) are left as they are;
//  - CAST(x AS type) / TRY_CAST(...) into sqlserver_convert('type', x, null, 0|1),
//    CONVERT(type, x [, style]) / TRY_CONVERT(...) into
//    sqlserver_convert('type', x, style|null, 0|1);
//  - the bare date part of DATEADD, DATEDIFF, DATEDIFF_BIG, DATEPART and
//    DATENAME (day, dd, month, yy ...) into a string literal;
//  - STRING_AGG(...) WITHIN GROUP (...) into a STRING_AGG whose every row
//    raises "not supported on the embedded page: ..." (no ordered aggregates);
//  - a date literal compared with a column in a condition ("where d =
//    '19970101'", "'19970101' <= d", "and d between '...' and '...'", "d in
//    ('...', ...)", after WHERE, ON, HAVING, WHEN, AND, OR, NOT or "(") into
//    sqlserver_date_as(d, '19970101'): the
//    literal in the form of the column's value, as SQL Server converts it to
//    the column's type before comparing;
//  - CURRENT_TIMESTAMP into (getdate()) (SQLite's is UTC and without
//    milliseconds), except as a column's DEFAULT.
// Nesting deeper than a few hundred levels is copied unchanged.
std::string RewriteTsqlExpressions(std::string_view sql);

}  // namespace dorvan::gateway
