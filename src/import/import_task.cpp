/*
 * Converts an import task to and from the properties of its settings file, pairs its field lists
 * into a map, and builds or recognises task file names. ImportTaskProperties writes each setting
 * under a control.property name, a text as one value line and a check box as "1" or "0";
 * ImportTaskFromProperties reads the same names back, so the two lists must keep their names in
 * step. A date mode or header mode is saved as one check box per choice and read back by letting
 * the last checked box win.
 */
#include "import/import_task.h"

#include <stdexcept>

#include "import/import_names.h"
#include "util/text.h"

namespace dorvan {

namespace {

// A text setting as a property of a single value line.
std::vector<std::string> One(const std::string& text) { return {text}; }
// A check box as "1" or "0", the form that check() in ImportTaskFromProperties reads back.
std::vector<std::string> Check(bool on) { return {on ? "1" : "0"}; }

}  // namespace

// The order of this list is the saved order; the two field lists are saved item by item, so an
// empty list gives a property with no value lines.
TTaskProperties ImportTaskProperties(const TImportTask& t) {
  return {
      {"edSchemaSource.Text", One(t.customHeader)},
      {"edDestinationTableName.Text", One(t.destinationTable)},
      {"cbInsertPrimaryKey.Checked", Check(t.insertPrimaryKey)},
      {"date_ddmmyy.Checked", Check(t.dates == TDateMode::Dmy)},
      {"date_mmddyy.Checked", Check(t.dates == TDateMode::Mdy)},
      {"date_yyyymmdd.Checked", Check(t.dates == TDateMode::Ymd)},
      {"lbDestinationFields.Items", t.destinationFields},
      {"lbSourceFields.Items", t.sourceFields},
      {"cbIgnoreFirstLine.Checked", Check(t.ignoreFirstLine)},
      {"cbSchema_Auto.Checked", Check(t.header == THeaderMode::Automatic)},
      {"cbSchema_Custom.Checked", Check(t.header == THeaderMode::Custom)},
      {"cbSchema_FromFile.Checked", Check(t.header == THeaderMode::FromFile)},
      {"edDestinationPrimaryKey.Text", One(t.destinationKey)},
      {"cbConvertFixedToCSV.Checked", Check(t.convertFixedToTsv)},
      {"edSchemaDest.Text", One(t.destinationColumns)},
      {"edTSVFile.Text", One(t.textFile)},
      {"cbIdentityInsert.Checked", Check(t.identityInsert)},
      {"edXMLFile.Text", One(t.xmlFile)},
      {"edMDBFile.Text", One(t.accessFile)},
      {"edDXTFile.Text", One(t.volumeFile)},
      {"edDXT_Table.Text", One(t.volumeTable)},
      {"edMDB_Table.Text", One(t.accessTable)},
      {"cbEmptyCellsAsEmptyText.Checked", Check(t.emptyCellsAsEmptyText)},
  };
}

TImportTask ImportTaskFromProperties(const std::map<std::string, std::vector<std::string>>& p) {
  TImportTask t;
  // A missing property leaves the field at its default; several value lines are joined with CRLF
  // into one string.
  auto text = [&](const char* name, std::string& out) {
    auto it = p.find(name);
    if (it != p.end()) out = Join(it->second, "\r\n");
  };
  // A missing or empty property gives the fallback; otherwise only a first line that trims to "1"
  // counts as checked, so "0", "true" or any other text reads as unchecked.
  auto check = [&](const char* name, bool fallback) {
    auto it = p.find(name);
    return it == p.end() || it->second.empty() ? fallback : Trim(it->second[0]) == "1";
  };
  auto items = [&](const char* name, std::vector<std::string>& out) {
    auto it = p.find(name);
    if (it != p.end()) out = it->second;
  };
  text("edSchemaSource.Text", t.customHeader);
  text("edDestinationTableName.Text", t.destinationTable);
  text("edDestinationPrimaryKey.Text", t.destinationKey);
  text("edSchemaDest.Text", t.destinationColumns);
  text("edTSVFile.Text", t.textFile);
  text("edXMLFile.Text", t.xmlFile);
  text("edMDBFile.Text", t.accessFile);
  text("edDXTFile.Text", t.volumeFile);
  text("edDXT_Table.Text", t.volumeTable);
  text("edMDB_Table.Text", t.accessTable);
  // Insert primary key is the one check box whose fallback is on, as in the TImportTask default.
  t.insertPrimaryKey = check("cbInsertPrimaryKey.Checked", true);
  t.identityInsert = check("cbIdentityInsert.Checked", false);
  t.ignoreFirstLine = check("cbIgnoreFirstLine.Checked", false);
  t.convertFixedToTsv = check("cbConvertFixedToCSV.Checked", false);
  t.emptyCellsAsEmptyText = check("cbEmptyCellsAsEmptyText.Checked", false);
  // With several date boxes checked, the last one read wins in the order dmy, mdy, ymd; e.g.
  // ddmmyy and yyyymmdd both checked give Ymd, and none checked keeps Ymd.
  if (check("date_ddmmyy.Checked", false)) t.dates = TDateMode::Dmy;
  if (check("date_mmddyy.Checked", false)) t.dates = TDateMode::Mdy;
  if (check("date_yyyymmdd.Checked", false)) t.dates = TDateMode::Ymd;
  // The same rule for the header: FromFile wins over Custom, Custom over Automatic, and none
  // checked keeps FromFile.
  if (check("cbSchema_Auto.Checked", false)) t.header = THeaderMode::Automatic;
  if (check("cbSchema_Custom.Checked", false)) t.header = THeaderMode::Custom;
  if (check("cbSchema_FromFile.Checked", false)) t.header = THeaderMode::FromFile;
  items("lbDestinationFields.Items", t.destinationFields);
  items("lbSourceFields.Items", t.sourceFields);
  return t;
}

// The i-th source field maps to the i-th destination field: sources {a, b} and destinations {x, y}
// give (a, x), (b, y); duplicates are kept as they stand.
std::vector<std::pair<std::string, std::string>> ImportTaskMap(const TImportTask& t) {
  if (t.sourceFields.size() != t.destinationFields.size())
    throw std::runtime_error("Number of source fields <> number of destination fields");
  std::vector<std::pair<std::string, std::string>> map;
  for (size_t i = 0; i < t.sourceFields.size(); ++i) map.emplace_back(t.sourceFields[i], t.destinationFields[i]);
  return map;
}

std::string ImportTaskFileName(const std::string& prefix, const std::string& name) {
  // The name is trimmed first, so " Daily " and "Daily" give the same file name.
  return prefix + PlainFileName(Trim(name)) + ".import.ini";
}

std::vector<std::string> ImportTaskNames(const std::vector<std::string>& fileNames, const std::string& prefix) {
  static constexpr std::string_view kEnd = ".import.ini";
  std::vector<std::string> names;
  for (const auto& f : fileNames) {
    // A file of exactly prefix + ".import.ini" passes and gives an empty name; a shorter one,
    // where prefix and ending would overlap, is skipped before substr could run past its start.
    if (f.size() < prefix.size() + kEnd.size() || !StartsWith(f, prefix) || !EndsWith(f, kEnd)) continue;
    names.push_back(f.substr(prefix.size(), f.size() - prefix.size() - kEnd.size()));
  }
  return names;
}

}  // namespace dorvan
