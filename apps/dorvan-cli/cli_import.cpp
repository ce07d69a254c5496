/*
 * Runs the import command. ImportMode parses the options into TImportArgs and expands the date
 * variables of the file's name. It identifies the source kind by extension, then either lists the
 * source's tables or plans the import against the destination's columns read through the gateway.
 * The plan is checked in full, and the resulting statements are written to a file or sent in
 * chunks, with TProgress throttling the progress lines. The exit is 0 on success and 1 when
 * nothing changed. Exit 2 means earlier chunks stayed in.
 */
#include "cli_import.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "dataset/dataset_values.h"
#include "import/import_job.h"
#include "import/import_names.h"
#include "import/import_source.h"
#include "import_run/import_session.h"
#include "sql/quoting.h"
#include "util/sections.h"
#include "util/text.h"

namespace dorvan::cli {

const char* const kImportUsage =
    "\n"
    "import [OPTIONS] FILE [TABLE] loads FILE into TABLE. FILE by its extension:\n"
    ".tsv/.txt (tab-separated, header in the first line: name or name:Type per\n"
    "column), .xml/.cds (XML data packet), .mdb/.accdb (Access), .db_bak/.dxt\n"
    "(backup volume). TABLE defaults to a volume section's table, or to the text\n"
    "after \".txt\" in the file's name (\"vol.txt_Customers.tsv\": Customers).\n"
    "[yyyy], [yy], [mm], [m], [dd], [d], [hh], [ii], [ss] in FILE are now's date.\n"
    "  --date D              FILE's date variables at D (yyyymmdd, yyyy-mm-dd or\n"
    "                        yyyy/mm/dd) instead of now\n"
    "  --dateoffset DAYS     move that date (or now) by DAYS (-1: the day before)\n"
    "  --source-table NAME   the Access table or volume section (needed when\n"
    "                        the file holds more than one)\n"
    "  --list                print each table of an Access file or volume,\n"
    "                        TAB, its row count; sends nothing\n"
    "  --map SRC=DEST        load only these columns (repeatable); without it\n"
    "                        every source column goes to the column of its name\n"
    "  --columns DEFS        the header of a file without one (name:Type,...)\n"
    "  --skip-first-line     leave the file's first line out\n"
    "  --fixed-width         the file is fixed-width text: its first line's\n"
    "                        column starts cut every line into cells\n"
    "  --date-format F       ymd (default), mdy or dmy: how the file writes dates\n"
    "  --no-key              inserts leave the key columns out\n"
    "  --identity-insert     switch identity insert on for the table\n"
    "  --update              update rows by key instead of inserting them (the\n"
    "                        default for a volume's updates sections)\n"
    "  --output FILE         write the statements for the destination's\n"
    "                        columns to FILE (UTF-8 with a byte-order mark;\n"
    "                        \"-\": standard output, without) instead of\n"
    "                        sending them\n"
    "  --chunk-size N        characters per request (default 1,000,000)\n"
    "Every cell is checked before anything is sent; each chunk is one\n"
    "transaction. Prints \"N rows imported into [T]\". Exit 1: nothing changed;\n"
    "exit 2: the rows of the chunks before the failed one stay in.\n";

namespace {

struct TImportArgs {
  std::string file, table, sourceTable, output;
  bool list = false, noKey = false, identityInsert = false, update = false;
  std::vector<std::pair<std::string, std::string>> map;
  TTsvOptions tsv;
  // Characters per request. ParseArgs accepts only values of 1 or more.
  size_t chunkSize = 1000000;
  std::vector<std::string> dateValues;  // "date=..." and "dateoffset=..." as the window reads them
};

// Lines on standard error at most once a second (and the last one).
class TProgress {
 public:
  // Prints only when a second has passed since the last printed line, or when force is set. last_
  // starts at construction, so unforced lines in the first second are dropped.
  void Line(const std::string& text, bool force = false) {
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::seconds(1)) return;
    last_ = now;
    std::cerr << text << std::endl;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Fills a from args and returns false with problem set at the first bad option. Later arguments
// are then not read. The value lambda takes the next argument, whatever it looks like.
bool ParseArgs(const std::vector<std::string>& args, TImportArgs& a, std::string& problem) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        problem = "missing value for " + arg;
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (arg == "--list") a.list = true;
    else if (arg == "--no-key") a.noKey = true;
    else if (arg == "--identity-insert") a.identityInsert = true;
    else if (arg == "--update") a.update = true;
    else if (arg == "--skip-first-line") a.tsv.skipFirstLine = true;
    else if (arg == "--fixed-width") a.tsv.fixedWidth = true;
    else if (arg == "--date" || arg == "--dateoffset") {
      if (!value(v)) return false;
      // substr(2) drops the "--", so "--date 2024-01-31" is stored as "date=2024-01-31", and
      // --dateoffset as "dateoffset=...".
      a.dateValues.push_back(arg.substr(2) + "=" + v);
    }
    else if (arg == "--source-table") { if (!value(a.sourceTable)) return false; }
    else if (arg == "--output") { if (!value(a.output)) return false; }
    else if (arg == "--columns") {
      if (!value(a.tsv.customHeader)) return false;
      a.tsv.header = THeaderMode::Custom;
    } else if (arg == "--map") {
      if (!value(v)) return false;
      // Splits at the first "=", so "a=b=c" maps "a" to "b=c". "=x", "x=" and text without "=" are
      // refused.
      size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
        problem = "--map needs SRC=DEST: " + v;
        return false;
      }
      a.map.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (arg == "--date-format") {
      if (!value(v)) return false;
      if (v == "ymd") a.tsv.dates = TDateMode::Ymd;
      else if (v == "mdy") a.tsv.dates = TDateMode::Mdy;
      else if (v == "dmy") a.tsv.dates = TDateMode::Dmy;
      else {
        problem = "--date-format must be ymd, mdy or dmy";
        return false;
      }
    } else if (arg == "--chunk-size") {
      long long n = 0;
      if (!value(v)) return false;
      // Zero, negative numbers and text that is not a number are refused.
      if (!TryParseInt64(v, n) || n < 1) {
        problem = "--chunk-size needs a number of characters";
        return false;
      }
      a.chunkSize = static_cast<size_t>(n);
    } else if (StartsWith(arg, "--") && arg.size() > 2) {
      problem = "unknown import option " + arg;
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  // Exactly one or two positional arguments: FILE, then an optional TABLE.
  if (positional.empty() || positional.size() > 2) {
    problem = "import needs FILE [TABLE]";
    return false;
  }
  a.file = positional[0];
  if (positional.size() == 2) a.table = positional[1];
  return true;
}

}  // namespace

int ImportMode(TCliRun& r) {
  TImportArgs a;
  std::string problem;
  if (!ParseArgs(r.args, a, problem)) return Fail(problem + " (see --help)");
  // Date variables in the file's name ("in_[yyyy]-[mm]-[dd].tsv") are today's,
  // or those of --date, moved by --dateoffset.
  try {
    // Uses now's local time unless --date is given, which ImportFileMoment applies along with
    // --dateoffset. A bad value throws and becomes the failure message.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    a.file = ExpandFileNameVariables(a.file, ImportFileMoment(a.dateValues, local));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  const auto kind = ImportSourceKindOfFile(a.file);
  if (!kind)
    return Fail("unknown kind of file: " + a.file + " (.tsv, .txt, .xml, .cds, .mdb, .accdb, .db_bak, .dxt)");
  std::error_code ec;
  // Checked after expansion, so the name tested is the one with the date filled in.
  if (!std::filesystem::is_regular_file(a.file, ec)) return Fail("File not found: " + a.file);
  const bool hasTables = *kind == TImportSourceKind::Access || *kind == TImportSourceKind::Volume;

  try {
    TImportChoices choices;
    choices.Source = {*kind, a.file, a.sourceTable, a.tsv};
    // --list prints and returns before any destination is read or anything is sent.
    if (a.list) {
      if (!hasTables) return Fail("--list is for Access files and backup volumes");
      for (const auto& t : ListSourceTables(choices.Source)) std::cout << t.name << "\t" << t.rows << "\n";
      std::cout << std::flush;
      return 0;
    }

    // The source table of a file of several, and the destination it suggests.
    if (hasTables && choices.Source.Table.empty()) {
      auto tables = ListSourceTables(choices.Source);
      if (tables.size() != 1)
        return Fail("--source-table is needed: " + a.file + " holds " + std::to_string(tables.size()) + " tables");
      choices.Source.Table = tables[0].name;
    }
    // An explicit TABLE takes precedence over the name the source suggests.
    const std::string destinationText = a.table.empty() ? SuggestedDestination(choices.Source).destination : a.table;
    if (Trim(destinationText).empty()) return Fail("No destination table name");

    // Any --output means no statements are sent to the gateway.
    const bool sending = a.output.empty();
    choices.InsertKey = !a.noKey;
    choices.IdentityInsert = a.identityInsert;
    choices.Update = a.update;
    choices.ToFile = !sending;
    choices.ChunkSize = a.chunkSize;
    choices.Page = ImportPageOf(r.session.MssqlConnectionString);
    choices.Map = a.map;
    // The destination's columns from the gateway, for a statements file too:
    // it is written for the same columns and types as a sent import, so an
    // empty cell of a number or a date is NULL there as well.
    const TImportPlan plan = BuildImportPlan(choices, [&](bool wantKeys) {
      return ReadImportDestination(r.session, destinationText, wantKeys, false);
    });
    const TImportSettings& settings = plan.Settings;
    // Opens the source only to compare its column names with the destination's. The only result is
    // a warning, and the plan is not changed.
    if (!a.map.empty()) {
      // --map names every column loaded; a left-out namesake is said, not silently dropped.
      TImportAssociations mapped;
      std::vector<std::string> sourceNames, destinationNames;
      const std::unique_ptr<IImportSource> source = OpenImportSource(plan.Source);
      for (const TFieldDef& f : source->Fields()) sourceNames.push_back(f.name);
      for (const TFieldDef& f : settings.destination) destinationNames.push_back(f.name);
      mapped.SetColumns(sourceNames, destinationNames);
      std::vector<std::pair<std::string, std::string>> pairs = a.map;
      // Each destination given to --map takes the gateway's spelling of a column equal to it
      // ignoring case: "customerid" becomes "CustomerId".
      for (auto& [source, destination] : pairs)  // --map names columns in any case
        for (const std::string& name : destinationNames)
          if (IEquals(name, destination)) destination = name;
      mapped.SetPairs(pairs);
      if (const auto namesakes = mapped.UnmappedNamesakes(); !namesakes.empty())
        std::cerr << "warning: not in --map, so left out: " << Join(namesakes, ", ") << std::endl;
    }

    TProgress progress;
    std::vector<std::string> leftOut;
    // Progress lines here are never forced, so the final checked count may not be printed.
    auto statements = CheckImport(plan, &leftOut, [&](const TImportProgress& p) {
      progress.Line("checked " + FormatThousands(p.Checked) + " rows");
    }, {});
    if (!leftOut.empty()) std::cerr << "left out (binary or row version): " << Join(leftOut, ", ") << std::endl;

    // With --output, the statements are written and the command returns 0 without sending
    // anything.
    if (!sending) {
      if (a.output == "-") {
        statements->WriteScript(stdout);
      } else {
        // The true argument goes with the file form only, and the "-" form above writes through
        // WriteScript.
        WriteStatementsFile(*statements, a.output, true);
      }
      return 0;
    }

    // The line is forced when Sent reaches ToSend, so the final count is printed whatever the
    // throttle says.
    TImportOutcome outcome = SendImport(r.session, *statements, [&](const TImportProgress& p) {
      progress.Line("sent " + FormatThousands(p.Sent) + " of " + FormatThousands(p.ToSend) + " rows",
                    p.Sent == p.ToSend);
    }, {});
    if (!outcome.ok) {
      Fail(outcome.Message(settings.table));
      // Exit 2 when earlier chunks' rows stayed in, and exit 1 when no row went in.
      return outcome.rowsIn > 0 ? 2 : 1;
    }
    std::cout << outcome.Message(settings.table) << std::endl;
    return 0;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace dorvan::cli
