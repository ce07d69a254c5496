// The sources of an import, read a row at a time so that no source is held
// whole: tab-separated files, XML data packets, Access tables and backup
// volume sections. Every source gives its columns and, per row, its cells as
// text with the line the row came from; a NULL the source knows is nullopt.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dataset/dataset_types.h"
#include "import/import_cells.h"

namespace dorvan {

struct TSourceRow {
  std::vector<std::optional<std::string>> cells;
  long long line = 0;  // the row's line in the file (the row number for tables)
};

class IImportSource {
 public:
  virtual ~IImportSource() = default;
  virtual const std::vector<TFieldDef>& Fields() const = 0;
  // False for a header cell that named no type: the destination column's
  // type applies.
  virtual bool FieldTyped(size_t field) const {
    (void)field;
    return true;
  }
  // How the source writes dates.
  virtual TDateMode DateMode() const { return TDateMode::Ymd; }
  // The next row; false at the end. Raises EImportError for a malformed row.
  virtual bool Next(TSourceRow& row) = 0;
};

// ---- tab-separated files -------------------------------------------------------

enum class THeaderMode { FromFile, Custom, Automatic };

struct TTsvOptions {
  bool skipFirstLine = false;
  THeaderMode header = THeaderMode::FromFile;
  std::string customHeader;  // column definitions separated by ","
  TDateMode dates = TDateMode::Ymd;
  // Fixed-width text: the first non-empty line (before the first line is
  // dropped) marks a column wherever a space or TAB is followed by another
  // character; every line is cut there and each cell loses its padding.
  bool fixedWidth = false;
  // An empty cell is NULL (the rule of the files the workbench writes, whose
  // empty text is the cell "<dorvan:empty>"); set, an empty cell is the empty
  // text, which a column that is no text still takes as NULL.
  bool emptyCellsAsEmptyText = false;
};

// A fixed-width line cut at the column starts, as tab-separated text.
std::string FixedWidthToTsv(const std::string& line, const std::vector<size_t>& starts);
// The column starts a fixed-width model line marks.
std::vector<size_t> FixedWidthColumnStarts(const std::string& model);

// Raises "File not found: " + name for a missing file.
std::unique_ptr<IImportSource> OpenTsvSource(const std::string& fileName, const TTsvOptions& options);

// ---- XML data packets ------------------------------------------------------------

std::unique_ptr<IImportSource> OpenPacketSource(const std::string& fileName);

// ---- backup volumes --------------------------------------------------------------

struct TSourceTable {
  std::string name;
  long long rows = 0;
};

// The tables of a volume: its "[index]", else its "[list of tables]" (rows
// counted), else, for a single-table backup ("_TABLE_" in its name), its
// first section.
std::vector<TSourceTable> ListVolumeTables(const std::string& fileName);

// A volume section as a source. Its comment lines ("//...") after the header
// are skipped; a section "T..updates" finds its key in the first comment of
// the section "[T]" ("key: from..to"), answered by VolumeSectionKey.
// Empty cells are NULL, or the empty text with `emptyCellsAsEmptyText` (as for
// tab-separated files).
std::unique_ptr<IImportSource> OpenVolumeSource(const std::string& fileName, const std::string& section,
                                                bool emptyCellsAsEmptyText = false);
// The key column of an updates section's table, empty when the volume names none.
std::string VolumeSectionKey(const IImportSource& volumeSource);

// Writes each table of the volume's "[list of tables]" as "table_from_" +
// volume file name + "_" + table + ".tsv" beside the volume (UTF-8 with byte
// order mark), the header and the rows (the comments after the header and
// the blank line that ends the section left out); `progress` gets
// "processing table i of n: name", and "no section in the volume, no file: "
// + name for a listed table without one. Answers the files written.
std::vector<std::string> SplitBackupFile(const std::string& fileName,
                                         const std::function<void(const std::string&)>& progress = {});

// ---- Access files ------------------------------------------------------------------

std::vector<TSourceTable> ListAccessTables(const std::string& fileName);
// The table of that exact name (no SQL is made of it); raises
// "Table not found: " + name.
std::unique_ptr<IImportSource> OpenAccessSource(const std::string& fileName, const std::string& table);

}  // namespace dorvan
