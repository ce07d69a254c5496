// dorvan-cli: the gateway client without a window, for scripts and for trying
// the client against any gateway that speaks the protocol.
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "update_dialog/chunked_execution.h"
#include "gateway_client/client_dataset.h"
#include "gateway_client/client_diagnostics.h"
#include "dataset/dataset_values.h"
#include "util/stream_notifier.h"
#include "util/files.h"
#include "util/scramble.h"
#include "util/text.h"

namespace {

using dorvan::FieldType;
using dorvan::TClientDataSetK;

const char* const kUsage =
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
    "Modes (SQL or FILE given as \"-\" is read from standard input):\n"
    "  test_http                          checks the gateway; prints \"ok\"\n"
    "  get_databases                      prints the databases as a table (below)\n"
    "  open_sql SQL                       prints the first result table as a table (below);\n"
    "                                     a statement without result prints nothing, its\n"
    "                                     message goes to standard error. Structure\n"
    "                                     commands run this way: open_sql \"dorvan ...\"\n"
    "  exec_sql SQL                       prints the answer\n"
    "  batch_update SQL                   prints the answer\n"
    "  apply FILE                         runs a script in chunks (below)\n"
    "  get_object_text NAME               prints the object's text\n"
    "  get_db_objects                     prints the answer (objects, keys, columns)\n"
    "  get_db_schema                      prints the answer (the schema script)\n"
    "  get_table_schema2 TABLE            prints the answer (the table's column line)\n"
    "  set_table_primarykey TABLE COLUMNS columns separated by \",\"\n"
    "  create_foreign_key FK_TABLE FK_FIELD PK_FIELD PK_TABLE\n"
    "  get_db_backups DIR\n"
    "  backup_database DIR SESSION WORKSTATION [readonly]\n"
    "  backup_table DIR TABLE CONDITION\n"
    "  download_backup_file DIR FILE RESUME_FROM CHUNK_SIZE\n"
    "  init_backup_progress | get_backup_progress | check_backup_progress | cancel_backup\n"
    "                       DIR WORKSTATION TYPE\n"
    "  make-credentials USER [PASSWORD]   prints the credentials file of a gateway folder\n"
    "                                     (save it as dorvan.ini beside the pages); no\n"
    "                                     request is sent. Without PASSWORD the password\n"
    "                                     comes from --password or DORVAN_PASSWORD. The\n"
    "                                     password is scrambled with --scramble-key. The\n"
    "                                     embedded page accepts only the user dorvan_user1.\n"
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

std::string EscapedText(std::string s) {
  dorvan::ReplaceAllInPlace(s, "\n", "\r");
  dorvan::ReplaceAllInPlace(s, "\r\r", "\r");
  dorvan::ReplaceAllInPlace(s, "\r", "<ln>");
  dorvan::ReplaceAllInPlace(s, "\t", "<tab>");
  return s;
}

// The dataset as the tab-separated export writes it. The export has no type
// word for binary columns and refuses them; here they are written as "Blob"
// with their text, so that any result can be printed.
std::string TableText(const TClientDataSetK& ds) {
  bool plain = true;
  for (const auto& f : ds.Fields()) {
    if (f.type == FieldType::Blob || f.type == FieldType::AutoInc) plain = false;
  }
  if (plain) return ds.ExportToTsvText();

  std::vector<std::string> header;
  for (const auto& f : ds.Fields()) {
    if (f.type == FieldType::Blob) {
      header.push_back(f.name + ":Blob");
    } else if (f.type == FieldType::AutoInc) {
      header.push_back(f.name + ":AutoInc");
    } else {
      std::string cell = f.name + ":" + dorvan::DataTypeToString(f.type);
      if (f.type == FieldType::String || f.type == FieldType::WideString) cell += ":" + std::to_string(f.size);
      header.push_back(std::move(cell));
    }
  }
  std::string out = dorvan::Join(header, "\t") + "\r\n";
  for (int r = 0; r < ds.RecordCount(); ++r) {
    for (int f = 0; f < ds.FieldCount(); ++f) {
      if (f) out += '\t';
      auto v = ds.StoredValue(r, f);
      if (!v) continue;
      const FieldType t = ds.Field(f).type;
      if (t == FieldType::DateTime || t == FieldType::Date) {
        out += dorvan::FormatIsoDateTime(dorvan::ParseStoredDate(*v));
      } else if (t == FieldType::Time) {
        out += dorvan::FormatIsoTime(dorvan::ParseStoredDate(*v));
      } else if (dorvan::IsDecimalType(t)) {
        out += *v;
      } else {
        out += EscapedText(dorvan::DisplayText(*v, t));
      }
    }
    out += "\r\n";
  }
  return out;
}

void PrintTable(const TClientDataSetK& ds) {
  if (ds.FieldCount() > 0) std::cout << TableText(ds) << std::flush;
}

void PrintText(const std::string& text) {
  std::cout << text;
  if (!text.empty() && text.back() != '\n') std::cout << '\n';
  std::cout << std::flush;
}

int Fail(const std::string& message) {
  std::cerr << "dorvan-cli: " << message << "\n";
  return 1;
}

std::string ReadStdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// Sends the chunks of `apply` and prints one line for each.
class TReportingSender : public dorvan::IChunkSender {
 public:
  explicit TReportingSender(TClientDataSetK& ds) : ds_(ds) {}

  bool SendBatchUpdate(const std::string& sql) override {
    ++chunks;
    size_t lines = 0;
    for (char c : sql) lines += c == '\n';
    bool ok = ds_.SendBatchUpdate(sql);
    bool clean = ok && dorvan::AnswerFailures(ds_.LastAnswerText()).empty();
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

int Apply(TClientDataSetK& ds, dorvan::INotifier& notifier, const std::string& file) {
  std::string script;
  if (file == "-") {
    script = ReadStdin();
  } else {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return Fail("apply: cannot read " + file);
    script = dorvan::ReadFileBytes(file);
  }
  if (dorvan::StartsWith(script, "\xEF\xBB\xBF")) script.erase(0, 3);

  TReportingSender sender(ds);
  dorvan::TUpdateTarget target{ds, sender, &notifier, ds.MssqlConnectionString, ds.MssqlDatabaseName,
                               ds.MssqlApplicationUrl, ds.MssqlLocalWebserver, ds.SqlFlavour()};
  dorvan::TAutoExecuteDialog dialog;
  bool clean = dorvan::PrepareUpdateDialog(target, dialog, script, "", false);
  if (sender.failed) clean = false;
  std::cout << "chunks: " << sender.chunks << ", lines: " << ds.UpdateSql.size() << ": "
            << (clean ? "ok" : "failed") << std::endl;
  return clean ? 0 : 1;
}

int MakeCredentials(const std::vector<std::string>& rest, const std::string& optionPassword, bool havePassword,
                    std::uint16_t key) {
  if (rest.empty() || rest.size() > 2) return Fail("make-credentials needs USER [PASSWORD]");
  const std::string& user = rest[0];
  std::string password = optionPassword;
  if (rest.size() == 2) {
    password = rest[1];
  } else if (!havePassword) {
    const char* env = std::getenv("DORVAN_PASSWORD");
    if (env) password = env;
  }
  if (dorvan::Trim(user).empty()) return Fail("make-credentials: the user name is empty");
  if (password.empty()) return Fail("make-credentials: no password (give PASSWORD or set DORVAN_PASSWORD)");
  for (const std::string* s : {&user, static_cast<const std::string*>(&password)}) {
    if (s->find_first_of("\r\n") != std::string::npos) {
      return Fail("make-credentials: user name and password must be one line each");
    }
  }
  std::cout << "[dorvan_username]\r\n"
            << user << "\r\n[dorvan_password]\r\n"
            << dorvan::EncryptX(password, key) << "\r\n"
            << std::flush;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  TClientDataSetK ds;
  dorvan::TStreamNotifier notifier(std::cerr);
  ds.SetNotifier(&notifier);
  bool havePassword = false;
  size_t i = 0;
  const std::map<std::string, std::string*> textOptions = {
      {"--url", &ds.MssqlApplicationUrl},
      {"--user", &ds.DorvanUserName},
      {"--password", &ds.DorvanPassword},
      {"--connection-string", &ds.MssqlConnectionString},
      {"--database", &ds.MssqlDatabaseName},
      {"--settings-folder", &ds.SettingsFolder},
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--debug") {
      dorvan::SetDebugSwitch(true);
      continue;
    }
    if (a.rfind("--", 0) != 0) break;
    std::string name = a;
    std::string value;
    size_t eq = a.find('=');
    if (eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    } else {
      if (i + 1 >= args.size()) return Fail("missing value for " + a + " (see --help)");
      value = args[++i];
    }
    if (name == "--scramble-key") {
      int key = 0;
      if (!dorvan::TryParseInt(value, key) || key < 0 || key > 65535) {
        return Fail("--scramble-key needs a number from 0 to 65535");
      }
      ds.ScrambleKey = static_cast<std::uint16_t>(key);
      continue;
    }
    auto it = textOptions.find(name);
    if (it == textOptions.end()) return Fail("unknown option " + name + " (see --help)");
    *it->second = value;
    if (name == "--password") havePassword = true;
  }
  if (i >= args.size()) return Fail("no mode given (see --help)");
  const std::string mode = args[i++];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());
  if (mode == "make-credentials") return MakeCredentials(rest, ds.DorvanPassword, havePassword, ds.ScrambleKey);

  if (!havePassword) {
    if (const char* env = std::getenv("DORVAN_PASSWORD")) ds.DorvanPassword = env;
  }
  auto need = [&](size_t count, const char* what) -> bool {
    if (rest.size() == count) return true;
    Fail(mode + " needs " + what);
    return false;
  };
  auto sqlArg = [&](std::string& sql) -> bool {
    if (!need(1, "SQL (\"-\" reads it from standard input)")) return false;
    sql = rest[0] == "-" ? ReadStdin() : rest[0];
    return true;
  };

  try {
    bool ok = false;
    if (mode == "test_http") {
      if (!need(0, "no arguments")) return 1;
      ok = ds.TestHttpConnection();
      if (ok) std::cout << "ok\n";
    } else if (mode == "get_databases") {
      if (!need(0, "no arguments")) return 1;
      ok = ds.GetDatabases();
      if (ok) PrintTable(ds);
    } else if (mode == "open_sql") {
      if (!sqlArg(ds.MssqlCommandText)) return 1;
      ok = ds.WebApp_OpenResultSet();
      if (ok && ds.HasResultSet) PrintTable(ds);
    } else if (mode == "exec_sql") {
      if (!sqlArg(ds.MssqlCommandText)) return 1;
      ok = ds.WebApp_ExecSql();
      if (ok) PrintText(ds.AnswerText());
    } else if (mode == "batch_update") {
      std::string sql;
      if (!sqlArg(sql)) return 1;
      ok = ds.SendBatchUpdate(sql);
      if (ok) PrintText(ds.AnswerText());
    } else if (mode == "apply") {
      if (!need(1, "a script file (\"-\" reads it from standard input)")) return 1;
      return Apply(ds, notifier, rest[0]);
    } else if (mode == "get_object_text") {
      if (!need(1, "an object name")) return 1;
      std::string text = ds.GetObjectText(rest[0]);
      ok = ds.ExceptionMessageL2.empty() && !ds.AnswerText().empty();
      if (ok) PrintText(text);
    } else if (mode == "get_db_objects" || mode == "get_db_schema") {
      if (!need(0, "no arguments")) return 1;
      std::string text = mode == "get_db_objects" ? ds.GetDatabaseObjects() : ds.GetDatabaseDDL();
      ok = !text.empty();
      if (ok) PrintText(text);
    } else if (mode == "get_table_schema2") {
      if (!need(1, "a table name")) return 1;
      ok = ds.WebApp_ResultSet_SchemaOnly(rest[0]);
      if (ok) PrintText(ds.AnswerText());
    } else if (mode == "set_table_primarykey") {
      if (!need(2, "a table name and its key columns")) return 1;
      ok = ds.SetTablePrimaryKey(rest[0], rest[1]);
      if (ok) PrintText(ds.AnswerText());
    } else if (mode == "create_foreign_key") {
      if (!need(4, "FK_TABLE FK_FIELD PK_FIELD PK_TABLE")) return 1;
      ok = ds.CreateForeignKey(rest[0], rest[1], rest[2], rest[3]);
      if (ok) PrintText(ds.AnswerText());
    } else if (mode == "get_db_backups") {
      if (!need(1, "a backup folder")) return 1;
      std::string text = ds.GetDatabaseBackupFiles(rest[0]);
      ok = !text.empty();
      if (ok) PrintText(text);
    } else if (mode == "backup_database") {
      if (rest.size() != 3 && !(rest.size() == 4 && rest[3] == "readonly")) {
        return Fail("backup_database needs DIR SESSION WORKSTATION [readonly]");
      }
      std::string text = ds.BackupDatabase(rest[0], rest[1], rest[2], rest.size() == 4);
      ok = !text.empty();
      if (ok) PrintText(text);
    } else if (mode == "backup_table") {
      if (!need(3, "DIR TABLE CONDITION")) return 1;
      std::string text = ds.BackupTable(rest[0], rest[1], rest[2]);
      ok = !text.empty();
      if (ok) PrintText(text);
    } else if (mode == "download_backup_file") {
      if (!need(4, "DIR FILE RESUME_FROM CHUNK_SIZE")) return 1;
      long long resume = 0, chunk = 0;
      if (!dorvan::TryParseInt64(rest[2], resume) || !dorvan::TryParseInt64(rest[3], chunk)) {
        return Fail("RESUME_FROM and CHUNK_SIZE must be numbers");
      }
      ok = ds.DownloadBackupFile(rest[0], rest[1], resume, chunk);
      if (ok) PrintText(ds.AnswerText());
    } else if (mode == "init_backup_progress" || mode == "get_backup_progress" || mode == "check_backup_progress" ||
               mode == "cancel_backup") {
      if (!need(3, "DIR WORKSTATION TYPE")) return 1;
      if (mode == "init_backup_progress") ok = ds.InitBackupProgress(rest[0], rest[1], rest[2]);
      if (mode == "get_backup_progress") ok = ds.GetBackupProgress(rest[0], rest[1], rest[2]);
      if (mode == "check_backup_progress") ok = ds.CheckBackupProgress(rest[0], rest[1], rest[2]);
      if (mode == "cancel_backup") ok = ds.CancelBackupProgress(rest[0], rest[1], rest[2]);
      if (ok) PrintText(ds.AnswerText());
    } else {
      return Fail("unknown mode " + mode + " (see --help)");
    }
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    notifier.ShowError(e.what());
    return 1;
  }
}
