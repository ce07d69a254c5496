// Names of the import: the destination table as SQL, the table a file or a
// source table names, file names made from table and task names, and the
// date variables of file names.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace dorvan {

// The destination table of a destination text: a table name, or a select
// whose table is the text after " from " and before " where " (any case),
// quoted part by part (sql::QuoteNameParts).
// Raises "No destination table name" when nothing is left.
std::string DestinationName(std::string_view text);

// The schema command of a destination text ("select * from T where 1=2", or a
// select with " where 1=2" added). Raises "illegal expression" when delete,
// insert or update are keywords of the text, and the texts for a select with
// its own where and for any other statement.
std::string DestinationSchemaCommand(std::string_view text);

// The ".txt" rule on a file's name (never its folders): the text after the
// first ".txt", without ".tsv" and one leading "_"; empty when the name holds
// no ".txt" or nothing follows it.
std::string TableFromTxtFileName(std::string_view path);

// A source table's destination and whether it holds updates.
struct TSourceTableName {
  std::string destination;
  bool updates = false;
};
// A backup volume section: "T..updates" gives T with updates.
TSourceTableName DestinationFromVolumeSection(std::string_view section);
// An Access table: cut before "__updates" (updates), surrounding brackets
// removed, then only the text after the first "_" when there is one.
TSourceTableName DestinationFromAccessTable(std::string_view table);

// A table or task name as a plain file name: path separators, characters
// that are not allowed in file names and control characters become "_";
// names of dots only get a leading "_"; empty gives "_".
std::string PlainFileName(std::string_view name);

// Replaces the date variables "[d]", "[dd]", "[m]", "[mm]", "[yy]", "[yyyy]",
// "[hh]", "[ii]", "[ss]" of a file name with the moment's values.
std::string ExpandFileNameVariables(std::string_view name, const std::tm& moment);
// The same with the local time now.
std::string ExpandFileNameVariables(std::string_view name);

}  // namespace dorvan
