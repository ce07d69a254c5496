/*
 * Writes a result's exportable columns to a file as TSV, XML packet, .xlsx or a SQLite table, and
 * reports rows written, losses and errors. ExportResult picks the columns, notes what will be
 * lost, and sends SQLite output straight into the target database, committed at the end, while the
 * other formats go to a side file that takes the target name only when complete. Any exception
 * along the way becomes the report's error with its row count reset. Helpers map words and
 * extensions to formats, reserve an unused export file name and hand a file to the desktop's
 * opener.
 */
#include "workspace/result_export.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <streambuf>

#include "dataset/data_packet.h"
#include "dataset/dataset.h"
#include "dataset/dataset_export.h"
#include "install/process.h"
#include "sqlite_file/sqlite_file.h"
#include "util/loaded_library.h"
#include "util/text.h"

namespace dorvan {

namespace {

namespace fs = std::filesystem;

// Limits of the .xlsx format.
constexpr long long kXlsxMaxRows = 1048576;  // the header takes one
constexpr size_t kXlsxMaxCellUnits = 32767;  // UTF-16 code units of a cell
constexpr int kXlsxMaxColumns = 16384;

// Local time to the second, the default SQLite table and sheet name when the target gives none;
// the 19 characters fit the 32-byte buffer.
std::string NowText() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
  return b;
}

std::string ErrnoText() { return std::strerror(errno); }

// A file written beside its name, taking the name only when complete: with
// `replace` by rename over an existing file, else by link, which fails when
// the name was taken meanwhile (the exclusive create).
class TPartFile {
 public:
  // The part name is the target plus ".part" and up to six random digits, e.g. out.xlsx.part48213,
  // in the target's folder, so rename and link work within one directory.
  explicit TPartFile(fs::path target) : target_(std::move(target)) {
    std::random_device rd;
    part_ = target_;
    part_ += ".part" + std::to_string(rd() % 1000000);
  }
  // Removal always runs and its error is ignored: after a rename the part name no longer exists,
  // after a link the target is a second name for the same file and remains, and after a failure
  // the incomplete file goes away.
  ~TPartFile() {
    std::error_code ec;
    fs::remove(part_, ec);
  }
  const fs::path& Path() const { return part_; }
  // Empty on success, else why.
  std::string Commit(bool replace) {
    if (replace) {
      if (::rename(part_.c_str(), target_.c_str()) != 0) return ErrnoText();
      return {};
    }
    // link refuses an existing name with EEXIST, so a file made under the target name after
    // ExportResult's existence check is left untouched.
    if (::link(part_.c_str(), target_.c_str()) != 0) return errno == EEXIST ? "the file exists" : ErrnoText();
    return {};
  }

 private:
  fs::path target_, part_;
};

// ---- SQLite -----------------------------------------------------------------

std::string SqlServerTypeName(const TFieldDef& f) {
  // SQLite reads no "(max)": the long types by their older names.
  switch (f.type) {
    // Sizes up to 8000 (narrow) or 4000 (wide) keep their length, e.g. String of size 50 gives
    // varchar(50); size 0 or a larger size gives text or ntext.
    case FieldType::String: return f.size > 0 && f.size <= 8000 ? "varchar(" + std::to_string(f.size) + ")" : "text";
    case FieldType::WideString:
      return f.size > 0 && f.size <= 4000 ? "nvarchar(" + std::to_string(f.size) + ")" : "ntext";
    case FieldType::Memo: return "text";
    case FieldType::WideMemo: return "ntext";
    case FieldType::Smallint: return "smallint";
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc: return "int";
    case FieldType::Largeint: return "bigint";
    case FieldType::Boolean: return "bit";
    case FieldType::Float: return "float";
    case FieldType::Currency: return "money";
    case FieldType::BCD:
      // A BCD field without precision is created as decimal(19,4).
      return f.precision > 0 ? "decimal(" + std::to_string(f.precision) + "," + std::to_string(f.scale) + ")"
                             : "decimal(19,4)";
    case FieldType::Date: return "date";
    case FieldType::Time: return "time";
    case FieldType::DateTime: return "datetime";
    case FieldType::Blob: return "image";
  }
  // Any type the switch does not return for is created as ntext.
  return "ntext";
}

// Significant digits of a decimal text.
size_t SignificantDigits(std::string_view v) {
  // Leading zeros and every non-digit are skipped but later zeros count, e.g. "-000120.50" gives 5
  // (1, 2, 0, 5, 0).
  size_t n = 0;
  bool leading = true;
  for (char c : v) {
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++n;
  }
  return n;
}

void ExportSqlite(const TDataSet& ds, const TExportColumns& columns, const TExportTarget& target,
                  TExportReport& report) {
  TSqliteWriteFile db(target.file.string());
  std::string table = target.table.empty() ? NowText() : target.table;
  // A given name that exists is an error, while a time name is made unique with " (2)", " (3)" and
  // so on until free.
  if (db.TableExists(table)) {
    // A name given is refused; the time's name gets a number.
    if (!target.table.empty()) throw std::runtime_error("the table \"" + table + "\" exists in " + target.file.string());
    const std::string base = table;
    for (int n = 2; db.TableExists(table); ++n) table = base + " (" + std::to_string(n) + ")";
  }
  // Create and insert texts are built in one pass so their columns and the ? placeholders keep the
  // order of columns.fields.
  std::string create = "create table " + QuoteSqliteName(table) + " (";
  std::string insert = "insert into " + QuoteSqliteName(table) + " (", values;
  for (size_t i = 0; i < columns.fields.size(); ++i) {
    const TFieldDef& f = ds.Field(columns.fields[i]);
    if (i) create += ", ", insert += ", ", values += ", ";
    create += QuoteSqliteName(f.name) + " " + SqlServerTypeName(f);
    insert += QuoteSqliteName(f.name);
    values += "?";
  }
  db.Exec(create + ")");
  TSqliteStatement st = db.Prepare(insert + ") values (" + values + ")");
  std::vector<long long> roundedDecimals(columns.fields.size(), 0);
  for (int r = 0; r < ds.RecordCount(); ++r) {
    st.Reset();
    for (size_t i = 0; i < columns.fields.size(); ++i) {
      const int f = columns.fields[i];
      auto v = ds.StoredValue(r, f);
      if (!v) continue;
      // Statement parameters are 1-based, so field i binds to i + 1.
      const int p = static_cast<int>(i + 1);
      const FieldType t = ds.Field(f).type;
      long long whole = 0;
      // An integer column's text that does not parse as 64 bits falls through to the later
      // branches and is bound as text; booleans give 1 only for the exact text TRUE; dates are
      // bound as ISO text.
      if (IsIntegerType(t) && TryParseInt64(*v, whole)) st.BindInt64(p, whole);
      else if (t == FieldType::Boolean) st.BindInt64(p, *v == "TRUE" ? 1 : 0);
      else if (IsDateType(t)) st.BindText(p, t == FieldType::Time ? FormatIsoTime(ParseStoredDate(*v))
                                                                   : FormatIsoDateTime(ParseStoredDate(*v)));
      else {
        // Decimal columns keep 15 significant digits in SQLite.
        if (IsDecimalType(t) && SignificantDigits(*v) > 15) ++roundedDecimals[i];
        st.BindText(p, *v);
      }
    }
    try {
      st.Step();
    } catch (const std::exception& e) {
      // The row in the message is 1-based.
      throw std::runtime_error("row " + std::to_string(r + 1) + " could not be written (" + e.what() +
                               "); nothing was exported");
    }
    ++report.rows;
  }
  for (size_t i = 0; i < columns.fields.size(); ++i)
    if (roundedDecimals[i] > 0)
      report.losses.push_back("column " + ds.Field(columns.fields[i]).name + ": " + std::to_string(roundedDecimals[i]) +
                              " value(s) of more than 15 digits kept to 15 by SQLite");
  std::string problem;
  // The export depends on this final Commit; report.table is set only once it succeeded.
  if (!db.Commit(problem)) throw std::runtime_error(problem + "; nothing was exported");
  report.table = table;
}

// ---- .xlsx -------------------------------------------------------------------

// UTF-16 code units of a UTF-8 text up to `maxUnits`; the byte length kept.
size_t CutToUnits(std::string_view s, size_t maxUnits, bool& cut) {
  // Works on lead bytes: 4-byte sequences count as two UTF-16 units and all others as one; the
  // result is a byte offset at a character boundary, e.g. "ab" plus a 4-byte character with
  // maxUnits 3 stops at byte 2 with cut set.
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    const size_t u = len == 4 ? 2 : 1;
    if (units + u > maxUnits) {
      cut = true;
      return i;
    }
    units += u;
    i += len;
  }
  cut = false;
  return s.size();
}

std::string SheetName(std::string name) {
  // Characters a sheet name may not hold become '_', then the name is cut to 31 bytes; the pops
  // that follow leave no partial multibyte sequence at the end, and an empty name becomes Sheet1.
  for (char& c : name)
    if (std::strchr(":\\/?*[]", c)) c = '_';
  if (name.size() > 31) name.resize(31);
  while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
  if (!name.empty() && (static_cast<unsigned char>(name.back()) & 0x80)) name.pop_back();
  return name.empty() ? "Sheet1" : name;
}

bool IsPlainDecimal(std::string_view v) {
  // Accepts an optional leading '-', digits and at most one '.', with at least one digit: "-.5"
  // passes, while "1e5", "+1" and "1.2.3" fail and are written as text.
  if (v.empty()) return false;
  size_t i = v[0] == '-' ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < v.size(); ++i) {
    if (v[i] >= '0' && v[i] <= '9') digits = true;
    else if (v[i] == '.' && !dot) dot = true;
    else return false;
  }
  return digits;
}

// libxlsxwriter (and the zip and crypto libraries it pulls in) is loaded
// when the first .xlsx is written, not at every start of the programs.
struct TXlsxLibrary {
  decltype(&::workbook_new_opt) workbook_new_opt;
  decltype(&::workbook_add_worksheet) workbook_add_worksheet;
  decltype(&::workbook_add_format) workbook_add_format;
  decltype(&::workbook_close) workbook_close;
  decltype(&::format_set_bold) format_set_bold;
  decltype(&::format_set_num_format) format_set_num_format;
  decltype(&::format_set_text_wrap) format_set_text_wrap;
  decltype(&::worksheet_write_string) worksheet_write_string;
  decltype(&::worksheet_write_number) worksheet_write_number;
  decltype(&::worksheet_write_boolean) worksheet_write_boolean;
  decltype(&::worksheet_write_datetime) worksheet_write_datetime;
  decltype(&::worksheet_write_formula_str) worksheet_write_formula_str;
  decltype(&::lxw_strerror) lxw_strerror;
};

// The library is loaded and its functions resolved once per process under call_once; a failure
// message is kept, so every later call throws it again without retrying.
const TXlsxLibrary& Xlsx() {
  static TXlsxLibrary library{};
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    failure = LoadLibrary("libxlsxwriter.so.4", "The .xlsx writer (libxlsxwriter)", [](void* handle, std::string& missing) {
      ResolveSymbol(handle, "workbook_new_opt", library.workbook_new_opt, missing);
      ResolveSymbol(handle, "workbook_add_worksheet", library.workbook_add_worksheet, missing);
      ResolveSymbol(handle, "workbook_add_format", library.workbook_add_format, missing);
      ResolveSymbol(handle, "workbook_close", library.workbook_close, missing);
      ResolveSymbol(handle, "format_set_bold", library.format_set_bold, missing);
      ResolveSymbol(handle, "format_set_num_format", library.format_set_num_format, missing);
      ResolveSymbol(handle, "format_set_text_wrap", library.format_set_text_wrap, missing);
      ResolveSymbol(handle, "worksheet_write_string", library.worksheet_write_string, missing);
      ResolveSymbol(handle, "worksheet_write_number", library.worksheet_write_number, missing);
      ResolveSymbol(handle, "worksheet_write_boolean", library.worksheet_write_boolean, missing);
      ResolveSymbol(handle, "worksheet_write_datetime", library.worksheet_write_datetime, missing);
      ResolveSymbol(handle, "worksheet_write_formula_str", library.worksheet_write_formula_str, missing);
      ResolveSymbol(handle, "lxw_strerror", library.lxw_strerror, missing);
    });
  });
  if (!failure.empty()) throw std::runtime_error(failure);
  return library;
}

void ExportXlsx(const TDataSet& ds, const TExportColumns& columns, const TExportTarget& target, const fs::path& file,
                TExportReport& report) {
  const TXlsxLibrary& xlsx = Xlsx();
  lxw_workbook_options options{};
  // In constant-memory mode libxlsxwriter writes each row as it goes, so cells must arrive in row
  // order: the header row 0 first, then the data rows ascending.
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = xlsx.workbook_new_opt(file.c_str(), &options);
  if (!book) throw std::runtime_error("the workbook could not be made");
  lxw_worksheet* sheet = xlsx.workbook_add_worksheet(book, SheetName(target.table.empty() ? NowText() : target.table).c_str());
  // All formats are created before any cell is written.
  lxw_format* bold = xlsx.workbook_add_format(book);
  xlsx.format_set_bold(bold);
  lxw_format* dateTime = xlsx.workbook_add_format(book);
  xlsx.format_set_num_format(dateTime, "yyyy-mm-dd hh:mm:ss.000");
  lxw_format* dateOnly = xlsx.workbook_add_format(book);
  xlsx.format_set_num_format(dateOnly, "yyyy-mm-dd");
  lxw_format* timeOnly = xlsx.workbook_add_format(book);
  xlsx.format_set_num_format(timeOnly, "hh:mm:ss.000");
  lxw_format* wrap = xlsx.workbook_add_format(book);
  xlsx.format_set_text_wrap(wrap);

  size_t n = columns.fields.size();
  if (n > static_cast<size_t>(kXlsxMaxColumns)) {
    report.losses.push_back("columns after the " + std::to_string(kXlsxMaxColumns) + "th left out (the sheet's limit)");
    n = kXlsxMaxColumns;
  }
  for (size_t i = 0; i < n; ++i)
    xlsx.worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(i), ds.Field(columns.fields[i]).name.c_str(), bold);
  long long rows = ds.RecordCount();
  // Row 0 holds the header, so at most kXlsxMaxRows - 1 data rows fit; report.rows counts only the
  // rows actually written.
  if (rows > kXlsxMaxRows - 1) {
    report.losses.push_back("rows after " + FormatThousands(kXlsxMaxRows - 1) + " left out (the sheet's limit of " +
                            FormatThousands(kXlsxMaxRows) + " rows)");
    rows = kXlsxMaxRows - 1;
  }
  std::vector<long long> cutTexts(n, 0);
  std::string text;
  for (long long r = 0; r < rows; ++r) {
    const lxw_row_t row = static_cast<lxw_row_t>(r + 1);
    for (size_t i = 0; i < n; ++i) {
      const int f = columns.fields[i];
      auto v = ds.StoredValue(static_cast<int>(r), f);
      if (!v) continue;  // NULL: an empty cell
      const lxw_col_t col = static_cast<lxw_col_t>(i);
      const FieldType t = ds.Field(f).type;
      // Integer, decimal and float values that fail their check drop out of this chain to the text
      // path at the end instead of becoming an inexact number.
      if (IsIntegerType(t)) {
        long long whole = 0;
        // Beyond 2^53 a spreadsheet's number is no longer exact: the digits as text.
        if (TryParseInt64(*v, whole) && std::llabs(whole) <= (1LL << 53)) {
          xlsx.worksheet_write_number(sheet, row, col, static_cast<double>(whole), nullptr);
          continue;
        }
      } else if (IsDecimalType(t) || t == FieldType::Float) {
        // Float values must also be plain decimals of at most 15 significant digits, e.g. "0.1"
        // becomes a number while "1E+20" stays text.
        if (IsPlainDecimal(*v) && SignificantDigits(*v) <= 15) {
          xlsx.worksheet_write_number(sheet, row, col, std::strtod(std::string(*v).c_str(), nullptr), nullptr);
          continue;
        }
      } else if (t == FieldType::Boolean) {
        xlsx.worksheet_write_boolean(sheet, row, col, *v == "TRUE", nullptr);
        continue;
      } else if (IsDateType(t)) {
        const TDateTimeValue d = ParseStoredDate(*v);
        // Times are written without a date part; other date values before 1900 are written as ISO
        // text instead.
        if (t == FieldType::Time || d.year >= 1900) {
          lxw_datetime dt{};
          if (t != FieldType::Time) dt.year = d.year, dt.month = d.month, dt.day = d.day;
          // Milliseconds go into the fractional seconds, e.g. 12 s and 250 ms give 12.25.
          dt.hour = d.hour, dt.min = d.minute, dt.sec = d.second + d.msec / 1000.0;
          xlsx.worksheet_write_datetime(sheet, row, col, &dt,
                                   t == FieldType::Time ? timeOnly : t == FieldType::Date ? dateOnly : dateTime);
          continue;
        }
        text = FormatIsoDateTime(d);  // before the sheet's first date: the text
        xlsx.worksheet_write_string(sheet, row, col, text.c_str(), nullptr);
        continue;
      }
      if (v->empty()) {
        // The writer makes no cell of an empty string (that is NULL here): the
        // empty text is the formula ="" with its result, a text cell of no characters.
        xlsx.worksheet_write_formula_str(sheet, row, col, "=\"\"", nullptr, "");
        continue;
      }
      // Text (and numbers a spreadsheet cannot hold exactly): never a formula,
      // line breaks as LF, at most 32,767 characters.
      text = ReplaceAll(*v, "\r\n", "\n");
      bool cut = false;
      // The cut is made on the LF-converted text, so each CRLF counts as one character toward the
      // limit; cutTexts counts cut cells per column for the report.
      text.resize(CutToUnits(text, kXlsxMaxCellUnits, cut));
      if (cut) ++cutTexts[i];
      // Only cells that contain a line break get the wrap format.
      xlsx.worksheet_write_string(sheet, row, col, text.c_str(), text.find('\n') != std::string::npos ? wrap : nullptr);
    }
    ++report.rows;
  }
  for (size_t i = 0; i < n; ++i)
    if (cutTexts[i] > 0)
      report.losses.push_back("column " + ds.Field(columns.fields[i]).name + ": " + std::to_string(cutTexts[i]) +
                              " text(s) cut to 32,767 characters");
  // workbook_close writes the file out; a failure code is turned into the library's message.
  const lxw_error rc = xlsx.workbook_close(book);
  if (rc != LXW_NO_ERROR) throw std::runtime_error(std::string("the workbook could not be written: ") + xlsx.lxw_strerror(rc));
}

void WriteStreamFile(const fs::path& file, const std::function<void(std::ostream&)>& write) {
  // Binary mode keeps line endings as the writer produced them; the state is checked after the
  // flush so a failed write surfaces before the part file is committed.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("could not be created: " + ErrnoText());
  write(out);
  out.flush();
  if (!out) throw std::runtime_error("could not be written: " + ErrnoText());
}

}  // namespace

std::optional<TExportFormat> ExportFormatOfWord(std::string_view word) {
  // Compared lowercased, e.g. "XLSX" gives Xlsx; an unknown word gives nullopt.
  const std::string w = ToLower(word);
  if (w == "tsv") return TExportFormat::Tsv;
  if (w == "xml") return TExportFormat::Xml;
  if (w == "xlsx") return TExportFormat::Xlsx;
  if (w == "sqlite") return TExportFormat::Sqlite;
  return std::nullopt;
}

std::optional<TExportFormat> ExportFormatOfFile(const fs::path& file) {
  // The extension includes its dot and is compared lowercased; a file without a known extension
  // gives nullopt.
  const std::string ext = ToLower(file.extension().string());
  if (ext == ".tsv" || ext == ".txt") return TExportFormat::Tsv;
  if (ext == ".xml" || ext == ".cds") return TExportFormat::Xml;
  if (ext == ".xlsx") return TExportFormat::Xlsx;
  if (ext == ".sqlite" || ext == ".sqlite3" || ext == ".db" || ext == ".db3") return TExportFormat::Sqlite;
  return std::nullopt;
}

std::string ExportExtension(TExportFormat format) {
  switch (format) {
    case TExportFormat::Tsv: return ".tsv";
    case TExportFormat::Xml: return ".xml";
    case TExportFormat::Xlsx: return ".xlsx";
    case TExportFormat::Sqlite: return ".sqlite";
  }
  return {};
}

std::string TExportReport::Summary() const {
  // Singular only for exactly one row; a table is named only when the SQLite path set one.
  std::string s = std::to_string(rows) + (rows == 1 ? " row exported to " : " rows exported to ") + file.string();
  if (!table.empty()) s += ", table " + table;
  return s;
}

namespace {

// Passes on what follows the first line (the typed header line), which the
// plain header replaces.
class TAfterFirstLine : public std::streambuf {
 public:
  // No put area is set, so every character reaches overflow or xsputn directly.
  explicit TAfterFirstLine(std::ostream& out) : out_(out) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize from = 0;
    while (!passed_ && from < n) passed_ = s[from++] == '\n';
    if (from < n) out_.write(s + from, n - from);
    return out_ ? n : 0;
  }

 private:
  std::ostream& out_;
  bool passed_ = false;
};

void WritePlainHeaderTsv(const TDataSet& ds, const TExportColumns& columns, std::ostream& out) {
  // The header is built from the field names with the TSV export's escaping and a CRLF ending; the
  // export's own first line is then filtered out.
  std::string header = "\xEF\xBB\xBF";
  for (size_t i = 0; i < columns.fields.size(); ++i) {
    if (i) header += '\t';
    AppendTsvExportEscaped(ds.Field(columns.fields[i]).name, header);
  }
  header += "\r\n";
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  TAfterFirstLine rows(out);
  std::ostream rowsOut(&rows);
  WriteTsvExport(ds, columns, rowsOut);
  rowsOut.flush();
}

}  // namespace

TExportReport ExportResult(const TDataSet& ds, TExportFormat format, const TExportTarget& target) {
  TExportReport report;
  report.file = target.file;
  // Binary columns are left out by ExportColumnsOf and reported; a row count at or above rowCap is
  // reported as possibly incomplete, e.g. rowCap 1000 with exactly 1000 rows.
  const TExportColumns columns = ExportColumnsOf(ds);
  for (const auto& name : columns.leftOut) report.losses.push_back("column " + name + " left out (binary values)");
  if (target.rowCap > 0 && ds.RecordCount() >= target.rowCap)
    report.losses.push_back("the result reached the gateway's limit of " + FormatThousands(target.rowCap) +
                            " rows: rows may be missing");
  try {
    if (columns.fields.empty()) throw std::runtime_error("the result has no column to export");
    // SQLite adds a table to the target file itself, so neither the existence check nor the part
    // file applies to it.
    if (format == TExportFormat::Sqlite) {
      ExportSqlite(ds, columns, target, report);
    } else {
      std::error_code ec;
      // This check gives an early message; the link in Commit still refuses a name taken
      // meanwhile.
      if (!target.replace && fs::exists(target.file, ec))
        throw std::runtime_error("the file exists (replace it to write over it)");
      TPartFile part(target.file);
      if (format == TExportFormat::Xlsx) {
        ExportXlsx(ds, columns, target, part.Path(), report);
      } else {
        WriteStreamFile(part.Path(), [&](std::ostream& out) {
          if (format == TExportFormat::Tsv && target.plainTsvHeader) WritePlainHeaderTsv(ds, columns, out);
          else if (format == TExportFormat::Tsv) WriteTsvExport(ds, columns, out);
          else WritePacketExport(ds, columns, out);
        });
        // Stream formats write every record, so the row count is the dataset's.
        report.rows = ds.RecordCount();
      }
      if (std::string why = part.Commit(target.replace); !why.empty()) throw std::runtime_error(why);
    }
    report.written = true;
  } catch (const std::exception& e) {
    // Losses stay in the report, but rows goes back to 0 and the error names the target file.
    report.written = false;
    report.rows = 0;
    report.error = target.file.string() + ": " + e.what();
  }
  return report;
}

bool IsPlainExportName(const std::string& name) {
  // Any '/', '\\', ':' or ".." anywhere makes the name invalid, e.g. "a..b" is refused as well as
  // "../x".
  return !name.empty() && name.find_first_of(":\\/") == std::string::npos && !Contains(name, "..");
}

fs::path TakeFreeExportName(const fs::path& folder, const std::string& typedName, const std::string& extension,
                            std::string& error) {
  const std::string name = Trim(typedName);
  if (!IsPlainExportName(name)) {
    error = "Invalid characters in database name";
    return {};
  }
  // The extension is appended unless it already occurs anywhere in the name, compared lowercased,
  // e.g. "Sales.SQLite" is kept as it is.
  const std::string file = Contains(ToLower(name), ToLower(extension)) ? name : name + extension;
  std::error_code ec;
  // A failure to create the folder is ignored here and shows up as the open error below.
  fs::create_directories(folder, ec);
  const fs::path first = folder / file;
  const std::string stem = first.stem().string(), ext = first.extension().string();
  // The first try is the plain name; later tries put _00001 up to _99999 before the extension, so
  // _00000 is never used.
  for (int n = 0; n < 100000; ++n) {
    char counter[16];
    std::snprintf(counter, sizeof counter, "_%05d", n);
    const fs::path candidate = n == 0 ? first : folder / (stem + counter + ext);
    // O_EXCL makes creation fail with EEXIST when the name is taken, so the returned name is
    // reserved as an empty file made by this call; any other error ends the search.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) {
      error = candidate.string() + ": " + ErrnoText();
      return {};
    }
  }
  error = "no free name for " + first.string();
  return {};
}

std::string TDesktopOpener::Open(const fs::path& file) {
  // The file is handed to xdg-open from PATH, started detached so this returns without waiting;
  // only a missing opener or a failed start gives a message.
  const fs::path opener = FindInPath("xdg-open");
  if (opener.empty()) return "No program to open " + file.string() + " was found (xdg-open is missing)";
  try {
    StartDetached({opener.string(), file.string()}, {});
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace dorvan
