/*
 * Defines the command-line modes as one table of TCliMode entries. Each entry holds a mode's name,
 * argument synopsis, help text, argument count range, a "needs" phrase for errors, a flag and the
 * function that runs it. FindCliMode looks a mode up by name. RunMode checks the argument count,
 * runs the function against the shared TCliRun (session, notifier, arguments), and turns gateway
 * and standard exceptions into notifier messages and exit code 1. UsageText builds the help from a
 * fixed head, one aligned block per mode, and fixed tails from this and the import, export and
 * table modes. Handlers print results on standard output and report failures on standard error
 * through Fail.
 */
#include "cli_modes.h"
#include "cli_schema.h"
#include "cli_complete.h"

#include "cli_export.h"
#include "cli_import.h"
#include "cli_compare.h"
#include "cli_ddl.h"
#include "cli_projects.h"
#include "cli_table.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>

#include "cli_backup.h"
#include "backup/backup_state.h"
#include "dataset/dataset_values.h"
#include "deploy/gateway_config_text.h"
#include "gateway_client/further_result_sets.h"
#include "gateway_client/gateway_session.h"
#include "chunked_apply/chunked_execution.h"
#include "workspace/session_chunk_sender.h"
#include "util/files.h"
#include "util/sections.h"
#include "util/stage_marks.h"
#include "util/text.h"

namespace dorvan::cli {

namespace {

// UsageText appends the mode lines directly after this text, so its closing "Modes" heading must
// stay its last line.
const char* const kUsageHead =
    "Usage: dorvan-cli --url URL --user NAME [--password TEXT] [--connection-string CS] MODE [ARG...]\n"
    "       dorvan-cli --project NAME [OPTION...] MODE [ARG...]\n"
    "       dorvan-cli [--scramble-key N] make-credentials USER [PASSWORD]\n"
    "\n"
    "Sends one gateway request and prints its answer. Messages of the request go to\n"
    "standard error; the exit code is 1 when the request failed.\n"
    "\n"
    "Options:\n"
    "  --project NAME             the connection of the stored project NAME (URL, user,\n"
    "                             password, connection string, database) from the\n"
    "                             settings folder (DORVAN_SETTINGS_DIR when set);\n"
    "                             options after it override its values\n"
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

// The explanations that mode lines point to with "(below)". UsageText appends them after the mode
// list and before the import, export and table usage texts.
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
    "what earlier chunks changed stays. The exit code is 1 when a chunk failed.\n"
    "\n"
    "compare: LEFT and RIGHT are schema scripts (a get_db_schema answer or a saved\n"
    "MsSqlDdl.sql) or project:NAME, which fetches the stored project's schema through\n"
    "its gateway and saves it in its project folder (MsSqlDdl.sql and a dated copy).\n"
    "It prints one line per object: identical, modified, left-only or right-only,\n"
    "a TAB, the short type (T, V, SP, FN, TR, [-]), a TAB, the name. Options:\n"
    "  --ignore-field-order --trim --ignore-comments --ignore-collations\n"
    "  --sp-single-line   all five are on unless some of them are named, then only those\n"
    "  --case-sensitive, --keep-owners, --ignore-lines TEXT\n"
    "  --script-to-right  print the script that makes RIGHT like LEFT instead (statements\n"
    "                     separated by \"--new command\" lines; run it with apply);\n"
    "                     each differing object it cannot script is named on standard error\n"
    "  --script-to-left   the other way\n"
    "Exit code: 0 alike, 1 different, 2 an error.\n"
    "\n"
    "Backups: DIR is the backup folder, relative to the gateway page. backup_database\n"
    "sends the session text of SESSIONFILE (\"-\" reads standard input; an empty text\n"
    "backs every table up in full) without its \"...\" marks and \"no_action_taken\",\n"
    "so the next-session text a job prints serves as the next job's session text.\n"
    "It prints the job's result: its head, the volume written and the next-session\n"
    "text. To follow or stop a job, run init_backup_progress before it, then\n"
    "get_backup_progress, check_backup_progress or cancel_backup while it runs.\n"
    "TYPE is incremental or custom. get_backup_progress prints \"[progress]\", the\n"
    "lines read, \"[stream_position]\" and the position to give as POSITION next.\n"
    "download_backup_file writes LOCALFILE.PART chunk by chunk and gives it the name\n"
    "LOCALFILE when its length equals the server's size; an existing LOCALFILE is\n"
    "never replaced and a stale LOCALFILE.PART is deleted first. A chunk that fails\n"
    "to arrive is asked for again (5 times, with growing pauses); a refusal or a\n"
    "malformed answer stops at once. A download that stops keeps LOCALFILE.PART.\n"
    "\n"
    "Backup commands: --project NAME comes first (backup-extract needs none); the\n"
    "others take --backup-dir DIR (default: the project's backup folder) and\n"
    "--workstation ID (default: the workbench's workstation id). Output lines are\n"
    "TAB-separated. backup runs an incremental job from the project's\n"
    "LastBackupState.ini (none: a full backup), or with --custom a job of the tables\n"
    "after a scan (--table: only those); progress goes to standard error. On\n"
    "completion the state is saved, the job's result printed, each table without\n"
    "a key field (composite, text or none) copied whole into a volume of its own\n"
    "(\"copied whole TABLE\"), and pending volumes downloaded into DbBackups\n"
    "(\"name size ok|failed\"). SIGINT or SIGTERM cancels\n"
    "the job and follows it to its end. --attach follows this workstation's running\n"
    "job. Exit codes: 0 completed, 1 cancelled or a download failed, 2 error or\n"
    "failed job, 3 nothing run (the states of server and client differ, both shown;\n"
    "--use-client-state goes on; no job to attach to).\n"
    "backup-definitions prints per table: table, key field, last key, date 1, last\n"
    "date 1, date 2, last date 2, \"skip\" or empty; --scan adds the database's key,\n"
    "date 1 and date 2. backup-volumes prints remote|local|pending, name, size.\n"
    "backup-extract prints volume, table, new rows, updated rows, rows already there\n"
    "unchanged; the exit code is 1 when a volume is incomplete (nothing of it is\n"
    "written) or a row was not written.\n"
    "\n"
    "diagram refreshes the objects through the gateway (with --project the project's\n"
    "Objects.ini too), lays the tables out with their columns (key columns marked PK,\n"
    "foreign key columns FK) and an arrow per foreign key column pair, and writes\n"
    "FILE.svg. Each table is a group whose <title> is its name, each arrow one whose\n"
    "<title> is \"CHILD.COLUMN -> PARENT.COLUMN\"; tables without any foreign key are\n"
    "drawn apart (\"Not related\"). It prints \"tables: N, foreign keys: F, arrows: A\".\n"
    "More than 60 tables without --tables: the largest group joined by foreign keys\n"
    "is written and the tables left out are named on standard error (none joined:\n"
    "nothing is written, exit code 1). A gateway that sends no foreign keys is said\n"
    "on standard error; the tables are drawn without arrows.\n";

// The column where each mode's description starts. For example, "  test_http" is 11 characters and
// is padded with 26 spaces. A synopsis of 37 characters or more ends its line, and the description
// starts on the next line after 37 spaces.
constexpr size_t kUsageColumn = 37;

// ---- output ------------------------------------------------------------------

// A result table as the dataset's own tab-separated export writes it, with
// type words for binary columns too, so that any result can be printed.
void PrintTable(const TDataSet& ds, std::string_view nullText = {}) {
  // A dataset without columns, such as the result of a statement without a result set, prints
  // nothing at all. AnyType gives binary columns a type word as well, and nullText replaces NULL
  // cells, which are empty by default.
  if (ds.FieldCount() > 0) std::cout << ds.ExportToTsvText(TDataSet::TTsvTypeWords::AnyType, nullText) << std::flush;
}

// A newline is added only when non-empty text lacks one, so empty text prints nothing.
void PrintText(const std::string& text) {
  std::cout << text;
  if (!text.empty() && text.back() != '\n') std::cout << '\n';
  std::cout << std::flush;
}

std::string ReadStdin() {
  // Reads standard input as raw bytes up to end of file. Unlike ReadFileArgument, it does not drop
  // a byte order mark.
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// The SQL argument: "-" reads it from standard input.
std::string SqlArgument(const TCliRun& r) { return r.args[0] == "-" ? ReadStdin() : r.args[0]; }

// A request went through: its answer is printed.
int AnswerPrinted(const TGatewaySession& session) {
  // Prints the session's text of the last answer and always gives exit code 0; callers use it only
  // after the request has returned without throwing.
  PrintText(session.AnswerText());
  return 0;
}

// The result tables of the last open_sql, one blank line between two.
void PrintResultTables(TGatewaySession& session, const TDataSet& first, std::string_view nullText = {}) {
  // The further tables are gathered from the session before anything is printed, so a throw from
  // that call leaves standard output untouched.
  auto more = FurtherResultTables(session);
  PrintTable(first, nullText);
  for (const auto& set : more) {
    // CR LF matches the line ends of the tab-separated export, so two tables are separated by
    // exactly one empty line.
    std::cout << "\r\n";
    PrintTable(*set, nullText);
  }
}

int TextPrinted(const std::string& text) {
  // An empty text gives exit code 1 and prints nothing; any other text is printed with exit code
  // 0.
  if (text.empty()) return 1;
  PrintText(text);
  return 0;
}

// ---- apply -------------------------------------------------------------------

// Sends the chunks of `apply` and prints one line for each.
class TReportingSender : public TSessionChunkSender {
 public:
  // The sender keeps its own reference to the session because it reads the session's answer after
  // the base class has sent each chunk.
  explicit TReportingSender(TGatewaySession& session) : TSessionChunkSender(session), session_(session) {}

  // Counts the chunk before sending, so the reported numbers start at 1. The line count is the
  // number of LF characters, so "a\nb" counts as 1 line.
  void SendBatchUpdate(const std::string& sql) override {
    ++chunks;
    size_t lines = 0;
    for (char c : sql) lines += c == '\n';
    // If the send throws, the chunk is reported as failed and the exception is rethrown, which
    // ends the run with the chunks sent so far already applied.
    try {
      TSessionChunkSender::SendBatchUpdate(sql);
    } catch (...) {
      Report(lines, sql.size(), false);
      throw;
    }
    // A send that returns is still reported as failed when AnswerFailures finds failures in the
    // answer. This sets failed without throwing.
    Report(lines, sql.size(), AnswerFailures(session_.AnswerText()).empty());
  }

  // chunks is the number of SendBatchUpdate calls so far and doubles as the chunk number in each
  // report; failed is set by any failed report, and Apply reads both afterwards.
  int chunks = 0;
  bool failed = false;

 private:
  // Every report, good or bad, prints one line immediately with endl, so the progress is visible
  // while later chunks are still being sent.
  void Report(size_t lines, size_t characters, bool clean) {
    if (!clean) failed = true;
    std::cout << "chunk " << chunks << ": " << lines << " lines, " << characters
              << " characters: " << (clean ? "ok" : "failed") << std::endl;
  }
  TGatewaySession& session_;
};

// Reads the script, hands it to PrepareUpdateDialog through an update target whose sender is the
// reporting sender, and then prints a summary line.
int Apply(TCliRun& r) {
  TGatewaySession& session = r.session;
  const std::string& file = r.args[0];
  std::string script;
  if (file == "-") {
    script = ReadStdin();
  } else {
    std::error_code ec;
    // The error_code overload does not throw. A missing file, a directory or a failed status check
    // all give the message and exit code 1.
    if (!std::filesystem::is_regular_file(file, ec)) return Fail("apply: cannot read " + file);
    script = ReadFileBytes(file);
  }
  // Drops a UTF-8 byte order mark so that the first line of the script is seen as written.
  if (StartsWith(script, "\xEF\xBB\xBF")) script.erase(0, 3);

  TReportingSender sender(session);
  // The dataset starts empty. After preparation, the number of entries in its UpdateSql is printed
  // as the summary's line count, which need not equal the sum of the per-chunk LF counts.
  TDataSet changes;  // the target's change log: none for a script
  TUpdateTarget target = UpdateTargetOf(changes, sender, &r.notifier, session, session.SqlFlavour());
  TAutoExecuteDialog dialog;
  bool clean = PrepareUpdateDialog(target, dialog, script, "", false);
  // A chunk reported as failed forces "failed" and exit code 1, whatever PrepareUpdateDialog
  // returned.
  if (sender.failed) clean = false;
  std::cout << "chunks: " << sender.chunks << ", lines: " << changes.UpdateSql.size() << ": "
            << (clean ? "ok" : "failed") << std::endl;
  return clean ? 0 : 1;
}

// ---- make-credentials ----------------------------------------------------------

int MakeCredentials(TCliRun& r) {
  const std::string& user = r.args[0];
  // Password order: a second argument wins. Without one and without --password, DORVAN_PASSWORD
  // replaces the session's password when it is set. Otherwise the session's password stays.
  std::string password = r.session.DorvanPassword;
  if (r.args.size() == 2) {
    password = r.args[1];
  } else if (!r.passwordGiven) {
    const char* env = std::getenv("DORVAN_PASSWORD");
    if (env) password = env;
  }
  // A user name made only of blanks is refused before any output.
  if (Trim(user).empty()) return Fail("make-credentials: the user name is empty");
  if (password.empty()) return Fail("make-credentials: no password (give PASSWORD or set DORVAN_PASSWORD)");
  // The cast gives both pointers the type const std::string*, so one initializer list can hold
  // them. A CR or LF in either value is refused.
  for (const std::string* s : {&user, static_cast<const std::string*>(&password)}) {
    if (s->find_first_of("\r\n") != std::string::npos) {
      return Fail("make-credentials: user name and password must be one line each");
    }
  }
  // The credentials text depends on the session's ScrambleKey, so it has to be produced with the
  // same key the gateway uses.
  std::cout << CredentialsFileText(user, password, r.session.ScrambleKey) << std::flush;
  return 0;
}

// ---- backups ------------------------------------------------------------------

// A file argument: "-" reads standard input; a UTF-8 byte order mark is dropped.
bool ReadFileArgument(const std::string& file, const std::string& mode, std::string& text) {
  // Returns false after printing the failure message, and callers then return 1. The text is read
  // exactly as in Apply, including the byte order mark handling.
  if (file == "-") {
    text = ReadStdin();
  } else {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      Fail(mode + ": cannot read " + file);
      return false;
    }
    text = ReadFileBytes(file);
  }
  if (StartsWith(text, "\xEF\xBB\xBF")) text.erase(0, 3);
  return true;
}

// TYPE of the progress modes: true for a custom job.
bool ReadBackupType(const std::string& text, bool& custom) {
  // Accepts the short and the "_backup" spellings. On an unknown word, custom is left unchanged
  // and false is returned.
  if (text == "custom" || text == "custom_backup") {
    custom = true;
  } else if (text == "incremental" || text == "incremental_backup") {
    custom = false;
  } else {
    return false;
  }
  return true;
}

int GetDbBackups(TCliRun& r) {
  // An empty list from ListBackupFiles, which also happens for a folder without files, gives exit
  // code 1 with nothing printed. Otherwise the lines printed come from the answer's "backup_files"
  // section, not from the returned list.
  if (r.session.ListBackupFiles(r.args[0]).empty()) return 1;
  for (const auto& line : GetSectionLines(r.session.AnswerLines(), "backup_files")) std::cout << line << "\n";
  std::cout << std::flush;
  return 0;
}

int BackupDatabase(TCliRun& r) {
  const auto& a = r.args;
  // RunMode has already limited the count to 3 or 4 arguments. A fourth argument is accepted only
  // as the word "readonly", which switches to the read-only scan.
  if (a.size() == 4 && a[3] != "readonly") return Fail("backup_database needs DIR WORKSTATION SESSIONFILE [readonly]");
  std::string sessionText;
  if (!ReadFileArgument(a[2], "backup_database", sessionText)) return 1;
  // A job's next-session text serves as the next job's session text, as in
  // the workbench: its "..." marks and "no_action_taken" lines go.
  sessionText = CleanSessionText(sessionText);
  std::string answer = a.size() == 4 ? r.session.RunReadOnlyBackupScan(a[0], sessionText, a[1])
                                     : r.session.RunDatabaseBackup(a[0], sessionText, a[1]);
  // An empty answer gives exit code 1 without a message of its own.
  if (answer.empty()) return 1;
  // The job's result begins with its head ("[database_backup]", "..._CUSTOM]", "..._READ_ONLY]").
  size_t head = answer.find("[database_backup");
  if (head == std::string::npos) return Fail("backup_database: the answer holds no job result (the job was canceled?)");
  PrintText(answer.substr(head));
  return 0;
}

int BackupTable(TCliRun& r) {
  const auto& a = r.args;
  // Without CONDITION an empty string is passed, which by the usage text backs up every row. Only
  // "ok" or nothing is printed.
  bool ok = !r.session.RunTableBackup(a[0], a[1], a.size() == 3 ? a[2] : std::string()).empty();
  if (ok) std::cout << "ok" << std::endl;
  return ok ? 0 : 1;
}

int DownloadBackupFile(TCliRun& r) {
  const auto& a = r.args;
  TDownloadOptions options;
  std::string shown;
  // The progress is one standard error line with integer percentages; with a done count of 1,500
  // and a total of 4,000 it shows 37%. The percentage appears only when the total is positive,
  // which avoids dividing by zero.
  options.OnProgress = [&](std::int64_t done, std::int64_t total) {
    std::string line = a[1] + ": " + FormatThousands(done) + " bytes";
    if (total > 0) line += " of " + FormatThousands(total) + " (" + std::to_string(done * 100 / total) + "%)";
    // A line equal to the one already shown is skipped.
    if (line == shown) return;
    // One line, rewritten in place.
    std::cerr << "\r" << line << std::string(shown.size() > line.size() ? shown.size() - line.size() : 0, ' ')
              << std::flush;
    shown = line;
  };
  std::vector<std::string> log;
  TDownloadResult result = r.session.DownloadBackupFile(a[0], a[1], log, a[2], options);
  // Ends the progress line only if one was shown, so later messages start on a line of their own.
  // The exit code follows result.Ok() alone.
  if (!shown.empty()) std::cerr << "\n" << std::flush;
  return result.Ok() ? 0 : 1;
}

// The three arguments of the progress modes; false after a failure message.
bool ProgressArguments(const TCliRun& r, bool& custom) {
  // Only TYPE, the third argument, is checked; DIR and WORKSTATION are passed on as given.
  if (ReadBackupType(r.args[2], custom)) return true;
  Fail("TYPE must be incremental or custom");
  return false;
}

int InitBackupProgress(TCliRun& r) {
  bool custom = false;
  if (!ProgressArguments(r, custom)) return 1;
  r.session.OpenBackupProgress(r.args[0], r.args[1], custom);
  // Prints the "last incremental state" section of the answer when there is one. The exit code is
  // 0 with or without it.
  std::string state = GetSectionText(r.session.AnswerLines(), "last incremental state");
  if (!state.empty()) PrintText(state);
  return 0;
}

int CheckBackupProgress(TCliRun& r) {
  bool custom = false;
  if (!ProgressArguments(r, custom)) return 1;
  int result = 0;
  try {
    // On a gateway error, -12 goes to standard output for scripts that read the number. The
    // rethrow then lets RunMode show the error and return 1.
    result = r.session.BackupJobIdleSeconds(r.args[0], r.args[1], custom);
  } catch (const TGatewayError&) {
    std::cout << -12 << std::endl;  // what scripts read for a failed check
    throw;
  }
  std::cout << result << std::endl;
  return 0;
}

int GetBackupProgress(TCliRun& r) {
  bool custom = false;
  if (!ProgressArguments(r, custom)) return 1;
  // POSITION must parse as a non-negative 64-bit number and is stored in the session before the
  // read. Without it, the session's current position is used.
  if (r.args.size() == 4) {
    long long position = 0;
    if (!TryParseInt64(r.args[3], position) || position < 0) return Fail("POSITION must be a number of bytes");
    r.session.BackupStreamPosition = position;
  }
  r.session.ReadBackupProgress(r.args[0], r.args[1], custom);
  std::string text = r.session.BackupProgressText();
  // After the read, the session's position holds where the read ended. Printing it lets the next
  // call pass it as POSITION. The progress text is followed by CR LF only when it is not empty.
  std::cout << "[progress]\r\n" << text << (text.empty() ? "" : "\r\n") << "[stream_position]\r\n"
            << r.session.BackupStreamPosition << "\r\n"
            << std::flush;
  return 0;
}

int CancelBackup(TCliRun& r) {
  bool custom = false;
  if (!ProgressArguments(r, custom)) return 1;
  // Exit code 0 means only that the request did not throw.
  r.session.CancelBackupJob(r.args[0], r.args[1], custom);
  return 0;
}

// ---- the table -------------------------------------------------------------------

constexpr std::string_view kNoArguments = "no arguments";
// The needs phrases go into "MODE needs ..." messages, and the synopsis strings go into the help
// lines. kProgressArgs is the synopsis and kProgressNeeds the longer error phrase of the four
// progress modes.
constexpr std::string_view kSql = "SQL (\"-\" reads it from standard input)";
constexpr std::string_view kSqlWithNull = "SQL (\"-\" reads it from standard input), and --null TEXT at most once";
constexpr std::string_view kProgressArgs = "DIR WORKSTATION TYPE";
constexpr std::string_view kProgressNeeds = "DIR WORKSTATION TYPE (incremental or custom)";

// Each entry holds, in order: name, argument synopsis, help text (each "\n" becomes an indented
// continuation line), minimum and maximum argument count, needs phrase, a flag and the run
// function. The table's order is the help's order and FindCliMode's search order. The flag is
// false for ddl, compare, complete, make-credentials, projects, backup-take-over and
// backup-extract.
const std::vector<TCliMode> kModes = {
    {"test_http", "", "checks the gateway; prints \"ok\"", 0, 0, kNoArguments, true,
     [](TCliRun& r) {
       // Prints "ok" only when TestConnection returns true; false gives exit code 1 with nothing
       // printed by this mode.
       bool ok = r.session.TestConnection();
       if (ok) std::cout << "ok\n";
       return ok ? 0 : 1;
     }},
    {"get_databases", "", "prints the databases as a table (below)", 0, 0, kNoArguments, true,
     [](TCliRun& r) {
       TDataSet databases;
       // The databases are printed as a table even when the result is empty, and the exit code is
       // 0 unless the request throws.
       r.session.LoadDatabases(databases);
       PrintTable(databases);
       return 0;
     }},
    {"open_sql", "[--null TEXT] SQL",
     "prints every result table as a table (below),\none blank line between two; a statement without\n"
     "result prints nothing, its message goes to\nstandard error. Structure commands run this way:\n"
     "open_sql \"dorvan ...\". --null TEXT: a NULL cell\nprints as TEXT (default: empty)",
     1, 3, kSqlWithNull, true,
     [](TCliRun& r) {
       std::string nullText;
       std::vector<std::string> rest;
       // "--null" may stand before or after the SQL, and a later one replaces an earlier one. With
       // {"--null", "NULL", "select 1"}, nullText becomes "NULL" and rest holds only the SQL. A
       // trailing "--null" without a value stays in rest and makes the count wrong.
       for (size_t i = 0; i < r.args.size(); ++i) {
         if (r.args[i] == "--null" && i + 1 < r.args.size()) nullText = r.args[++i];
         else rest.push_back(r.args[i]);
       }
       if (rest.size() != 1) return Fail("open_sql needs " + std::string(kSqlWithNull));
       // A copy of the run with only the SQL lets SqlArgument read rest[0], whether or not
       // "--null" preceded it.
       TCliRun sqlRun{r.session, r.notifier, rest, r.passwordGiven, r.projectName};
       const std::string sql = SqlArgument(sqlRun);
       // Empty SQL, such as an empty standard input, gives exit code 1 without a message.
       if (sql.empty()) return 1;
       TDataSet results;
       TOpenSqlResult result;
       try {
         // If the gateway refuses a later batch, the result tables already filled are printed
         // first. The refusal is then rethrown so that RunMode reports it and returns 1.
         result = r.session.OpenSql(sql, results);
       } catch (const TGatewayRefusal&) {
         // A failed batch after others (the embedded page): their tables
         // print, the failure goes to standard error, the exit is 1.
         if (results.FieldCount() > 0) PrintResultTables(r.session, results, nullText);
         throw;
       }
       // The statement's message goes to the notifier, not to standard output, so standard output
       // holds only tables.
       if (!result.Message.empty()) r.notifier.ShowInformation(result.Message);
       if (result.HasResultSet) PrintResultTables(r.session, results, nullText);
       StageMark("export");
       return 0;
     }},
    {"exec_sql", "SQL", "prints the answer", 1, 1, kSql, true,
     [](TCliRun& r) {
       r.session.ExecSql(SqlArgument(r));
       return AnswerPrinted(r.session);
     }},
    {"batch_update", "SQL", "prints the answer", 1, 1, kSql, true,
     [](TCliRun& r) {
       r.session.RunBatchUpdate(SqlArgument(r));
       return AnswerPrinted(r.session);
     }},
    {"apply", "FILE", "runs a script in chunks (below)", 1, 1,
     "a script file (\"-\" reads it from standard input)", true, Apply},
    {"get_object_text", "NAME", "prints the object's text", 1, 1, "an object name", true,
     [](TCliRun& r) {
       // Success is judged by whether the session's answer is empty, not by the object text; an
       // empty text with an answer gives exit code 0 and prints nothing.
       std::string text = r.session.ObjectText(r.args[0]);
       if (r.session.AnswerText().empty()) return 1;
       PrintText(text);
       return 0;
     }},
    {"get_db_objects", "", "prints the answer (objects, keys, columns)", 0, 0, kNoArguments, true,
     [](TCliRun& r) { return TextPrinted(r.session.DatabaseObjects()); }},
    {"get_db_schema", "", "prints the answer (the schema script)", 0, 0, kNoArguments, true,
     [](TCliRun& r) { return TextPrinted(r.session.DatabaseScript()); }},
    {"get_table_schema2", "TABLE", "prints the answer (the table's column line)", 1, 1, "a table name", true,
     [](TCliRun& r) {
       TDataSet columns;
       // The parsed columns are not printed; the raw answer is printed instead.
       r.session.LoadTableSchema(r.args[0], columns);
       return AnswerPrinted(r.session);
     }},
    {"set_table_primarykey", "TABLE COLUMNS", "columns separated by \",\"", 2, 2,
     "a table name and its key columns", true,
     [](TCliRun& r) {
       r.session.SetPrimaryKey(r.args[0], r.args[1]);
       return AnswerPrinted(r.session);
     }},
    {"create_foreign_key", "FK_TABLE FK_FIELD PK_FIELD PK_TABLE", "prints the answer", 4, 4,
     "FK_TABLE FK_FIELD PK_FIELD PK_TABLE", true,
     [](TCliRun& r) {
       r.session.AddForeignKey(r.args[0], r.args[1], r.args[2], r.args[3]);
       return AnswerPrinted(r.session);
     }},
    {"get_db_backups", "DIR", "prints the backup files of the folder DIR (relative\nto the gateway page), one \"name|size\" a line", 1,
     1, "a backup folder", true, GetDbBackups},
    {"backup_database", "DIR WORKSTATION SESSIONFILE [readonly]",
     "runs a backup job (below) and prints its result", 3, 4, "DIR WORKSTATION SESSIONFILE [readonly]", true,
     BackupDatabase},
    {"backup_table", "DIR TABLE [CONDITION]",
     "backs one table up into DIR (the rows CONDITION\nselects, all without it); prints \"ok\"", 2, 3,
     "DIR TABLE [CONDITION]", true, BackupTable},
    {"download_backup_file", "DIR FN LOCALFILE",
     "downloads the backup file FN of DIR into LOCALFILE\n(below), with a progress line on standard error", 3, 3,
     "DIR FN LOCALFILE", true, DownloadBackupFile},
    {"init_backup_progress", kProgressArgs,
     "starts the progress of a job (below); prints the\nlast incremental state", 3, 3, kProgressNeeds, true,
     InitBackupProgress},
    {"check_backup_progress", kProgressArgs,
     "prints the seconds since the job last wrote\nprogress, -1 (no job) or -2 (ended)", 3, 3, kProgressNeeds, true,
     CheckBackupProgress},
    {"get_backup_progress", "DIR WORKSTATION TYPE [POSITION]",
     "prints the progress lines from byte POSITION on\n(default 0) and the position reached (below)", 3, 4,
     "DIR WORKSTATION TYPE [POSITION]", true, GetBackupProgress},
    {"cancel_backup", kProgressArgs, "asks the running job to stop", 3, 3, kProgressNeeds, true, CancelBackup},
    {"backup", "[--custom [--table T]...] [--use-client-state]\n[--no-download] [--attach]",
     "runs a backup job of the project and follows it\n(backup commands, below)", 0, 64, "its options", true, BackupRun},
    {"backup-cancel", "[--custom]", "asks this workstation's running job to stop", 0, 8, "its options", true,
     BackupCancel},
    {"backup-definitions", "[--scan]", "prints the backup definitions of the tables", 0, 8, "its options", true,
     BackupDefinitions},
    {"backup-define", "TABLE [--key F] [--date1 F] [--date2 F] [--skip|--no-skip]\n[--last KEY [DATE1 [DATE2]]]",
     "changes a table's definition (or --reset-values,\n--reset-fields, --changes-after DATE) and makes\nit the "
     "state of the next incremental job", 0, 64, "its options", true, BackupDefine},
    {"backup-take-over", "VOLUME", "the volume's next-session text becomes the state\nof the next incremental job", 1,
     8, "VOLUME", false, BackupTakeOver},
    {"backup-volumes", "", "prints remote, local and pending volumes", 0, 8, "its options", true, BackupVolumes},
    {"backup-download", "", "downloads the pending volumes into DbBackups", 0, 8, "its options", true,
     BackupDownload},
    {"backup-extract", "--into FILE.sqlite [--table T]... VOLUME...",
     "writes the volumes' rows into an SQLite file", 1, 100000, "--into FILE.sqlite VOLUME...", false,
     BackupExtract},
    {"import", "[OPTIONS] FILE [TABLE]", "loads a file's rows into a table (below)", 1, 64,
     "[OPTIONS] FILE [TABLE]", true, ImportMode},
    {"export", "[--format tsv|xml|xlsx|sqlite] [--table NAME]\n[--replace] SQL FILE",
     "exports the first result of SQL (\"-\": standard\ninput) into FILE (below)", 2, 7,
     "[OPTIONS] SQL FILE", true, ExportMode},
    {"ddl", "FILE [NAME]",
     "prints the objects of a schema script (a get_db_schema\nanswer or a saved MsSqlDdl.sql), one \"TYPE<TAB>NAME\"\n"
     "a line in the comparison's order; with NAME that\nobject's text as the script holds it. No request",
     1, 2, "a schema script file and an optional object name", false, DdlMode},
    {"compare", "[OPTIONS] LEFT RIGHT",
     "compares two schemas object by object (below); no\nrequest but for project:NAME sides",
     0, 1000, "[OPTIONS] LEFT RIGHT", false, CompareMode},
    {"refresh-objects", "", "with --project: renews the project's objects cache\n(Objects.ini) and schema script (MsSqlDdl.sql);\nprints the number of objects", 0, 0,
     kNoArguments, true, RefreshObjects},
    {"diagram", "[--tables T1,T2,...] [--views] FILE.svg",
     "writes the schema diagram of the tables (with\n--views the views too) and their foreign keys as\nSVG (below)",
     1, 1000, "[--tables T1,T2,...] [--views] FILE.svg", true, DiagramMode},
    {"complete", "[--accept] OBJECTS_FILE SQL_FILE OFFSET",
     "prints the completion list at the byte OFFSET of\nthe SQL file against a schema cache file\n"
     "(Objects.ini), the pre-selected row marked \"* \",\nnothing when no list would show; with --accept\n"
     "the SQL text after accepting that row. No\nrequest is sent.",
     3, 4, "[--accept] OBJECTS_FILE SQL_FILE OFFSET", false, Complete},
    {"table", "[--new] [--execute] TABLE [CHANGES]",
     "the table editor without a window: without CHANGES\nthe columns, a line each (name, type, null or not\n"
     "null, identity, default, key; TAB-separated); with\nCHANGES (a file, \"-\" for standard input; one action\n"
     "a line) the text of each change, run with\n--execute (below)",
     1, 4, "[--new] [--execute] TABLE [CHANGES]", true, TableMode},
    {"make-credentials", "USER [PASSWORD]",
     "prints the credentials file of a gateway folder\n(save it as dorvan.ini beside the pages); no\n"
     "request is sent. Without PASSWORD the password\ncomes from --password or DORVAN_PASSWORD. The\n"
     "password is scrambled with --scramble-key. The\nembedded page accepts only the user dorvan_user1.",
     1, 2, "USER [PASSWORD]", false, MakeCredentials},
    {"projects", "COMMAND [ARGS]",
     "the settings folder's projects, no request: list\n[FILTER], rename OLD NEW, duplicate NAME NEW,\n"
     "delete NAME, move NAME up|down, export [NAME...]\n[--with-passwords] [--output FILE], import FILE\n"
     "(exit 0 done, 1 refused, 2 usage)",
     0, 1000, "COMMAND [ARGS]", false, ProjectsMode},
};

}  // namespace

// Gives the same table that FindCliMode searches and UsageText prints.
const std::vector<TCliMode>& CliModes() { return kModes; }

const TCliMode* FindCliMode(std::string_view name) {
  // An exact, case-sensitive comparison. The first entry with the name wins, and an unknown name
  // gives nullptr.
  for (const auto& m : kModes) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::string UsageText() {
  std::string text = kUsageHead;
  const std::string indent(kUsageColumn, ' ');
  for (const auto& m : kModes) {
    // Each mode's head is two spaces, the name and the synopsis. A synopsis with "\n" inside keeps
    // that break unindented in the head.
    std::string head = "  " + std::string(m.name);
    if (!m.arguments.empty()) head += " " + std::string(m.arguments);
    if (head.size() < kUsageColumn) {
      head.resize(kUsageColumn, ' ');
    } else {
      head += "\n" + indent;
    }
    // Continuation lines of the help text are indented by 37 spaces, so they line up under the
    // first description line.
    text += head + ReplaceAll(m.usage, "\n", "\n" + indent) + "\n";
  }
  // The import, export and table usage texts come last, after this file's tail, in that order.
  return text + kUsageTail + kImportUsage + kExportUsage + kTableUsage;
}

int Fail(const std::string& message) {
  // Always returns 1 so that callers can write "return Fail(...)" as a mode's exit code.
  std::cerr << "dorvan-cli: " << message << "\n";
  return 1;
}

int RunMode(const TCliMode& mode, TCliRun& run) {
  // The count is checked before the mode runs. For example, exec_sql with no argument or with two
  // prints "exec_sql needs SQL (...)" and returns 1 without sending anything.
  if (run.args.size() < mode.minArgs || run.args.size() > mode.maxArgs) {
    return Fail(std::string(mode.name) + " needs " + std::string(mode.needs));
  }
  try {
    return mode.run(run);
  } catch (const TGatewayError& e) {
    ShowGatewayError(&run.notifier, e);
    return 1;
  } catch (const std::exception& e) {
    run.notifier.ShowError(e.what());
    return 1;
  }
}

}  // namespace dorvan::cli
