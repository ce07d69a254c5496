// Import tasks: the source and destination settings of an import under a
// name, as the properties the settings files keep ("control.property" and
// its value lines, in their saved order), the task's file name and the list
// of a project's tasks.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "import/import_cells.h"
#include "import/import_source.h"

namespace dorvan {

struct TImportTask {
  std::string customHeader;        // a custom header, definitions separated by ","
  std::string destinationTable;    // a table name or a select
  std::string destinationKey;
  std::string destinationColumns;  // the destination's columns as shown: "name:type", separated by ","
  std::string textFile, xmlFile;   // a text (tab- or comma-separated) file; an XML file
  std::string accessFile, accessTable;  // an Access database and its table
  std::string volumeFile, volumeTable;  // a backup volume and its table
  bool insertPrimaryKey = true;
  bool identityInsert = false;
  bool ignoreFirstLine = false;
  bool convertFixedToTsv = false;
  bool emptyCellsAsEmptyText = false;  // empty cells of text columns are '' (else NULL)
  TDateMode dates = TDateMode::Ymd;
  THeaderMode header = THeaderMode::FromFile;
  std::vector<std::string> destinationFields, sourceFields;  // parallel: the associations
};

using TTaskProperties = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The saved properties in their order; check boxes as "1" or "0".
TTaskProperties ImportTaskProperties(const TImportTask& task);
// A task from saved properties (missing ones keep the new-task defaults).
TImportTask ImportTaskFromProperties(const std::map<std::string, std::vector<std::string>>& properties);

// The task's associations as (source, destination) pairs; raises "Number of
// source fields <> number of destination fields" for lists of different length.
std::vector<std::pair<std::string, std::string>> ImportTaskMap(const TImportTask& task);

// prefix + the name as a plain file name + ".import.ini".
std::string ImportTaskFileName(const std::string& prefix, const std::string& name);
// The tasks among file names: those of the prefix ending ".import.ini",
// shown without either, in the order given.
std::vector<std::string> ImportTaskNames(const std::vector<std::string>& fileNames, const std::string& prefix);

}  // namespace dorvan
