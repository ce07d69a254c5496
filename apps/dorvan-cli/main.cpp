// dorvan-cli: the gateway client without a window, for scripts and for trying
// the client against any gateway that speaks the protocol.
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "gateway_client/client_dataset.h"
#include "gateway_client/client_diagnostics.h"
#include "gateway_client/stream_notifier.h"
#include "util/text.h"

namespace {

using dorvan::TClientDataSetK;

const char* const kUsage =
    "Usage: dorvan-cli --url URL --user NAME --password TEXT [--connection-string CS] MODE [ARG...]\n"
    "\n"
    "Sends one gateway request and prints its answer. Messages of the request go to\n"
    "standard error; the exit code is 1 when the request failed.\n"
    "\n"
    "Options:\n"
    "  --url URL                  the gateway page (for example http://host/Dorvan.aspx);\n"
    "                             \"http://\" is added when the scheme is missing\n"
    "  --user NAME                the gateway user name\n"
    "  --password TEXT            the gateway password; when missing, the environment\n"
    "                             variable DORVAN_PASSWORD is used\n"
    "  --connection-string CS     the database connection string sent to the gateway\n"
    "  --database NAME            the database name (check_backup_progress)\n"
    "  --scramble-key N           the scrambling key of the form fields (default 40718)\n"
    "  --settings-folder DIR      where diagnostic files go (default: the data folder)\n"
    "  --debug                    also write every answer to LastReply.html\n"
    "  --help                     this text\n"
    "\n"
    "Modes (SQL given as \"-\" is read from standard input):\n"
    "  test_http                          checks the gateway; prints \"ok\"\n"
    "  get_databases                      prints the databases as rows\n"
    "  open_sql SQL                       prints the first result table as rows\n"
    "  exec_sql SQL                       prints the answer\n"
    "  batch_update SQL                   prints the answer\n"
    "  get_object_text NAME               prints the object's text\n"
    "  get_db_objects                     prints the answer\n"
    "  get_db_schema                      prints the schema script\n"
    "  get_table_schema2 TABLE            prints the table's columns\n"
    "  set_table_primarykey TABLE COLUMNS columns separated by \",\"\n"
    "  create_foreign_key FK_TABLE FK_FIELD PK_FIELD PK_TABLE\n"
    "  get_db_backups DIR\n"
    "  backup_database DIR SESSION WORKSTATION [readonly]\n"
    "  backup_table DIR TABLE CONDITION\n"
    "  download_backup_file DIR FILE RESUME_FROM CHUNK_SIZE\n"
    "  init_backup_progress | get_backup_progress | check_backup_progress | cancel_backup\n"
    "                       DIR WORKSTATION TYPE\n"
    "\n"
    "Rows are printed one per line, the header (column names) first, cells joined\n"
    "by TAB; TAB and line breaks inside a value appear as <dorvan:tab> and <dorvan:ln>.\n";

std::string Cell(std::string text) {
  dorvan::ReplaceAllInPlace(text, "\r\n", "<dorvan:ln>");
  dorvan::ReplaceAllInPlace(text, "\n", "<dorvan:ln>");
  dorvan::ReplaceAllInPlace(text, "\r", "<dorvan:ln>");
  dorvan::ReplaceAllInPlace(text, "\t", "<dorvan:tab>");
  return text;
}

void PrintTable(const TClientDataSetK& ds) {
  std::string out;
  for (int f = 0; f < ds.FieldCount(); ++f) {
    if (f) out += '\t';
    out += Cell(ds.FieldName(f));
  }
  out += '\n';
  for (int r = 0; r < ds.RecordCount(); ++r) {
    for (int f = 0; f < ds.FieldCount(); ++f) {
      if (f) out += '\t';
      out += Cell(ds.ValueText(r, f));
    }
    out += '\n';
  }
  std::cout << out;
}

void PrintText(const std::string& text) {
  std::cout << text;
  if (!text.empty() && text.back() != '\n') std::cout << '\n';
}

int Fail(const std::string& message) {
  std::cerr << "dorvan-cli: " << message << "\n";
  return 1;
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
  if (!havePassword) {
    if (const char* env = std::getenv("DORVAN_PASSWORD")) ds.DorvanPassword = env;
  }
  if (i >= args.size()) return Fail("no mode given (see --help)");
  const std::string mode = args[i++];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());
  auto need = [&](size_t count, const char* what) -> bool {
    if (rest.size() == count) return true;
    Fail(mode + " needs " + what);
    return false;
  };
  auto sqlArg = [&](std::string& sql) -> bool {
    if (!need(1, "SQL (\"-\" reads it from standard input)")) return false;
    sql = rest[0];
    if (sql == "-") sql.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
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
      if (ok) PrintTable(ds);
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
