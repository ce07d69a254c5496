// SQL functions under SQL Server's names, registered on an embedded page's
// SQLite connection, giving SQL Server's answers and its errors.
//
// Values carry no SQL Server type on SQLite, so a function reads what a value
// holds: an integer, a number with a fraction, a text or bytes. A date is a
// text ("yyyy-mm-dd", "yyyy-mm-dd hh:mi:ss[.fff]", "yyyymmdd", "mm/dd/yyyy",
// each with an optional time); date functions answer in the form they were
// given (a date stays a date), datetime as "yyyy-mm-dd hh:mi:ss.mmm".
#pragma once

#include <string_view>

struct sqlite3;

namespace dorvan::gateway {

// Registers on the connection, besides SQL Server's own functions (date,
// string, numeric, ISNULL, CHOOSE, NEWID, STRING_AGG) and a LIKE with T-SQL's
// [a-z] / [^...] classes that ignores case:
//
//  sqlserver_add / _subtract / _multiply / _divide / _modulo (a, b): the
//    operators as tsql_expressions.h rewrites them. NULL with NULL; two texts
//    join (+ only); numbers compute (integers stay integers, an overflow of
//    64 bits or a division by zero is an error); a text beside a number
//    becomes that number's type or fails with SQL Server's conversion error,
//    unless it is a date: date + n and date - n move it by n days.
//  sqlserver_convert(type, value, style, tolerant): CAST / CONVERT, with
//    tolerant != 0 for TRY_CAST / TRY_CONVERT (NULL where conversion fails).
//  sqlserver_fits(value, declared type): the check of a column's declared SQL
//    Server type ("nvarchar(50)", "varchar(max)", "int", "decimal(10,2)",
//    "datetime", "uniqueidentifier", "varbinary(16)" ...; case, blanks and
//    brackets free). Returns 1 when the value, as SQLite stores it in the
//    column, is one SQL Server stores unchanged: NULL always; a text within
//    the length in characters (beyond it only blanks, which SQL Server drops);
//    an integer within the type's range; a number within decimal(p,s)'s
//    digits and with at most s decimals; a valid date in the type's range; a
//    GUID's text; bytes within the length. Raises SQL Server's error
//    otherwise ("String or binary data would be truncated.", "Conversion
//    failed when converting the varchar value 'abc' to data type int.",
//    "Arithmetic overflow error converting ...", "Conversion failed when
//    converting date and/or time from character string." ...), and "not
//    supported on the embedded page: ..." for a value SQL Server would store
//    changed (a fraction in an int, 5 in a bit, 1.234 in decimal(10,2)).
//    A type it does not know fits anything.
//  sqlserver_date_as(value, literal): the date literal written in the shape
//    of the value ("yyyy-mm-dd", with " hh:mi", ":ss", ".fff..."), so that
//    texts compare as the dates do; the literal unchanged when the value has
//    no such shape; SQL Server's date errors when the literal is no date.
//  sqlserver_not_supported(what, value): raises "not supported on the
//    embedded page: " + what.
//  sqlserver_raiserror(message): raises the message.
//
// Returns false when SQLite refused one.
bool RegisterSqlServerFunctions(sqlite3* db);

// SET DATEFORMAT, as the dialect bridge hands it over (sqlserver_dateformat,
// run for its effect): "mdy", "dmy", "ymd", "ydm", "myd" or "dym". A date
// written "a/b/yyyy" (or with "-" or ".") without a CONVERT style is read
// day first when the order names the day before the month. It holds for the
// requests of this thread until set again; each request starts at "mdy".
void SetDateFormatOfThisThread(std::string_view order);

// The date order a language of SET LANGUAGE reads dates in ("mdy" or
// "dmy"); empty for a language the page does not know.
std::string_view DateFormatOfLanguage(std::string_view language);

}  // namespace dorvan::gateway
