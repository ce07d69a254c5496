// Exporting a result: a tab-separated file, an XML data packet, an .xlsx
// workbook or a new table in a SQLite file. Every export says what it could
// not keep (a column left out, a value cut, rows beyond a limit) and never
// reports success after losing a row: a SQLite table is written in one
// transaction, files are written beside their name and take it only when
// complete. Values stay exact where the format can hold them (64-bit
// integers, decimals as text, NULL as the format's NULL).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

class TDataSet;

enum class TExportFormat { Tsv, Xml, Xlsx, Sqlite };

// By the word of --format: tsv, xml, xlsx, sqlite.
std::optional<TExportFormat> ExportFormatOfWord(std::string_view word);
// By the file's extension: .tsv/.txt, .xml/.cds, .xlsx, .sqlite/.sqlite3/.db/.db3.
std::optional<TExportFormat> ExportFormatOfFile(const std::filesystem::path& file);
// The extension an export of the format gets by default.
std::string ExportExtension(TExportFormat format);

struct TExportTarget {
  std::filesystem::path file;
  // The SQLite table and the sheet's name; empty: the time "yyyy-mm-dd hh:nn:ss".
  std::string table;
  // A file export may write over an existing file (never a partial one: the
  // new file takes the name when complete). Without it an existing file is
  // refused. A SQLite file always gets a new table.
  bool replace = false;
  // The gateway's row cap of the request that made the result (0: none): a
  // result that reaches it may be missing rows.
  long long rowCap = 0;
  // Tab-separated: a header of plain column names, for spreadsheets, instead
  // of the typed header (name:Type) that the data import reads back.
  bool plainTsvHeader = false;
};

struct TExportReport {
  bool written = false;
  long long rows = 0;
  std::filesystem::path file;
  std::string table;                 // SQLite: the table written
  std::vector<std::string> losses;   // one line each
  std::string error;                 // nothing written: why
  // 0 all written as it was, 2 written with losses, 1 nothing written.
  int ExitCode() const { return !written ? 1 : losses.empty() ? 0 : 2; }
  // "N rows exported to FILE" ("1 row ...") (SQLite: + ", table T").
  std::string Summary() const;
};

TExportReport ExportResult(const TDataSet& dataset, TExportFormat format, const TExportTarget& target);

// A typed export name that names a file of the export folder and nothing
// else: not empty, without ":", "\", "/" or "..".
bool IsPlainExportName(const std::string& name);
// A typed export name as a file of the folder: refused ("" and the reason in
// `error`) when it is empty or holds ":", "\", "/" or "..", the extension
// appended when the name does not contain it; the first free name of name,
// name_00001, name_00002, ... is taken by an exclusive create (an empty file
// the export then writes over).
std::filesystem::path TakeFreeExportName(const std::filesystem::path& folder, const std::string& typedName,
                                         const std::string& extension, std::string& error);

// What opens an exported file: the desktop's opener (`xdg-open`, started
// with an argument vector); tests record instead.
class IFileOpener {
 public:
  virtual ~IFileOpener() = default;
  // Empty on success, else why it could not be opened.
  virtual std::string Open(const std::filesystem::path& file) = 0;
};
class TDesktopOpener : public IFileOpener {
 public:
  std::string Open(const std::filesystem::path& file) override;
};

}  // namespace dorvan
