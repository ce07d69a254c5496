#include "cli_modes.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>

#include "update_dialog/chunked_execution.h"
#include "util/files.h"
#include "util/scramble.h"
#include "util/text.h"

namespace dorvan::cli {

namespace {

const char* const kUsageHead =
    "Usage: dorvan-cli --url URL --user NAME [--password TEXT] [--connection-string CS] MODE [ARG...]\n"
    "       dorvan-cli [--scramble-key N] make-credentials USER [PASSWORD]\n"
    "\n"
    "Sends one gateway request and prints its answer. Messages of the request go to\n"
    "standard error; the exit code is 1 when the request failed.\n"
    "\n"
    "Options:\n"
    "  --url URL                  the gateway page (for example http://host/Dorvan.aspx);\n"
    "                             \"http://\" is added when the scheme is missing\n"
    "  --user NAME                the gateway user name\n"
    "  --password TEXT            the gateway password; when missing, the environment\n"
    "                             variable DORVAN_PASSWORD is used (prefer it: other\n"
    "                             users of the machine can read command lines)\n"
    "  --connection-string CS     the database connection string sent to the gateway;\n"
    "                             \"Data Source=/path/file.db\" (.sqlite, .sqlite3, .db,\n"
    "                             .db3, .sdf) sends the request to DorvanCe.aspx\n"
    "  --database NAME            the database name (check_backup_progress)\n"
    "  --scramble-key N           the scrambling key of the form fields (default 40718);\n"
    "                             must match the gateway's \"scramble_key\" setting\n"
    "  --settings-folder DIR      where diagnostic files go (default: the data folder)\n"
    "  --debug                    also write every answer to LastReply.html\n"
    "  --help                     this text\n"
    "\n"
    "Modes (SQL or FILE given as \"-\" is read from standard input):\n";

const char* const kUsageTail =
    "\n"
    "Tables are printed tab-separated with CR LF line ends. The first line holds one\n"
    "cell per column, name:Type or name:Type:size for text columns (Type as in\n"
    "string, WideString, Integer, LargeInt, Float, BCD, Boolean, DateTime, ...). Each\n"
    "further line is one row: dates as yyyy-mm-dd hh:nn:ss.zzz, numbers with \".\",\n"
    "NULL as an empty cell; in text, line breaks appear as <ln> and TAB as <tab>.\n"
    "Binary columns (varbinary, image, timestamp/rowversion, ...), which the export\n"
    "format has no type word for, are printed with the type Blob and the text the\n"
    "gateway sends for them (\"(binary)\"; a timestamp as its number).\n"
    "A statement without result (and a structure command) prints no table.\n"
    "\n"
    "apply sends the script as batch_update requests. A script whose first line sets\n"
    "identity_insert is cut into chunks of about 10,000 characters, each beginning\n"
    "with that line; any other script is one chunk. One line per chunk is printed:\n"
    "  chunk N: L lines, C characters: ok|failed\n"
    "then \"chunks: N, lines: L: ok|failed\". The first failed chunk stops the run;\n"
    "what earlier chunks changed stays. The exit code is 1 when a chunk failed.\n";

constexpr size_t kUsageColumn = 37;

// ---- output ------------------------------------------------------------------

// A result table as the dataset's own tab-separated export writes it, with
// type words for binary columns too, so that any result can be printed.
void PrintTable(const TClientDataSetK& ds) {
  if (ds.FieldCount() > 0) std::cout << ds.ExportToTsvText(TDataSet::TTsvTypeWords::AnyType) << std::flush;
}

void PrintText(const std::string& text) {
  std::cout << text;
  if (!text.empty() && text.back() != '\n') std::cout << '\n';
  std::cout << std::flush;
}

std::string ReadStdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// The SQL argument: "-" reads it from standard input.
std::string SqlArgument(const TCliRun& r) { return r.args[0] == "-" ? ReadStdin() : r.args[0]; }

// Exit code of a request whose answer is printed when it succeeded.
int AnswerPrinted(bool ok, const TClientDataSetK& ds) {
  if (ok) PrintText(ds.AnswerText());
  return ok ? 0 : 1;
}

int TextPrinted(const std::string& text) {
  if (text.empty()) return 1;
  PrintText(text);
  return 0;
}

// ---- apply -------------------------------------------------------------------

// Sends the chunks of `apply` and prints one line for each.
class TReportingSender : public IChunkSender {
 public:
  explicit TReportingSender(TClientDataSetK& ds) : ds_(ds) {}

  bool SendBatchUpdate(const std::string& sql) override {
    ++chunks;
    size_t lines = 0;
    for (char c : sql) lines += c == '\n';
    bool ok = ds_.SendBatchUpdate(sql);
    bool clean = ok && AnswerFailures(ds_.LastAnswerText()).empty();
    if (!clean) failed = true;
    std::cout << "chunk " << chunks << ": " << lines << " lines, " << sql.size()
              << " characters: " << (clean ? "ok" : "failed") << std::endl;
    return ok;
  }
  std::string LastAnswerText() const override { return ds_.LastAnswerText(); }

  int chunks = 0;
  bool failed = false;

 private:
  TClientDataSetK& ds_;
};

int Apply(TCliRun& r) {
  TClientDataSetK& ds = r.ds;
  const std::string& file = r.args[0];
  std::string script;
  if (file == "-") {
    script = ReadStdin();
  } else {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return Fail("apply: cannot read " + file);
    script = ReadFileBytes(file);
  }
  if (StartsWith(script, "\xEF\xBB\xBF")) script.erase(0, 3);

  TReportingSender sender(ds);
  TUpdateTarget target{ds, sender, &r.notifier, ds.MssqlConnectionString, ds.MssqlDatabaseName,
                       ds.MssqlApplicationUrl, ds.MssqlLocalWebserver, ds.SqlFlavour()};
  TAutoExecuteDialog dialog;
  bool clean = PrepareUpdateDialog(target, dialog, script, "", false);
  if (sender.failed) clean = false;
  std::cout << "chunks: " << sender.chunks << ", lines: " << ds.UpdateSql.size() << ": "
            << (clean ? "ok" : "failed") << std::endl;
  return clean ? 0 : 1;
}

// ---- make-credentials ----------------------------------------------------------

int MakeCredentials(TCliRun& r) {
  const std::string& user = r.args[0];
  std::string password = r.ds.DorvanPassword;
  if (r.args.size() == 2) {
    password = r.args[1];
  } else if (!r.passwordGiven) {
    const char* env = std::getenv("DORVAN_PASSWORD");
    if (env) password = env;
  }
  if (Trim(user).empty()) return Fail("make-credentials: the user name is empty");
  if (password.empty()) return Fail("make-credentials: no password (give PASSWORD or set DORVAN_PASSWORD)");
  for (const std::string* s : {&user, static_cast<const std::string*>(&password)}) {
    if (s->find_first_of("\r\n") != std::string::npos) {
      return Fail("make-credentials: user name and password must be one line each");
    }
  }
  std::cout << "[dorvan_username]\r\n"
            << user << "\r\n[dorvan_password]\r\n"
            << EncryptX(password, r.ds.ScrambleKey) << "\r\n"
            << std::flush;
  return 0;
}

// ---- the table -------------------------------------------------------------------

constexpr std::string_view kNoArguments = "no arguments";
constexpr std::string_view kSql = "SQL (\"-\" reads it from standard input)";
constexpr std::string_view kProgressArgs = "DIR WORKSTATION TYPE";

const std::vector<TCliMode> kModes = {
    {"test_http", "", "checks the gateway; prints \"ok\"", 0, 0, kNoArguments, true,
     [](TCliRun& r) {
       bool ok = r.ds.TestHttpConnection();
       if (ok) std::cout << "ok\n";
       return ok ? 0 : 1;
     }},
    {"get_databases", "", "prints the databases as a table (below)", 0, 0, kNoArguments, true,
     [](TCliRun& r) {
       bool ok = r.ds.GetDatabases();
       if (ok) PrintTable(r.ds);
       return ok ? 0 : 1;
     }},
    {"open_sql", "SQL",
     "prints the first result table as a table (below);\na statement without result prints nothing, its\n"
     "message goes to standard error. Structure\ncommands run this way: open_sql \"dorvan ...\"",
     1, 1, kSql, true,
     [](TCliRun& r) {
       r.ds.MssqlCommandText = SqlArgument(r);
       bool ok = r.ds.WebApp_OpenResultSet();
       if (ok && r.ds.HasResultSet) PrintTable(r.ds);
       return ok ? 0 : 1;
     }},
    {"exec_sql", "SQL", "prints the answer", 1, 1, kSql, true,
     [](TCliRun& r) {
       r.ds.MssqlCommandText = SqlArgument(r);
       return AnswerPrinted(r.ds.WebApp_ExecSql(), r.ds);
     }},
    {"batch_update", "SQL", "prints the answer", 1, 1, kSql, true,
     [](TCliRun& r) { return AnswerPrinted(r.ds.SendBatchUpdate(SqlArgument(r)), r.ds); }},
    {"apply", "FILE", "runs a script in chunks (below)", 1, 1,
     "a script file (\"-\" reads it from standard input)", true, Apply},
    {"get_object_text", "NAME", "prints the object's text", 1, 1, "an object name", true,
     [](TCliRun& r) {
       std::string text = r.ds.GetObjectText(r.args[0]);
       bool ok = r.ds.ExceptionMessageL2.empty() && !r.ds.AnswerText().empty();
       if (ok) PrintText(text);
       return ok ? 0 : 1;
     }},
    {"get_db_objects", "", "prints the answer (objects, keys, columns)", 0, 0, kNoArguments, true,
     [](TCliRun& r) { return TextPrinted(r.ds.GetDatabaseObjects()); }},
    {"get_db_schema", "", "prints the answer (the schema script)", 0, 0, kNoArguments, true,
     [](TCliRun& r) { return TextPrinted(r.ds.GetDatabaseDDL()); }},
    {"get_table_schema2", "TABLE", "prints the answer (the table's column line)", 1, 1, "a table name", true,
     [](TCliRun& r) { return AnswerPrinted(r.ds.WebApp_ResultSet_SchemaOnly(r.args[0]), r.ds); }},
    {"set_table_primarykey", "TABLE COLUMNS", "columns separated by \",\"", 2, 2,
     "a table name and its key columns", true,
     [](TCliRun& r) { return AnswerPrinted(r.ds.SetTablePrimaryKey(r.args[0], r.args[1]), r.ds); }},
    {"create_foreign_key", "FK_TABLE FK_FIELD PK_FIELD PK_TABLE", "prints the answer", 4, 4,
     "FK_TABLE FK_FIELD PK_FIELD PK_TABLE", true,
     [](TCliRun& r) {
       return AnswerPrinted(r.ds.CreateForeignKey(r.args[0], r.args[1], r.args[2], r.args[3]), r.ds);
     }},
    {"get_db_backups", "DIR", "prints the answer", 1, 1, "a backup folder", true,
     [](TCliRun& r) { return TextPrinted(r.ds.GetDatabaseBackupFiles(r.args[0])); }},
    {"backup_database", "DIR SESSION WORKSTATION [readonly]", "prints the answer", 3, 4,
     "DIR SESSION WORKSTATION [readonly]", true,
     [](TCliRun& r) {
       const auto& a = r.args;
       if (a.size() == 4 && a[3] != "readonly") return Fail("backup_database needs DIR SESSION WORKSTATION [readonly]");
       return TextPrinted(r.ds.BackupDatabase(a[0], a[1], a[2], a.size() == 4));
     }},
    {"backup_table", "DIR TABLE CONDITION", "prints the answer", 3, 3, "DIR TABLE CONDITION", true,
     [](TCliRun& r) { return TextPrinted(r.ds.BackupTable(r.args[0], r.args[1], r.args[2])); }},
    {"download_backup_file", "DIR FILE RESUME_FROM CHUNK_SIZE", "prints the answer", 4, 4,
     "DIR FILE RESUME_FROM CHUNK_SIZE", true,
     [](TCliRun& r) {
       long long resume = 0, chunk = 0;
       if (!TryParseInt64(r.args[2], resume) || !TryParseInt64(r.args[3], chunk)) {
         return Fail("RESUME_FROM and CHUNK_SIZE must be numbers");
       }
       return AnswerPrinted(r.ds.DownloadBackupFile(r.args[0], r.args[1], resume, chunk), r.ds);
     }},
    {"init_backup_progress", kProgressArgs, "prints the answer", 3, 3, kProgressArgs, true,
     [](TCliRun& r) { return AnswerPrinted(r.ds.InitBackupProgress(r.args[0], r.args[1], r.args[2]), r.ds); }},
    {"get_backup_progress", kProgressArgs, "prints the answer", 3, 3, kProgressArgs, true,
     [](TCliRun& r) { return AnswerPrinted(r.ds.GetBackupProgress(r.args[0], r.args[1], r.args[2]), r.ds); }},
    {"check_backup_progress", kProgressArgs, "prints the answer", 3, 3, kProgressArgs, true,
     [](TCliRun& r) { return AnswerPrinted(r.ds.CheckBackupProgress(r.args[0], r.args[1], r.args[2]), r.ds); }},
    {"cancel_backup", kProgressArgs, "prints the answer", 3, 3, kProgressArgs, true,
     [](TCliRun& r) { return AnswerPrinted(r.ds.CancelBackupProgress(r.args[0], r.args[1], r.args[2]), r.ds); }},
    {"make-credentials", "USER [PASSWORD]",
     "prints the credentials file of a gateway folder\n(save it as dorvan.ini beside the pages); no\n"
     "request is sent. Without PASSWORD the password\ncomes from --password or DORVAN_PASSWORD. The\n"
     "password is scrambled with --scramble-key. The\nembedded page accepts only the user dorvan_user1.",
     1, 2, "USER [PASSWORD]", false, MakeCredentials},
};

}  // namespace

const std::vector<TCliMode>& CliModes() { return kModes; }

const TCliMode* FindCliMode(std::string_view name) {
  for (const auto& m : kModes) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::string UsageText() {
  std::string text = kUsageHead;
  const std::string indent(kUsageColumn, ' ');
  for (const auto& m : kModes) {
    std::string head = "  " + std::string(m.name);
    if (!m.arguments.empty()) head += " " + std::string(m.arguments);
    if (head.size() < kUsageColumn) {
      head.resize(kUsageColumn, ' ');
    } else {
      head += "\n" + indent;
    }
    text += head + ReplaceAll(m.usage, "\n", "\n" + indent) + "\n";
  }
  return text + kUsageTail;
}

int Fail(const std::string& message) {
  std::cerr << "dorvan-cli: " << message << "\n";
  return 1;
}

int RunMode(const TCliMode& mode, TCliRun& run) {
  if (run.args.size() < mode.minArgs || run.args.size() > mode.maxArgs) {
    return Fail(std::string(mode.name) + " needs " + std::string(mode.needs));
  }
  try {
    return mode.run(run);
  } catch (const std::exception& e) {
    run.notifier.ShowError(e.what());
    return 1;
  }
}

}  // namespace dorvan::cli
