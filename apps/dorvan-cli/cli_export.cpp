/*
 * Runs the export command. ExportMode takes the options and exactly two positional arguments, SQL
 * and FILE, picks the format from --format or else from FILE's extension, and runs the SQL through
 * the session. It then writes the first result with ExportResult, under the row cap that the
 * connection's page gives. Losses go to standard error, and the exit code comes from the report.
 */
#include "cli_export.h"

#include <iostream>
#include <iterator>

#include "workspace/result_export.h"
#include "workspace/result_summary.h"

namespace dorvan::cli {

const char* const kExportUsage =
    "\n"
    "export runs SQL as open_sql does and writes its first result into FILE, in the\n"
    "format of --format or else of FILE's extension (.tsv/.txt, .xml/.cds, .xlsx,\n"
    ".sqlite/.sqlite3/.db/.db3). --table names the SQLite table and the sheet\n"
    "(default: the time yyyy-mm-dd hh:nn:ss). An existing FILE is refused unless\n"
    "--replace; a SQLite FILE gets a new table, a taken name is refused. Prints\n"
    "\"N rows exported to FILE\" (SQLite: \", table T\"); each loss (a column left\n"
    "out, values cut, the gateway's row limit reached) is a line on standard error.\n"
    "Exit codes: 0 all written as it was, 2 written with losses, 1 nothing written.\n";

int ExportMode(TCliRun& run) {
  std::optional<TExportFormat> format;
  TExportTarget target;
  std::vector<std::string> positional;
  const auto& args = run.args;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--replace") {
      target.replace = true;
    } else if (a == "--format" || a == "--table") {
      if (i + 1 >= args.size()) return Fail(a + " needs a value");
      const std::string& value = args[++i];
      if (a == "--table") {
        target.table = value;
      } else if (!(format = ExportFormatOfWord(value))) {
        return Fail("unknown format " + value + " (tsv, xml, xlsx or sqlite)");
      }
    } else if (a.size() > 2 && a.starts_with("--")) {
      return Fail("unknown export option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Fail("export needs SQL and FILE (see --help)");
  target.file = positional[1];
  // --format takes precedence over the extension.
  if (!format) format = ExportFormatOfFile(target.file);
  if (!format) return Fail("the format of " + positional[1] + " is not known by its extension: give --format");

  const std::string sql =
      positional[0] == "-" ? std::string(std::istreambuf_iterator<char>(std::cin), {}) : positional[0];
  // An empty SQL text gives exit 1 without a message.
  if (sql.empty()) return 1;
  TDataSet result;
  const TOpenSqlResult opened = run.session.OpenSql(sql, result);
  // The server's message is shown even when a result follows.
  if (!opened.Message.empty()) run.notifier.ShowInformation(opened.Message);
  if (!opened.HasResultSet || result.FieldCount() == 0) return Fail("the statement gave no result to export");
  target.rowCap = RowCapOf(UsesEmbeddedPage(run.session.MssqlConnectionString));
  const TExportReport report = ExportResult(result, *format, target);
  for (const auto& loss : report.losses) std::cerr << loss << "\n";
  // Losses are printed first, even when nothing was written.
  if (!report.written) return Fail(report.error);
  std::cout << report.Summary() << "\n" << std::flush;
  return report.ExitCode();
}

}  // namespace dorvan::cli
