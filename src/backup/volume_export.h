// Writing backup volumes into an SQLite database file (ExportVolumeToMdb):
// one table per volume table, created from the section's header line, later
// columns added, rows placed by column name and keyed by the volume's backup
// key field, so a changed row replaces the row of the same key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sqlite_file/sqlite_file.h"  // QuoteSqliteName, for the extraction's callers

namespace dorvan {

struct TExportTableCount {
  std::string Table;  // the table written
  std::int64_t NewRows = 0;
  std::int64_t UpdatedRows = 0;
  std::int64_t UnchangedRows = 0;  // already there with the same values
};

struct TExportResult {
  // The volume was complete and its rows were committed. An incomplete volume
  // writes nothing (Problem tells why).
  bool Written = false;
  std::string Problem;
  std::vector<TExportTableCount> Tables;  // in the order first written
  std::int64_t RowsNotWritten = 0;
  // One line per row not written (the first 100): why, the table and the line.
  std::vector<std::string> RowErrors;
  // What the copy holds otherwise than the volume (exact numbers beyond the
  // digits SQLite keeps), one line per column.
  std::vector<std::string> Notes;
};

// Writes the volume's table sections into the SQLite file `dbFile` (created
// when missing) in one transaction. With `merge`, a "T..updates" section goes
// into table T; otherwise into "T__updates". With a non-empty `tables`
// (names compared unbracketed, ignoring case) only those tables are written.
// Values: the value escapes are undone, an empty value is NULL and the cell
// "<dorvan:empty>" the empty text, everything else is stored as written into
// columns declared with the source's type, so that SQLite keeps each class:
// integers and exact numbers as numbers, dates and texts as their texts.
// Rows are found by the volume's key field, else (a single-table backup) by
// the table's own primary key: a row already there with the same values counts
// as unchanged, one with other values as updated. Throws std::runtime_error
// when the database cannot be opened.
TExportResult ExportVolumeToMdb(const std::string& volumeFile, const std::string& dbFile, bool merge = true,
                                const std::vector<std::string>& tables = {});

// The tables written, as a status tells them: "Items 4 new, 1 changed, 2
// already there" (a count of 0 left out), joined by "; ".
std::string ExtractionCounts(const TExportResult& result);
// "N rows not written: " + the first three reasons + " (all in " + log + ")".
std::string RowsNotWrittenText(const TExportResult& result, const std::string& logFile);

}  // namespace dorvan
