// Result editing and export figures, printed (run by hand):
//  - the write-back script of 5,000 rows x 20 columns with 1,000 edited cells,
//    100 new and 100 deleted rows (goal: under 20 ms), and that script run on
//    SQLite as one transaction beside the same statements through sqlite3;
//  - exports of N rows x 10 columns (default 1,000,000) from memory: .xlsx
//    beside plain libxlsxwriter writing the same cells, SQLite beside the
//    sqlite3 program's ".import" of the same TSV, TSV and XML in MB/s; each
//    in a child process of its own, so its peak memory is its own.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "dataset/edits_to_sql.h"
#include "workspace/result_export.h"

namespace {

using namespace dorvan;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The first line is the header, with name:type per column; each row follows with <td> between
// cells. Column 0 is the row number, column 1 an id equal to it, and from column 2 the types
// repeat every eight columns, so with 20 columns c2 and c10 are both nvarchar:40.
std::vector<std::string> Rows(int rows, int columns) {
  std::string header = "AutoRowId:int<td>id:int";
  const char* types[] = {"nvarchar:40", "float", "datetime", "bigint", "nvarchar:60", "decimal:10:2", "bit", "int"};
  for (int c = 2; c < columns; ++c) header += "<td>c" + std::to_string(c) + ":" + types[(c - 2) % 8];
  std::vector<std::string> lines{header};
  lines.reserve(static_cast<size_t>(rows) + 1);
  for (int r = 1; r <= rows; ++r) {
    std::string line = std::to_string(r) + "<td>" + std::to_string(r);
    for (int c = 2; c < columns; ++c) {
      line += "<td>";
      switch ((c - 2) % 8) {
        case 0: line += "name " + std::to_string(r); break;
        case 1: line += std::to_string(r / 3.0); break;
        case 2: line += "2024-01-02 03:04:05.000"; break;
        case 3: line += std::to_string(9000000000LL + r); break;
        case 4: line += "a longer text value for row " + std::to_string(r); break;
        case 5: line += std::to_string(r % 1000) + ".25"; break;
        case 6: line += r % 2 ? "true" : "false"; break;
        default: line += std::to_string(r % 97);
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Runs `work` in a child; prints its time and peak memory.
void Measure(const char* label, const std::function<double()>& work, const fs::path& rateOf = {}) {
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFd[0]);
    const double seconds = work();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double values[2] = {seconds, static_cast<double>(usage.ru_maxrss)};
    (void)!write(pipeFd[1], values, sizeof values);
    _exit(0);
  }
  close(pipeFd[1]);
  double values[2] = {0, 0};
  (void)!read(pipeFd[0], values, sizeof values);
  close(pipeFd[0]);
  waitpid(pid, nullptr, 0);
  std::printf("%-44s %8.2f s  peak %7.0f MB", label, values[0], values[1] / 1024.0);
  if (!rateOf.empty() && values[0] > 0)
    std::printf("  %7.1f MB/s", static_cast<double>(fs::file_size(rateOf)) / 1e6 / values[0]);
  std::printf("\n");
}

void ScriptFigures(const fs::path& folder) {
  TDataSet ds;
  ds.LoadFromSl_HtmlTd(Rows(5000, 20));
  ds.SetMssqlTableNameForUpdate("R");
  ds.SetMssqlPrimaryKey("id");
  // Text columns of the table (a date or number column takes other values).
  const int texts[] = {2, 6, 10, 14, 18};
  // 37 and 4900 share no factor, so the 1,000 edits go to 1,000 different rows, all below 4900,
  // none among the 100 rows deleted next. Every seventh edit (i % 7 == 0) sets the cell to NULL.
  for (int i = 0; i < 1000; ++i)
    ds.SetValueText((i * 37) % 4900, texts[i % 5],
                    i % 7 == 0 ? std::nullopt : std::optional<std::string>("edited " + std::to_string(i)));
  for (int i = 0; i < 100; ++i) {
    // Deletes rows 4999 down to 4900, starting at the end so that each index still refers to an
    // original row.
    ds.MoveTo(4999 - i);
    ds.Delete();
  }
  for (int i = 0; i < 100; ++i) {
    ds.Append();
    // The ids start at 100000, above the loaded ids 1 to 5000, so the new keys never repeat an
    // existing one.
    ds.SetFieldText(1, std::to_string(100000 + i));
    ds.SetFieldText(2, "new " + std::to_string(i));
    ds.Post();
  }
  TSqlGenSettings s = ds.UpdateSettings(TSqlFlavour::Standard);
  s.checkedApply = true;
  // Only the script's generation is timed; the dataset and its edits are set up beforehand.
  const auto start = Clock::now();
  const TDeltaScript script = DeltaScript(ds, s);
  std::printf("%-44s %8.2f ms  (%zu lines, goal under 20 ms)\n", "write-back script, 5,000 x 20, 1,200 changes",
              Seconds(start) * 1000, script.lines.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  // A folder per process id, removed with everything in it at the end.
  const fs::path folder = fs::temp_directory_path() / ("dorvan-export-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  ScriptFigures(folder);

  std::printf("exports of %d rows x 10 columns\n", rows);
  TDataSet ds;
  // Columns 0 to 10: the row number, id and c2..c10.
  ds.LoadFromSl_HtmlTd(Rows(rows, 11));  // the row number and 10 columns
  // Builds a thunk for Measure: format and name are copied in, while ds and folder are taken by
  // reference. That works because each thunk runs while main's locals are still alive.
  auto exportTo = [&](TExportFormat format, const char* name) {
    return [&, format, name] {
      TExportTarget target;
      target.file = folder / name;
      target.replace = true;
      const auto start = Clock::now();
      const TExportReport report = ExportResult(ds, format, target);
      if (!report.written) std::fprintf(stderr, "%s\n", report.error.c_str());
      return Seconds(start);
    };
  };
  // Must run before the sqlite3 .import figure, which reads this r.tsv.
  Measure("TSV", exportTo(TExportFormat::Tsv, "r.tsv"), folder / "r.tsv");
  Measure("XML packet", exportTo(TExportFormat::Xml, "r.xml"), folder / "r.xml");
  Measure(".xlsx (ExportResult)", exportTo(TExportFormat::Xlsx, "r.xlsx"));
  // Skips column 0 (the row number) and places headers on row 0, so field f goes in column f - 1
  // and record r in row r + 1. In constant_memory mode libxlsxwriter writes each row as it is
  // finished, which is why rows are written in order. Every date cell is given the one date Rows
  // generates rather than a parsed value.
  Measure(".xlsx (plain libxlsxwriter, same cells)", [&] {
    const auto start = Clock::now();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt((folder / "plain.xlsx").c_str(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    lxw_format* date = workbook_add_format(book);
    format_set_num_format(date, "yyyy-mm-dd hh:mm:ss.000");
    for (int f = 1; f < ds.FieldCount(); ++f) worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(f - 1), ds.FieldName(f).c_str(), nullptr);
    for (int r = 0; r < ds.RecordCount(); ++r) {
      for (int f = 1; f < ds.FieldCount(); ++f) {
        const auto v = ds.StoredValue(r, f);
        const lxw_col_t c = static_cast<lxw_col_t>(f - 1);
        const FieldType t = ds.Field(f).type;
        if (IsIntegerType(t) || IsDecimalType(t)) worksheet_write_number(sheet, r + 1, c, std::strtod(std::string(*v).c_str(), nullptr), nullptr);
        else if (t == FieldType::Boolean) worksheet_write_boolean(sheet, r + 1, c, *v == "TRUE", nullptr);
        else if (IsDateType(t)) {
          lxw_datetime dt{2024, 1, 2, 3, 4, 5.0};
          worksheet_write_datetime(sheet, r + 1, c, &dt, date);
        } else worksheet_write_string(sheet, r + 1, c, std::string(*v).c_str(), nullptr);
      }
    }
    workbook_close(book);
    return Seconds(start);
  });
  Measure("SQLite (ExportResult)", [&] {
    // Removes any earlier file first, so the export creates the database from scratch.
    fs::remove(folder / "r.sqlite");
    return exportTo(TExportFormat::Sqlite, "r.sqlite")();
  });
  Measure("SQLite (sqlite3 .import of the TSV)", [&] {
    fs::remove(folder / "import.sqlite");
    // The same file without its byte-order mark and header, as .import reads it.
    const std::string plain = (folder / "plain.tsv").string();
    // tail -c +4 drops the three-byte byte-order mark and tail -n +2 drops the header line. This
    // preparation is not timed, and if it fails the step reports 0 seconds.
    const std::string prepare = "tail -c +4 '" + (folder / "r.tsv").string() + "' | tail -n +2 > '" + plain + "'";
    if (std::system(prepare.c_str()) != 0) return 0.0;
    const auto start = Clock::now();
    // Times only sqlite3: it creates table R with ten columns, imports the tab-separated file and
    // counts the rows, and the count is thrown away.
    const std::string command = "sqlite3 '" + (folder / "import.sqlite").string() +
                                "' -cmd 'create table R(id int, c2 text, c3 float, c4 text, c5 bigint, c6 text, "
                                "c7 decimal, c8 int, c9 int, c10 text)' -cmd '.mode tabs' -cmd '.import " + plain +
                                " R' 'select count(*) from R' > /dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "sqlite3 .import failed\n");
    return Seconds(start);
  });
  fs::remove_all(folder);
  return 0;
}
