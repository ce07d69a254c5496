#include "completion/sql_words.h"

namespace dorvan::completion {

const std::vector<std::string_view>& BeginStatements() {
  static const std::vector<std::string_view> list = {
      "select", "insert into", "update", "delete", "delete from", "create", "create table",
      "create view", "create proc", "create trigger", "alter", "alter table", "alter view",
      "alter proc", "alter trigger", "exec", "truncate", "drop", "declare", "set", "use"};
  return list;
}

const std::vector<std::string_view>& DataTypes() {
  static const std::vector<std::string_view> list = {
      "bigint", "binary", "bit", "char", "datetime", "decimal", "float", "image", "int",
      "money", "nchar", "ntext", "numeric", "nvarchar", "real", "smalldatetime", "smallint",
      "smallmoney", "sql_variant", "text", "timestamp", "tinyint", "uniqueidentifier",
      "varbinary", "varchar", "xml"};
  return list;
}

const std::vector<std::string_view>& SpacedStatements() {
  static const std::vector<std::string_view> list = {
      "is null", "is not null", "left join", "right join", "inner join", "group by",
      "order by", "insert into", "delete from", "create table", "not in"};
  return list;
}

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

}  // namespace dorvan::completion
