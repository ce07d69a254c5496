/*
 * Holds the fixed word lists that completion uses, each built once on its first call as a
 * function-local static and returned by reference. It also answers whether a word is reserved, by
 * a binary search over a sorted table. The entries are views of string literals, so they stay
 * valid for the whole run and copying a list copies no text.
 */
#include "completion/sql_words.h"

#include <algorithm>

namespace dorvan::completion {

// Lists both one-word and two-word openers, with single blanks between words; "delete" and "delete
// from" are separate entries.
const std::vector<std::string_view>& BeginStatements() {
  static const std::vector<std::string_view> list = {
      "select", "insert into", "update", "delete", "delete from", "create", "create table",
      "create view", "create proc", "create trigger", "alter", "alter table", "alter view",
      "alter proc", "alter trigger", "exec", "truncate", "drop", "declare", "set", "use"};
  return list;
}

// Lower-case T-SQL type names in alphabetical order; "char" and "nchar" also appear among the
// functions.
const std::vector<std::string_view>& DataTypes() {
  static const std::vector<std::string_view> list = {
      "bigint", "binary", "bit", "char", "datetime", "decimal", "float", "image", "int",
      "money", "nchar", "ntext", "numeric", "nvarchar", "real", "smalldatetime", "smallint",
      "smallmoney", "sql_variant", "text", "timestamp", "tinyint", "uniqueidentifier",
      "varbinary", "varchar", "xml"};
  return list;
}

// Entries of two or three words joined by single blanks; "insert into", "delete from" and "create
// table" are also statement openers.
const std::vector<std::string_view>& SpacedStatements() {
  static const std::vector<std::string_view> list = {
      "is null", "is not null", "left join", "right join", "inner join", "group by",
      "order by", "insert into", "delete from", "create table", "not in"};
  return list;
}

// Kept in the order they are offered rather than sorted, so a new name goes where it should appear
// in the list.
const std::vector<std::string_view>& SqlFunctions() {
  static const std::vector<std::string_view> list = {
      "count", "max", "min", "avg", "sin", "getdate", "convert", "datediff", "second",
      "minute", "day", "month", "year", "cos", "tan", "asin", "acos", "atan", "ascii",
      "char", "charindex", "difference", "left", "len", "lower", "ltrim", "nchar",
      "patindex", "replace", "quotename", "replicate", "reverse", "right", "rtrim",
      "soundex", "space", "str", "stuff", "substring", "unicode", "upper", "dateadd",
      "datename", "datepart", "getutcdate", "abs", "atn2", "ceiling", "cot", "degrees",
      "exp", "floor", "log", "log10", "pi", "power", "radians", "rand", "round", "sign",
      "square", "sqrt"};
  return list;
}

bool IsReservedWord(std::string_view word) {
  // Sorted, for the binary search.
  static constexpr std::string_view kWords[] = {
      "add", "all", "alter", "and", "any", "as", "asc", "authorization", "backup", "begin", "between",
      "break", "browse", "bulk", "by", "cascade", "case", "check", "checkpoint", "close", "clustered",
      "coalesce", "collate", "column", "commit", "compute", "constraint", "contains", "continue", "convert",
      "create", "cross", "current", "cursor", "database", "dbcc", "deallocate", "declare", "default",
      "delete", "deny", "desc", "distinct", "distributed", "double", "drop", "else", "end", "errlvl",
      "escape", "except", "exec", "execute", "exists", "exit", "external", "fetch", "file", "fillfactor",
      "for", "foreign", "freetext", "from", "full", "function", "goto", "grant", "group", "having",
      "holdlock", "identity", "if", "in", "index", "inner", "insert", "intersect", "into", "is", "join",
      "key", "kill", "left", "like", "lineno", "merge", "national", "nocheck", "nonclustered", "not",
      "null", "nullif", "of", "off", "offsets", "on", "open", "option", "or", "order", "outer", "over",
      "percent", "pivot", "plan", "primary", "print", "proc", "procedure", "public", "raiserror", "read",
      "readtext", "reconfigure", "references", "replication", "restore", "restrict", "return", "revert",
      "revoke", "right", "rollback", "rowcount", "rule", "save", "schema", "select", "set", "setuser",
      "shutdown", "some", "statistics", "table", "tablesample", "textsize", "then", "to", "top", "tran",
      "transaction", "trigger", "truncate", "union", "unique", "unpivot", "update", "updatetext", "use",
      "user", "values", "varying", "view", "waitfor", "when", "where", "while", "with", "writetext"};
  // The comparison is exact, so only a lower-case word is found: "Select" is not reserved here.
  return std::binary_search(std::begin(kWords), std::end(kWords), word);
}

}  // namespace dorvan::completion
