#include "cli_import.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "dataset/dataset_values.h"
#include "import/import_job.h"
#include "import/import_names.h"
#include "import/import_source.h"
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
    "  --source-table NAME   the Access table or volume section (needed when\n"
    "                        the file holds more than one)\n"
    "  --list                print each table of an Access file or volume,\n"
    "                        TAB, its row count; sends nothing\n"
    "  --map SRC=DEST        load only these columns (repeatable); without it\n"
    "                        every source column goes to the column of its name\n"
    "  --columns DEFS        the header of a file without one (name:Type,...)\n"
    "  --skip-first-line     leave the file's first line out\n"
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

enum class TSourceKind { Tsv, Packet, Access, Volume };

// Rows per insert statement sent (SQL Server takes at most 1,000).
constexpr size_t kRowsPerInsert = 100;

bool KindOf(const std::string& file, TSourceKind& kind) {
  std::string ext = std::filesystem::path(file).extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".tsv" || ext == ".txt") kind = TSourceKind::Tsv;
  else if (ext == ".xml" || ext == ".cds") kind = TSourceKind::Packet;
  else if (ext == ".mdb" || ext == ".accdb") kind = TSourceKind::Access;
  else if (ext == ".db_bak" || ext == ".dxt") kind = TSourceKind::Volume;
  else return false;
  return true;
}

struct TImportArgs {
  std::string file, table, sourceTable, output;
  bool list = false, noKey = false, identityInsert = false, update = false;
  std::vector<std::pair<std::string, std::string>> map;
  TTsvOptions tsv;
  size_t chunkSize = 1000000;
};

// Lines on standard error at most once a second (and the last one).
class TProgress {
 public:
  void Line(const std::string& text, bool force = false) {
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::seconds(1)) return;
    last_ = now;
    std::cerr << text << std::endl;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Keeps the messages of a request instead of printing them.
struct TKeptMessages : INotifier {
  std::string error;
  void ShowError(const std::string& text) override {
    if (error.empty()) error = text;
  }
  void ShowInformation(const std::string&) override {}
  void ShowWarning(const std::string&) override {}
  bool AskQuestion(const std::string&) override { return false; }
};

std::string GatewayError(const std::string& text) {
  std::string t = Trim(text);
  if (StartsWith(t, "error: ")) t.erase(0, 7);
  return t;
}

class TGatewaySender : public IImportSender {
 public:
  explicit TGatewaySender(TClientDataSetK& ds) : ds_(ds) {}
  bool Send(const std::string& script, std::string& error) override {
    TKeptMessages kept;
    INotifier* old = ds_.Notifier();
    ds_.SetNotifier(&kept);
    bool ok = ds_.SendBatchUpdate(script);
    ds_.SetNotifier(old);
    if (!ok) {
      error = GatewayError(!kept.error.empty() ? kept.error : ds_.ExceptionMessageL2);
      if (error.empty()) error = GatewayError(ds_.LastAnswerText());
    }
    return ok;
  }

 private:
  TClientDataSetK& ds_;
};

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
    else if (arg == "--source-table") { if (!value(a.sourceTable)) return false; }
    else if (arg == "--output") { if (!value(a.output)) return false; }
    else if (arg == "--columns") {
      if (!value(a.tsv.customHeader)) return false;
      a.tsv.header = THeaderMode::Custom;
    } else if (arg == "--map") {
      if (!value(v)) return false;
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
  if (positional.empty() || positional.size() > 2) {
    problem = "import needs FILE [TABLE]";
    return false;
  }
  a.file = positional[0];
  if (positional.size() == 2) a.table = positional[1];
  return true;
}

// The key columns of a table from the gateway's object list.
std::vector<std::string> KeysFromGateway(TClientDataSetK& ds, const std::string& quotedTable) {
  TKeptMessages kept;
  INotifier* old = ds.Notifier();
  ds.SetNotifier(&kept);
  std::string answer = ds.GetDatabaseObjects();
  ds.SetNotifier(old);
  std::string wanted = quotedTable;
  for (const auto& line : GetSectionLines(SplitTextLines(answer), "primary_keys")) {
    size_t colon = line.rfind(':');
    if (colon == std::string::npos) continue;
    std::string name = sql::QuoteNameParts(line.substr(0, colon));
    // "dbo.T" and "T" name the same table when the destination has no schema.
    bool same = IEquals(name, wanted) || IEquals(name, "[dbo]." + wanted) || IEquals("[dbo]." + name, wanted);
    if (!same) continue;
    std::vector<std::string> keys;
    for (const auto& k : Split(line.substr(colon + 1), ",")) {
      std::string key = Trim(k);
      if (!key.empty()) keys.push_back(key);
    }
    return keys;
  }
  return {};
}

}  // namespace

int ImportMode(TCliRun& r) {
  TImportArgs a;
  std::string problem;
  if (!ParseArgs(r.args, a, problem)) return Fail(problem + " (see --help)");
  {
    // Date variables in the file's name ("in_[yyyy]-[mm]-[dd].tsv") are today's.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    a.file = ExpandFileNameVariables(a.file, local);
  }
  TSourceKind kind;
  if (!KindOf(a.file, kind))
    return Fail("unknown kind of file: " + a.file + " (.tsv, .txt, .xml, .cds, .mdb, .accdb, .db_bak, .dxt)");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(a.file, ec)) return Fail("File not found: " + a.file);

  try {
    if (a.list) {
      if (kind != TSourceKind::Access && kind != TSourceKind::Volume)
        return Fail("--list is for Access files and backup volumes");
      auto tables = kind == TSourceKind::Access ? ListAccessTables(a.file) : ListVolumeTables(a.file);
      for (const auto& t : tables) std::cout << t.name << "\t" << t.rows << "\n";
      std::cout << std::flush;
      return 0;
    }

    // The source table of a file of several, and the destination it suggests.
    std::string suggested;
    bool updates = false;
    if (kind == TSourceKind::Access || kind == TSourceKind::Volume) {
      if (a.sourceTable.empty()) {
        auto tables = kind == TSourceKind::Access ? ListAccessTables(a.file) : ListVolumeTables(a.file);
        if (tables.size() != 1)
          return Fail("--source-table is needed: " + a.file + " holds " + std::to_string(tables.size()) + " tables");
        a.sourceTable = tables[0].name;
      }
      if (kind == TSourceKind::Volume) {
        TSourceTableName n = DestinationFromVolumeSection(a.sourceTable);
        suggested = n.destination;
        updates = n.updates;
      }
    } else if (kind == TSourceKind::Tsv) {
      suggested = TableFromTxtFileName(a.file);
    }
    const std::string destinationText = a.table.empty() ? suggested : a.table;
    if (Trim(destinationText).empty()) return Fail("No destination table name");
    const std::string table = DestinationName(destinationText);

    std::unique_ptr<IImportSource> source;
    switch (kind) {
      case TSourceKind::Tsv: source = OpenTsvSource(a.file, a.tsv); break;
      case TSourceKind::Packet: source = OpenPacketSource(a.file); break;
      case TSourceKind::Access: source = OpenAccessSource(a.file, a.sourceTable); break;
      case TSourceKind::Volume: source = OpenVolumeSource(a.file, a.sourceTable); break;
    }

    TImportSettings settings;
    settings.table = table;
    settings.insertKey = !a.noKey;
    settings.identityInsert = a.identityInsert;
    settings.update = a.update || updates;
    settings.chunkSize = a.chunkSize;
    settings.page = UsesEmbeddedPage(r.ds.MssqlConnectionString) ? TPageKind::Embedded : TPageKind::SqlServer;
    if (kind == TSourceKind::Volume && settings.update) {
      std::string key = VolumeSectionKey(*source);
      if (!key.empty()) settings.keys.push_back(key);
    }

    const bool sending = a.output.empty();
    // Fewer, larger statements when sent: the gateway's cost is mostly per
    // statement. A statements file keeps one statement per row.
    if (sending) settings.rowsPerInsert = kRowsPerInsert;
    // The destination's columns, from an empty select of it: a statements
    // file is written for the same columns and types as a sent import, so an
    // empty cell of a number or a date is NULL there too.
    r.ds.MssqlCommandText = DestinationSchemaCommand(destinationText);
    TKeptMessages kept;
    INotifier* shown = r.ds.Notifier();
    r.ds.SetNotifier(&kept);
    const bool read = r.ds.WebApp_OpenResultSet();
    r.ds.SetNotifier(shown);
    if (!read) {
      std::string error = GatewayError(!kept.error.empty() ? kept.error : r.ds.ExceptionMessageL2);
      return Fail(error.empty() ? "the destination " + table + " could not be read" : error);
    }
    for (const auto& f : r.ds.Fields())
      if (!IEquals(f.name, "AutoRowId")) settings.destination.push_back(f);
    if ((settings.update || a.noKey) && settings.keys.empty()) settings.keys = KeysFromGateway(r.ds, table);
    if (a.noKey && settings.keys.empty() && !settings.update)
      return Fail("No primary key found in destination table: " + table);

    TAssociations associations = Associate(source->Fields(), settings.destination, a.map);
    if (!associations.leftOut.empty())
      std::cerr << "left out (binary or row version): " << Join(associations.leftOut, ", ") << std::endl;

    TProgress progress;
    TImportStatements statements;
    BuildStatements(*source, associations, settings, statements, [&](long long n) {
      progress.Line("checked " + FormatThousands(n) + " rows");
    });

    if (!sending) {
      if (a.output == "-") {
        statements.WriteScript(stdout);
      } else {
        std::FILE* out = std::fopen(a.output.c_str(), "wb");
        if (!out) return Fail("Cannot write " + a.output);
        // A text file the client writes: UTF-8 with a byte-order mark.
        bool marked = std::fputs("\xEF\xBB\xBF", out) >= 0;
        if (marked) statements.WriteScript(out);
        bool ok = std::fclose(out) == 0 && marked;
        if (!ok) return Fail("Cannot write " + a.output);
      }
      return 0;
    }

    TGatewaySender sender(r.ds);
    TImportOutcome outcome = SendStatements(statements, sender, [&](long long done, long long all) {
      progress.Line("sent " + FormatThousands(done) + " of " + FormatThousands(all) + " rows", done == all);
    });
    if (!outcome.ok) {
      Fail(outcome.Message(table));
      return outcome.rowsIn > 0 ? 2 : 1;
    }
    std::cout << outcome.Message(table) << std::endl;
    return 0;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace dorvan::cli
