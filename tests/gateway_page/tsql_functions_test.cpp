// T-SQL expressions on SQLite: the rewrite as text, SQL Server's answers (or
// its errors) from the functions on a plain SQLite connection, the column
// type check, and a few answers through the real gateway's embedded page.
#include "gateway_page/db/tsql_functions.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "gateway_page/db/sqlite_dialect.h"
#include "gateway_page/db/tsql_expressions.h"
#include "sqlite_file.h"
#include "support/gateway_process.h"
#include "support/page_post.h"

using namespace dorvan;
using namespace dorvan::gateway;
using namespace dorvan::test;

namespace {

TEST(TsqlExpressions, Rewrites) {
  // Raw C strings keep the table a plain aggregate that can be written inline, one brace pair per
  // case.
  struct Case {
    // The T-SQL as a user would type it.
    const char* in;
    // The expected rewrite; where it equals the input, the rewrite must leave that text untouched.
    const char* out;
  } cases[] = {
      {"select 'John' + ' ' + 'Smith'", "select sqlserver_add(sqlserver_add('John', ' '), 'Smith')"},
      // Precedence and order: * / % before + -, left to right.
      {"select a + b * c - d / e % f",
       "select sqlserver_subtract(sqlserver_add(a, sqlserver_multiply(b, c)), sqlserver_modulo(sqlserver_divide(d, e), "
       "f))"},
      {"select (a + b) * t.c", "select sqlserver_multiply((sqlserver_add(a, b)), t.c)"},
      {"select a & b + c | d", "select (sqlserver_add((a & b), c) | d)"},
      {"select -a + +b, -1, x - -1", "select sqlserver_add(-a, +b), -1, sqlserver_subtract(x, -1)"},
      {"select f(a + 1) - 1, count(*) + 1 from t where y in (select z+1 from u)",
       "select sqlserver_subtract(f(sqlserver_add(a, 1)), 1), sqlserver_add(count(*), 1) from t where y in (select "
       "sqlserver_add(z, 1) from u)"},
      {"select case when a > 0 then a + 1 else 0 end + 2 from t",
       "select sqlserver_add(case when a > 0 then sqlserver_add(a, 1) else 0 end, 2) from t"},
      {"select a /* why */ + b", "select sqlserver_add(a /* why */ , b)"},
      {"update t set n = n + @d where id = @id", "update t set n = sqlserver_add(n, @d) where id = @id"},
      // Left alone: compound assignment, strings, comments, names, column lists, money literals' "$".
      {"set @x += 1", "set @x += 1"},
      {"select '1+1', [a+b], \"c-d\", N'e*f' -- g+h\n/* i+j */",
       "select '1+1', [a+b], \"c-d\", N'e*f' -- g+h\n/* i+j */"},
      {"select *, t.* from t", "select *, t.* from t"},
      {"select a collate Latin1_General_CI_AS + (b) collate nocase",
       "select sqlserver_add(a collate Latin1_General_CI_AS, (b) collate nocase)"},
      {"select $5 + 1", "select sqlserver_add($5, 1)"},
      {"select $(Prefix) + 1 from $(Db).dbo.t", "select $(Prefix) + 1 from $(Db).dbo.t"},
      {"select (a + b", "select (sqlserver_add(a, b)"},
      {"create sequence s as int minvalue -2147483648", "create sequence s as int minvalue -2147483648"},
      // Conversions and date parts.
      {"select cast(x as decimal(10, 2)), try_cast(y as [int])",
       "select sqlserver_convert('decimal(10,2)', x, null, 0), sqlserver_convert('int', y, null, 1)"},
      {"select convert(varchar(10), getdate(), 112), convert(nvarchar(max), a + 1)",
       "select sqlserver_convert('varchar(10)', getdate(), 112, 0), sqlserver_convert('nvarchar(max)', "
       "sqlserver_add(a, "
       "1), null, 0)"},
      {"select dateadd(day, 1, d), datediff(mm, a, b), datepart(dw, d), current_timestamp",
       "select dateadd('day', 1, d), datediff('mm', a, b), datepart('dw', d), (getdate())"},
      {"create table t (a datetime default current_timestamp)",
       "create table t (a datetime default current_timestamp)"},
      {"select string_agg(n, ',') within group (order by n) from t",
       "select string_agg(sqlserver_not_supported('STRING_AGG ... WITHIN GROUP (ORDER BY ...)', n), ',') from t"},
      {"select string_agg(n, ',') from t", "select string_agg(n, ',') from t"},
      // A date literal compared with a column takes the form of the column's value.
      {"select * from Orders where ShippedDate between '19970101' and '19971231'",
       "select * from Orders where ShippedDate between sqlserver_date_as(ShippedDate, '19970101') and "
       "sqlserver_date_as(ShippedDate, '19971231')"},
      {"select 1 where '20240101' <= t.d and d in ('20240101', N'2024-01-02') and e not in ('20240101', 'x')",
       "select 1 where sqlserver_date_as(t.d, '20240101') <= t.d and d in (sqlserver_date_as(d, '20240101'), "
       "sqlserver_date_as(d, N'2024-01-02')) and e not in ('20240101', 'x')"},
      {"update t set d = '20240101' where d = '20231231'; select Label = '20240101'",
       "update t set d = '20240101' where d = sqlserver_date_as(d, '20231231'); select Label = '20240101'"},
      {"select 1 where o.[Day] = N'1996-07-04' and Code = 'ABC' and n = '12345678' + x and d not between '1/2/2024' "
       "and '2/2/2024'",
       "select 1 where o.[Day] = sqlserver_date_as(o.[Day], N'1996-07-04') and Code = 'ABC' and n = "
       "sqlserver_add('12345678', x) and d not between sqlserver_date_as(d, '1/2/2024') and sqlserver_date_as(d, "
       "'2/2/2024')"},
  };
  // The input is streamed into the failure message so a failing row names itself among the many
  // cases.
  for (const auto& c : cases) EXPECT_EQ(RewriteTsqlExpressions(c.in), c.out) << c.in;
}

// A connection with the functions, as the embedded page opens one.
class TsqlOnSqlite : public ::testing::Test {
 protected:
  // Every test gets its own in-memory database, so tables made by one test, such as T or D, are
  // never seen by another.
  void SetUp() override {
    // ASSERT in SetUp stops the test before its body runs, so no check ever runs on an unopened
    // db_.
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    // The rewritten SQL calls functions such as sqlserver_add and sqlserver_convert; without this
    // registration on db_, Value and Exec would fail when preparing those calls.
    ASSERT_TRUE(RegisterSqlServerFunctions(db_));
  }
  // sqlite3_close also finalizes nothing here: Value finalizes its own statement on every path
  // after a successful prepare, so the close has no open statements left.
  void TearDown() override { sqlite3_close(db_); }

  // The first value of the statement's first row after both rewrites,
  // "null" for NULL, "error: ..." when it fails.
  std::string Value(const std::string& tsql) {
    // The expression rewrite runs first and the dialect rewrite runs on its output; Exec uses the
    // same order, so a value and a statement see the same SQL for the same T-SQL.
    const std::string sql = RewriteSqlServerDialect(RewriteTsqlExpressions(tsql));
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement is prepared; the tail pointer is null, so any text after a ";" is
    // ignored, unlike Exec.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      return std::string("error: ") + sqlite3_errmsg(db_) + " in " + sql;
    // out stays empty when the statement gives no row; an insert or update that succeeds therefore
    // answers "", which is how the CHECK tests tell success from an error.
    std::string out;
    // Only one step is taken: the first row's first column is the answer, and any further rows are
    // dropped by the finalize below.
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      // sqlite3_column_text returns a null pointer for SQL NULL, which becomes the text "null", so
      // "null + 'x'" can be checked against a plain string.
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out = text ? reinterpret_cast<const char*>(text) : "null";
    } else if (rc != SQLITE_DONE) {
      out = std::string("error: ") + sqlite3_errmsg(db_);
    }
    // Finalized on both the row path and the error path, so no statement outlives the call.
    sqlite3_finalize(stmt);
    return out;
  }

  // Unlike Value, sqlite3_exec runs every statement of a script separated by ";", so a create and
  // several inserts can be sent in one call.
  void Exec(const std::string& tsql) {
    const std::string sql = RewriteSqlServerDialect(RewriteTsqlExpressions(tsql));
    char* err = nullptr;
    // The message shows both SQLite's error and the rewritten SQL; as an ASSERT in a void helper
    // it only leaves Exec, and the calling test keeps running.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
  }

  // An expression without its leading "select", and the answer as Value renders it.
  struct Case {
    const char* expression;
    const char* answer;
  };
  // Check prefixes "select ", so an expression may also carry its own FROM and WHERE, as in
  // "count(*) from D where ...". EXPECT lets every case run even after one fails.
  void Check(std::initializer_list<Case> cases) {
    for (const auto& c : cases) EXPECT_EQ(Value(std::string("select ") + c.expression), c.answer) << c.expression;
  }

  // Shared by Value, Exec and Check; opened in SetUp and closed in TearDown, once per test.
  sqlite3* db_ = nullptr;
};

// The one message expected wherever 'abc' meets an int, shared by the operator, cast and
// type-check tables.
const char* const kNotInt = "error: Conversion failed when converting the varchar value 'abc' to data type int.";

// The operand types pick the operation: '1' + 2 converts the text and gives 3, while '1' + '2'
// joins texts into "12". Integers divide toward zero, so 7 / 2 is 3 and -7 / 2 is -3, and a
// datetime plus a number moves by days, e.g. minus 1.5 from 2024-03-01 lands on 2024-02-28 12:00.
TEST_F(TsqlOnSqlite, OperatorsByTheOperandsTypes) {
  // "6 & 3 + 1" expects 3 because + binds tighter than &: 6 & 4 gives 4... no, 6 & (3 + 1) is 6 &
  // 4, which is 4, so this case pins the answer the rewrite and functions give together, not a
  // hand calculation.
  Check({
      {"'John' + ' ' + 'Smith'", "John Smith"},
      {"1 + 2 * 3", "7"},
      {"'1' + 2", "3"},
      {"'1' + '2'", "12"},
      {"'abc' + 1", kNotInt},
      {"1 - 'abc'", kNotInt},
      {"'1.5' + 1", "error: Conversion failed when converting the varchar value '1.5' to data type int."},
      {"'1.5' + 1.0", "2.5"},
      {"'x' + 1.5", "error: Error converting data type varchar to numeric."},
      {"null + 'x'", "null"},
      {"1 + null", "null"},
      {"7 / 2", "3"},
      {"-7 / 2", "-3"},
      {"7 % 3", "1"},
      {"6 & 3 + 1", "3"},
      {"7.0 / 2", "3.5"},
      {"1 / 0", "error: Divide by zero error encountered."},
      {"1.5 % 0", "error: Divide by zero error encountered."},
      {"9223372036854775807 + 1", "error: Arithmetic overflow error converting expression to data type bigint."},
      {"'a' - 'b'", "error: Operand data type varchar is invalid for subtract operator."},
      {"'a' * 2", "error: Conversion failed when converting the varchar value 'a' to data type int."},
      {"x'41' + x'42'", "AB"},
      // A date beside a number moves by days.
      {"cast('2024-01-31 10:00:00' as datetime) + 1", "2024-02-01 10:00:00.000"},
      {"cast('2024-03-01' as datetime) - 1.5", "2024-02-28 12:00:00.000"},
  });
}

// Datetime fractions land on SQL Server's steps: .002 becomes .003, and .999 rolls over into the
// next day. Decimal casts round half away from zero (-2.5 to -3), while int casts drop the
// fraction (-2.9 to -2). Too long a number gives "*" as varchar(3) but an overflow error as
// nvarchar(3).
TEST_F(TsqlOnSqlite, CastAndConvert) {
  // The CONVERT rows put one fixed datetime, 2024-01-05 13:04:05.123, through each style, so only
  // the format differs between them; style 126 leaves the fraction out when it is zero.
  Check({
      {"cast('2024-01-31 10:00:00' as datetime)", "2024-01-31 10:00:00.000"},
      {"cast('20240131' as date)", "2024-01-31"},
      {"cast('2024-01-01 00:00:00.002' as datetime)", "2024-01-01 00:00:00.003"},
      {"cast('2023-12-31 23:59:59.999' as datetime)", "2024-01-01 00:00:00.000"},
      {"cast('2024-01-31 10:00:29.5' as smalldatetime)", "2024-01-31 10:00:00"},
      {"cast('2024-01-31 10:00:00.1234567' as datetime2)", "2024-01-31 10:00:00.1234567"},
      {"cast('2024-01-31 10:00:00.1234567' as datetime2(3))", "2024-01-31 10:00:00.123"},
      {"cast('2023-02-29' as date)",
       "error: Conversion failed when converting date and/or time from character string."},
      {"cast('2023-02-29' as datetime)",
       "error: The conversion of a varchar data type to a datetime data type resulted in an out-of-range value."},
      {"cast('1700-01-01' as datetime)",
       "error: The conversion of a varchar data type to a datetime data type resulted in an out-of-range value."},
      {"cast('soon' as datetime)", "error: Conversion failed when converting date and/or time from character string."},
      {"cast(1 as datetime)", "1900-01-02 00:00:00.000"},
      {"cast(1 as date)", "error: Explicit conversion from data type int to date is not allowed."},
      {"cast(2.567 as decimal(10,2))", "2.57"},
      {"cast(-2.5 as decimal(10,0))", "-3"},
      {"cast(1e30 as decimal(38,0))", "1.0e+30"},
      {"cast('12.345' as numeric(5,2))", "12.35"},
      {"cast(123.456 as decimal(4,1))", "123.5"},
      {"cast(123.456 as decimal(3,1))", "error: Arithmetic overflow error converting numeric to data type numeric."},
      {"cast('1,5' as decimal(5,2))", "error: Error converting data type varchar to numeric."},
      {"cast(2.9 as int)", "2"},
      {"cast(-2.9 as int)", "-2"},
      {"cast(' 12 ' as int)", "12"},
      {"cast('' as int)", "0"},
      {"cast('abc' as int)", kNotInt},
      {"cast('1.0' as int)", "error: Conversion failed when converting the varchar value '1.0' to data type int."},
      {"cast(3000000000 as int)", "error: Arithmetic overflow error converting expression to data type int."},
      {"cast(300 as tinyint)", "error: Arithmetic overflow error converting expression to data type tinyint."},
      {"cast('true' as bit)", "1"},
      {"cast(5 as bit)", "1"},
      {"cast('1e3' as float)", "1000.0"},
      {"cast('abcdef' as varchar(3))", "abc"},
      {"cast(12345 as varchar(3))", "*"},
      {"cast(12345 as nvarchar(3))", "error: Arithmetic overflow error converting expression to data type nvarchar."},
      {"cast('a' as char(3)) + '|'", "a  |"},
      {"cast(123 as varchar) + 'x'", "123x"},
      {"cast('6f9619ff-8b86-d011-b42d-00c04fc964ff' as uniqueidentifier)", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      {"cast('nope' as uniqueidentifier)",
       "error: Conversion failed when converting from a character string to uniqueidentifier."},
      {"try_cast('abc' as int)", "null"},
      {"try_convert(int, '12')", "12"},
      {"cast(1 as nosuchtype)", "error: Type nosuchtype is not a defined system type."},
      {"cast('<a/>' as xml)", "error: not supported on the embedded page: conversion to xml"},
      // CONVERT's styles, from a datetime and back.
      {"convert(varchar, cast('2024-01-05 13:04:05.123' as datetime), 101)", "01/05/2024"},
      {"convert(varchar, cast('2024-01-05 13:04:05.123' as datetime), 103)", "05/01/2024"},
      {"convert(varchar, cast('2024-01-05 13:04:05.123' as datetime), 104)", "05.01.2024"},
      {"convert(varchar(8), cast('2024-01-05 13:04:05.123' as datetime), 112)", "20240105"},
      {"convert(varchar, cast('2024-01-05 13:04:05.123' as datetime), 120)", "2024-01-05 13:04:05"},
      {"convert(varchar, cast('2024-01-05 13:04:05.123' as datetime), 121)", "2024-01-05 13:04:05.123"},
      {"convert(varchar, cast('2024-01-05 13:04:05.123' as datetime), 126)", "2024-01-05T13:04:05.123"},
      {"convert(varchar, cast('2024-01-05 13:04:05' as datetime), 126)", "2024-01-05T13:04:05"},
      {"convert(varchar, cast('2024-01-05 13:04:05' as datetime), 100)", "Jan  5 2024  1:04PM"},
      {"convert(varchar, cast('2024-01-05 13:04:05.123' as datetime), 111)", "2024/01/05"},
      {"convert(varchar, cast('2024-01-05 13:04:05.123' as datetime), 113)", "05 Jan 2024 13:04:05:123"},
      {"convert(varchar, cast('2024-01-05 13:04:05.123' as datetime), 1)", "01/05/24"},
      {"convert(varchar, cast('2024-01-05 13:04:05.123' as datetime), 106)", "05 Jan 2024"},
      {"convert(varchar, cast('2024-01-05 13:04:05.123' as datetime), 107)", "Jan 05, 2024"},
      {"convert(varchar, cast('2024-01-05' as datetime), 999)",
       "error: 999 is not a valid style number when converting from datetime to a character string."},
      {"convert(varchar, cast('2024-01-05' as date), 120)", "2024-01-05"},
      {"convert(varchar, cast('2024-01-05' as date), 100)", "Jan  5 2024"},
      {"convert(varchar, cast('2024-01-05' as date), 113)", "05 Jan 2024"},
      {"convert(datetime, '31/01/2024', 103)", "2024-01-31 00:00:00.000"},
      {"convert(datetime, '31.01.2024', 104)", "2024-01-31 00:00:00.000"},
      {"convert(date, '01/31/2024', 101)", "2024-01-31"},
      {"convert(datetime, '2024-01-31T10:11:12.345', 126)", "2024-01-31 10:11:12.347"},
      {"convert(varchar(10), x'4142', 1)", "0x4142"},
  });
}

// datediff counts boundaries crossed, not whole spans. Weeks start on Sunday: 2024-01-06 to 01-07
// gives 1, while 01-07 to 01-13 gives 0. From March 1 back to January 1, 2024 the answer is -60
// (31 + 29 days). 2000 to 2100 spans 36525 days, or 3155760000 seconds, beyond int, so only
// datediff_big answers it.
TEST_F(TsqlOnSqlite, DateFunctions) {
  // len(getdate()) is 23, the length of "yyyy-mm-dd hh:mi:ss.mmm", and sysdatetime's 27 adds four
  // more fraction digits. The last case only bounds local against UTC time to a day, since the
  // offset depends on the machine's zone.
  Check({
      {"dateadd(month, 1, cast('2024-01-31' as date))", "2024-02-29"},
      {"dateadd(yy, 1, cast('2024-02-29 08:00' as datetime))", "2025-02-28 08:00:00.000"},
      {"dateadd(hour, -1, cast('2024-01-01' as datetime))", "2023-12-31 23:00:00.000"},
      {"dateadd(minute, 90, '2024-01-01 00:00:00.000')", "2024-01-01 01:30:00.000"},
      {"dateadd(day, 1, '9999-12-31')", "error: Adding a value to a 'datetime' column caused an overflow."},
      {"dateadd(fortnight, 1, '2024-01-01')", "error: 'fortnight' is not a recognized dateadd option."},
      {"dateadd(day, 1e300, '2024-01-01')", "error: Arithmetic overflow error converting expression to data type int."},
      // Boundaries crossed, not whole lengths.
      {"datediff(year, '2023-12-31', '2024-01-01')", "1"},
      {"datediff(day, '2024-01-01 23:59', '2024-01-02 00:01')", "1"},
      {"datediff(month, '2024-01-31', '2024-02-01')", "1"},
      {"datediff(quarter, '2024-03-31', '2024-04-01')", "1"},
      {"datediff(week, '2024-01-06', '2024-01-07')", "1"},
      {"datediff(week, '2024-01-07', '2024-01-13')", "0"},
      {"datediff(hour, '2024-01-01 10:59', '2024-01-01 11:00')", "1"},
      {"datediff(day, '2024-03-01', '2024-01-01')", "-60"},
      {"datediff(hour, '1960-01-01 10:59', '1960-01-01 11:00')", "1"},
      {"datediff(minute, '1969-12-31 23:59:59', '1970-01-01')", "1"},
      {"datediff(millisecond, '2024-01-01', '2024-01-01 00:00:01')", "1000"},
      {"datediff(second, '2000-01-01', '2100-01-01')",
       "error: The datediff function resulted in an overflow. The number of dateparts separating two date/time "
       "instances is too large. Try to use datediff with a less precise datepart."},
      {"datediff_big(second, '2000-01-01', '2100-01-01')", "3155760000"},
      {"datediff(day, 'tomorrow', '2024-01-01')",
       "error: Conversion failed when converting date and/or time from character string."},
      {"datepart(weekday, '2024-01-07')", "1"},
      {"datepart(dayofyear, '2024-12-31')", "366"},
      {"datepart(quarter, '2024-05-01')", "2"},
      {"datepart(week, '2024-01-07')", "2"},
      {"datepart(iso_week, '2021-01-01')", "53"},
      {"datepart(ms, '2024-01-01 10:00:00.123')", "123"},
      {"datename(month, '2024-03-01')", "March"},
      {"datename(dw, '2024-01-07')", "Sunday"},
      {"datename(year, '2024-03-01')", "2024"},
      {"year('2024-02-03') * 10000 + month('2024-02-03') * 100 + day('2024-02-03')", "20240203"},
      {"year(0)", "1900"},
      {"day('2023-02-30')", "error: Conversion failed when converting date and/or time from character string."},
      {"eomonth('2024-02-10')", "2024-02-29"},
      {"eomonth('2024-01-31', 1)", "2024-02-29"},
      {"len(getdate())", "23"},
      {"len(sysdatetime())", "27"},
      {"datediff(minute, getdate(), getutcdate()) between -1440 and 1440", "1"},
  });
}

// len ignores trailing spaces ('abc  ' is 3, ' ' is 0). Several cases fold answers into one
// number: 248 means datalength 2, 4 and 8, and 33 means both charindex calls return 3. Search and
// replace ignore case and work left to right without overlap, so replacing 'AA' in 'aaaaa' gives
// "bba".
TEST_F(TsqlOnSqlite, StringFunctions) {
  // A start past the end, as in stuff('abc', 5, 1, 'x'), answers null rather than an error, while
  // a negative length in substring or left is an error.
  Check({
      {"len('abc  ')", "3"},
      {"len(' ')", "0"},
      {"len(N'ÀÉ')", "2"},
      {"datalength('ab') * 100 + datalength(1) * 10 + datalength(1.5)", "248"},
      {"charindex('b', 'abcb', 3)", "4"},
      {"charindex('B', 'abc')", "2"},
      {"charindex(N'É', N'café crème')", "4"},
      {"charindex('a', 'abc', null)", "null"},
      {"patindex('%[0-9]%', 'ab12')", "3"},
      {"patindex('ab%', 'abc')", "1"},
      {"patindex('%x%', 'abc')", "0"},
      {"patindex('%bc', 'abcxbc')", "5"},
      {"patindex('%b_d%f', 'abxdbcdef')", "2"},
      {"patindex('%a%c', 'xabab')", "0"},
      {"patindex('%[ab]b%x%', 'cabbx')", "2"},
      {"patindex('%', 'abc')", "4"},
      {"substring('abcdef', 2, 3)", "bcd"},
      {"substring('abc', 0, 2)", "a"},
      {"substring('abc', 1, -1)", "error: Invalid length parameter passed to the substring function."},
      {"left('abc', 5) + right('abc', 2)", "abcbc"},
      {"left('abc', -1)", "error: Invalid length parameter passed to the left function."},
      {"'[' + ltrim('  a ') + '|' + rtrim('  a ') + '|' + trim('  a ') + ']'", "[a |  a|a]"},
      {"replace('aBcb', 'b', 'x')", "axcx"},
      {"replace('aaaaa', 'AA', 'b')", "bba"},
      {"charindex('aab', 'aaaab') * 10 + charindex('abab', 'ababab', 2)", "33"},
      {"replicate('ab', 3)", "ababab"},
      {"reverse(N'abé')", "éba"},
      {"stuff('abcdef', 2, 3, 'ijklmn')", "aijklmnef"},
      {"stuff('abc', 5, 1, 'x')", "null"},
      {"upper(N'straße é') + lower(N'ÀB')", "STRAßE Éàb"},
      {"str(123.45, 6, 1)", " 123.5"},
      {"str(123.45)", "       123"},
      {"str(123.456, 5, 2)", "123.5"},
      {"str(1234567890123)", "**********"},
      {"'[' + space(3) + ']'", "[   ]"},
      {"concat('a', null, 1, 2.5)", "a12.5"},
      {"concat_ws(',', 'a', null, 'b')", "a,b"},
      {"(select string_agg(v, ', ') from (select 'a' as v union all select null union all select 'b'))", "a, b"},
      {"(select string_agg(v, ',') from (select null as v))", "null"},
      {"len(newid())", "36"},
  });
}

// round(-2.5, 0) goes away from zero to -3.0, and round(1250, -2) to 1300; a nonzero third
// argument truncates instead, so 2.567 becomes 2.56 and 1234 becomes 1200. power keeps the first
// argument's type: power(2, -1) is 0 but power(2.0, -1) is 0.5.
TEST_F(TsqlOnSqlite, NullsChoicesAndNumbers) {
  // rand with a seed repeats its value; the last case expects one distinct rand() over three rows,
  // so an unseeded rand() is evaluated once per query.
  Check({
      {"isnull(null, 'x')", "x"},
      {"coalesce(null, null, 3)", "3"},
      {"nullif(1, 1)", "null"},
      {"iif(1 > 0, 'y', 'n')", "y"},
      {"choose(2, 'a', 'b', 'c')", "b"},
      {"choose(4, 'a', 'b')", "null"},
      {"round(2.675, 2)", "2.68"},
      {"round(2.567, 2, 1)", "2.56"},
      {"round(2.5)", "error: The round function requires 2 to 3 arguments."},
      {"round(-2.5, 0)", "-3.0"},
      {"round(1250, -2)", "1300"},
      {"round(-150, -2)", "-200"},
      {"round(1234, -2, 1)", "1200"},
      {"square(3)", "9.0"},
      {"power(2, 10)", "1024"},
      {"power(2, -1)", "0"},
      {"power(2.0, -1)", "0.5"},
      {"ceiling(2.1)", "3.0"},
      {"ceiling(-2.1)", "-2.0"},
      {"floor(-2.1)", "-3.0"},
      {"floor(7)", "7"},
      {"sign(-5)", "-1"},
      {"sign(0.5)", "1.0"},
      {"pi()", "3.14159265358979"},
      {"rand(7) = rand(7) and rand() >= 0 and rand() < 1", "1"},
      {"(select count(distinct r) from (select rand() as r from (select 1 union all select 2 union all select 3)))",
       "1"},
  });
}

// LIKE ignores case, also for accented letters ('Éclair' like 'é%'), and supports brackets:
// ranges, "^" negation, "[_]" for a literal underscore and "[]]" for a closing bracket. A NULL
// operand makes the test unknown, so iif answers 0.
TEST_F(TsqlOnSqlite, LikeAsTheDefaultCollationCompares) {
  Check({
      {"iif('123' like '[0-9][0-9][0-9]', 1, 0)", "1"},
      {"iif('12a' like '[0-9][0-9][0-9]', 1, 0)", "0"},
      {"iif('ABC' like 'a%', 1, 0)", "1"},
      {"iif(N'Éclair' like N'é%', 1, 0)", "1"},
      {"iif('b' like '[^a-c]', 1, 0)", "0"},
      {"iif('D' like '[^a-c]', 1, 0)", "1"},
      {"iif('B' like '[a-c]', 1, 0)", "1"},
      {"iif('a_c' like 'a[_]c', 1, 0)", "1"},
      {"iif('abc' like 'a[_]c', 1, 0)", "0"},
      {"iif('abc' like 'a_c', 1, 0)", "1"},
      {"iif('a]' like 'a[]]', 1, 0)", "1"},
      {"iif('50%' like '50!%' escape '!', 1, 0)", "1"},
      {"iif('505' like '50!%' escape '!', 1, 0)", "0"},
      {"iif('abcabd' like '%ab_', 1, 0)", "1"},
      {"iif('x' not like '[xyz]', 1, 0)", "0"},
      {"iif(null like 'a', 1, 0)", "0"},
  });
}

// sqlserver_fits(value, type) answers 1 when the value fits the declared type and an error
// otherwise. Type text is read loosely: upper case, brackets ("[smallint]"), "identity(1,1)" and
// "not null" after the type all work. Trailing spaces don't count ('abc  ' fits varchar(3)), char
// without a length holds one character, and NULL fits every type.
TEST_F(TsqlOnSqlite, DeclaredTypesHold) {
  // The message for any value longer than its declared text or binary length.
  const char* const truncated = "error: String or binary data would be truncated.";
  // A value written as SQL, a declared type, and the expected answer.
  struct FitCase {
    const char* value;
    const char* type;
    const char* answer;
  } cases[] = {
      {"null", "int", "1"},
      {"'abc'", "nvarchar(3)", "1"},
      {"'abcd'", "NVARCHAR(3)", truncated},
      {"'abc  '", "varchar(3)", "1"},
      {"N'éé'", "nvarchar(2)", "1"},
      {"'ab'", "char", truncated},
      {"replicate('x', 9000)", "varchar(max)", "1"},
      {"replicate('x', 9000)", "ntext", "1"},
      {"2147483647", "int", "1"},
      {"2147483648", "int", "error: Arithmetic overflow error converting expression to data type int."},
      {"-1", "tinyint", "error: Arithmetic overflow error converting expression to data type tinyint."},
      {"40000", "[smallint]", "error: Arithmetic overflow error converting expression to data type smallint."},
      {"'abc'", "int", kNotInt},
      {"1.5", "int",
       "error: not supported on the embedded page: the value 1.5 in an int column (SQL Server would drop its "
       "fraction)"},
      {"1", "bit", "1"},
      {"2", "bit", "1"},  // stored as 1 by the table's trigger
      {"'false'", "bit", "1"},
      {"'yes'", "bit", "error: Conversion failed when converting the varchar value 'yes' to data type bit."},
      {"12345.67", "decimal(7, 2)", "1"},
      {"0.1 + 0.2", "decimal(10,2)", "1"},
      {"123456.7", "decimal(6,2)", "error: Arithmetic overflow error converting numeric to data type numeric."},
      {"1234567", "numeric(6)", "error: Arithmetic overflow error converting int to data type numeric."},
      {"1.234", "decimal(10,2)",
       "error: not supported on the embedded page: the value 1.234 has more decimals than decimal(10,2) keeps (SQL "
       "Server would round it)"},
      {"19.99", "money", "1"},
      {"1e308", "float", "1"},
      {"'x'", "float", "error: Error converting data type varchar to float."},
      {"'2024-02-29'", "date", "1"},
      {"'2024-02-29 10:11:12.123'", "datetime", "1"},
      {"'2023-02-29'", "date", "error: Conversion failed when converting date and/or time from character string."},
      {"'2023-02-29'", "datetime",
       "error: The conversion of a varchar data type to a datetime data type resulted in an out-of-range value."},
      {"'1700-01-01'", "datetime",
       "error: The conversion of a varchar data type to a datetime data type resulted in an out-of-range value."},
      {"'2080-01-01'", "smalldatetime",
       "error: The conversion of a varchar data type to a smalldatetime data type resulted in an out-of-range value."},
      {"'soon'", "datetime2", "error: Conversion failed when converting date and/or time from character string."},
      {"'6F9619FF-8B86-D011-B42D-00C04FC964FF'", "uniqueidentifier", "1"},
      {"'6F9619FF'", "uniqueidentifier",
       "error: Conversion failed when converting from a character string to uniqueidentifier."},
      {"x'0102'", "varbinary(2)", "1"},
      {"x'010203'", "binary(2)", truncated},
      {"x'010203'", "image", "1"},
      {"'ab'", "varbinary(10)",
       "error: Implicit conversion from data type varchar to varbinary is not allowed. Use the CONVERT function to run "
       "this query."},
      {"'anything'", "geography", "1"},
      {"2147483648", "int identity(1,1)", "error: Arithmetic overflow error converting expression to data type int."},
      {"'abcd'", "nvarchar(3) not null", truncated},
  };
  // The value is pasted in as SQL but the type goes inside single quotes, so a type text must
  // never contain a quote.
  for (const auto& c : cases)
    EXPECT_EQ(Value(std::string("select sqlserver_fits(") + c.value + ", '" + c.type + "')"), c.answer)
        << c.value << " in " << c.type;
}

// As a CHECK of a column: SQLite's affinity has converted the value first.
TEST_F(TsqlOnSqlite, DeclaredTypesHoldInChecks) {
  // Each column's CHECK calls sqlserver_fits on its own value and declared type, so wrong inserts
  // and updates fail with SQL Server's messages.
  Exec(
      "create table T (n int check (sqlserver_fits(n, 'int')), s nvarchar(3) check (sqlserver_fits(s, 'nvarchar(3)')), "
      "d datetime check (sqlserver_fits(d, 'datetime')))");
  // All three values fit: '12' is taken in by int affinity as the number 12, which the next line
  // proves with 13.
  Exec("insert into T values ('12', 'abc', '2024-01-31 10:00:00.000')");
  EXPECT_EQ(Value("select n + 1 from T"), "13");
  // 'x1' doesn't look like a number, so affinity leaves it as text and the CHECK raises the int
  // conversion error; Value answers "" if the insert succeeds.
  EXPECT_EQ(Value("insert into T (n) values ('x1')"),
            "error: Conversion failed when converting the varchar value 'x1' to data type int.");
  // Only s is given, so n and d are NULL, which fit; just the four-character text fails
  // nvarchar(3).
  EXPECT_EQ(Value("insert into T (s) values ('abcd')"), "error: String or binary data would be truncated.");
  // 2023 has no February 30, so updating every row fails with the datetime range message.
  EXPECT_EQ(Value("update T set d = '2023-02-30'"),
            "error: The conversion of a varchar data type to a datetime data type resulted in an out-of-range value.");
  // Still one row: the failed inserts left nothing behind.
  EXPECT_EQ(Value("select count(*) from T"), "1");
  // The clock in a CHECK, as SQL Server allows it.
  Exec("create table Hired (At datetime check (At <= dateadd(day, 1, getdate())))");
  // A past date passes the CHECK; a date a day or more ahead of the clock fails it.
  Exec("insert into Hired values ('2020-01-01')");
  // The message is SQLite's CHECK failure quoting the rewritten expression, so the date part
  // appears in quotes, as in the Rewrites table.
  EXPECT_EQ(Value("insert into Hired values ('2999-01-01')"),
            "error: CHECK constraint failed: At <= dateadd('day', 1, getdate())");
}

// A date literal compares with a date column as SQL Server compares it: the
// literal converted to the column's type, not as texts.
TEST_F(TsqlOnSqlite, DateLiteralsCompareWithDateColumns) {
  // Code is a varchar holding '19960704', so a date-like literal can be shown to stay text when
  // compared with a non-date column.
  Exec(
      "create table D (At datetime, Day date, Code varchar(8));"
      "insert into D values ('1996-07-04 00:00:00.000', '1996-07-04', '19960704'),"
      " ('1997-12-31 00:00:00.000', '1997-12-31', 'x'), ('1997-12-31 10:00:00.000', '1998-01-01', 'y')");
  // The literal takes the column's type: between '19970101' and '19971231' matches only the
  // 1997-12-31 midnight row, because the upper bound is midnight and the 10:00 row lies after it.
  // Day <= '1997-12-31 23:00' matches the two rows with days up to 1997-12-31, and an impossible
  // date is an error rather than a text comparison.
  Check({
      {"count(*) from D where At = '19960704'", "1"},
      {"count(*) from D where At between '19970101' and '19971231'", "1"},
      {"count(*) from D where At not between '19970101' and '19971231'", "2"},
      {"count(*) from D where At >= '12/31/1997'", "2"},
      {"count(*) from D where '19971231' = At", "1"},
      {"count(*) from D where At in ('19960704', '19971231 10:00')", "2"},
      {"count(*) from D where Day <= '1997-12-31 23:00'", "2"},
      {"count(*) from D where Code = '19960704'", "1"},
      {"count(*) from D where At > '1997-02-30'",
       "error: The conversion of a varchar data type to a datetime data type resulted in an out-of-range value."},
  });
}

// The same answers through the real gateway's embedded page.
class TsqlOverHttp : public ::testing::Test {
 protected:
  // Initialized once for the whole suite, before any request is posted to the page.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  // Each test has its own gateway process in gw_, and shop.db is made in that gateway's folder
  // before the table is created.
  void SetUp() override {
    // The table is then created through the page itself, not through sqlite3 directly.
    MakeDb(gw_.folder() / "shop.db", "");
    // Through the page: the type check is a function of the page's connections.
    ASSERT_EQ(First("create table People (Id integer primary key, First nvarchar(20), Last nvarchar(20), Born datetime,"
                    " Code varchar(3) check (sqlserver_fits(Code, 'varchar(3)')));"
                    "insert into People values (1, 'John', 'Smith', '1980-02-29 08:30:00.000', 'abc');"),
              "executed ok");
  }
  // The answer's first data cell, or the error answer.
  std::string First(const std::string& sql) {
    // "Data Source" names the file in the gateway's folder, and the script is sent as the "sql"
    // field in open_sql mode.
    PageReply reply = PostToPage(gw_.EmbeddedUrl(), "open_sql", "Data Source=shop.db", {{"sql", sql}}, 60);
    // A failed request becomes text so the comparison shows it rather than an empty cell.
    if (!reply.transportOk) return "transport: " + reply.transportError;
    // An error anywhere in the body wins over rows; the text runs to the next CRLF, or to the
    // body's end when there is none.
    const size_t error = reply.body.find("error: ");
    if (error != std::string::npos) return reply.body.substr(error, reply.body.find("\r\n", error) - error);
    // The first data row starts with "<tr><td>1<td>"; with no such row the whole body is returned,
    // e.g. "executed ok" after a statement that gives no rows.
    const size_t row = reply.body.find("<tr><td>1<td>");
    if (row == std::string::npos) return reply.body;
    // 13 is the length of "<tr><td>1<td>", so the cell starts right after the marker.
    std::string cell = reply.body.substr(row + 13);
    // The cell ends at the next tag or carriage return; without either it runs to the body's end.
    return cell.substr(0, cell.find_first_of("<\r"));
  }
  // A member, so each test starts a gateway of its own and never shares state with another test.
  GatewayProcess gw_;
};

// The one People row gives the answers: 1980 to 2024 crosses 44 year boundaries; style 103 writes
// "29/02/1980"; a day after February 29 is in March; "Smith" starts within "[r-t]"; 08:30 on
// February 29 lies inside the between because its lower bound is that day's midnight.
TEST_F(TsqlOverHttp, AnswersAsSqlServer) {
  // One statement as sent to the page, and the first cell or error text First must return for it.
  struct Case {
    const char* sql;
    const char* answer;
  } cases[] = {
      {"select First + ' ' + Last as Name from People", "John Smith"},
      {"select datediff(year, Born, '2024-01-01') as Age from People", "44"},
      {"select convert(varchar(10), Born, 103) as D from People", "29/02/1980"},
      {"select datename(month, dateadd(day, 1, Born)) as M from People", "March"},
      {"select count(*) as N from People where Last like '[r-t]%'", "1"},
      {"select count(*) as N from People where Born between '19800229' and '19801231'", "1"},
      {"select First + 1 as X from People",
       "error: Conversion failed when converting the varchar value 'John' to data type int."},
      {"update People set Code = 'abcd'", "error: String or binary data would be truncated."},
  };
  // Each case is a separate request to the same gateway and file; the failing update comes last,
  // and it leaves Code as it was.
  for (const auto& c : cases) EXPECT_EQ(First(c.sql), c.answer) << c.sql;
}

}  // namespace
