/*
 * Helpers shared by the end-to-end tests. RunProgram runs a binary as a child process, feeds it
 * standard input from a file, captures standard output and standard error in files of a temporary
 * folder, and returns the exit code with both texts; RunCli points it at the dorvan-cli binary.
 * SqliteExec and SqliteRows open a database file directly, without the gateway, to seed tables and
 * read them back. GatewaySuite starts one gateway process per test suite, creates database files
 * in its folder, and builds the CLI options and the session fields that reach that gateway.
 */
#include "e2e_support.h"

#include <algorithm>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/temp_dir.h"

// The parent's environment, copied into the child's below.
extern char** environ;

namespace dorvan::e2e {

CliResult RunCli(const std::vector<std::string>& args, const std::string& input,
                 const std::string& envPassword) {
  return RunProgram(DORVAN_CLI_BINARY, args, input, envPassword);
}

// The unset names are removed from the copied environment, and DORVAN_PASSWORD is set only from
// envPassword.
CliResult RunProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& input,
                     const std::string& envPassword, const std::vector<std::string>& unset) {
  test::TempDir io;
  const std::string in = io.Write("stdin", input).string();
  const std::string out = (io / "stdout").string();
  const std::string err = (io / "stderr").string();

  // Everything the child needs is built before fork.
  std::vector<std::string> argStore{binary};
  // argv[0] is the binary path, which execve is also given as the file to run.
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The argv and envp pointers point into argStore and envStore, which live until the function
  // returns, so they stay valid across fork and execve.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "DORVAN_PASSWORD" && std::find(unset.begin(), unset.end(), name) == unset.end())
      envStore.push_back(entry);
  }
  // An empty envPassword leaves DORVAN_PASSWORD out completely.
  if (!envPassword.empty()) envStore.push_back("DORVAN_PASSWORD=" + envPassword);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, exit code 126 means a redirection file could not be opened and 127 means execve
  // returned. Tests see either one as an ordinary exit code.
  if (pid == 0) {
    int fi = open(in.c_str(), O_RDONLY);
    int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fi < 0 || fo < 0 || fe < 0) _exit(126);
    dup2(fi, 0);
    dup2(fo, 1);
    dup2(fe, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  CliResult r;
  // A child ended by a signal reports -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The files are read only after waitpid, when the child has finished writing them.
  r.out = io.Read("stdout");
  r.err = io.Read("stderr");
  return r;
}

namespace {

// Closes the handle when the scope ends, also when a later step throws.
struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + file);
  }
  ~Db() { sqlite3_close(db); }
};

}  // namespace

void SqliteExec(const std::string& file, const std::string& sql) {
  Db db(file);
  char* message = nullptr;
  // The error text is copied and freed with sqlite3_free before the exception is thrown.
  if (sqlite3_exec(db.db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "sqlite3_exec failed";
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

// Prepares only the first statement of sql. Each row becomes its columns' text joined by '|', with
// NULL written as "<null>"; a prepare error throws with SQLite's message.
std::vector<std::string> SqliteRows(const std::string& file, const std::string& sql) {
  Db db(file);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db.db));
  }
  std::vector<std::string> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      if (c) row += '|';
      const unsigned char* t = sqlite3_column_text(st, c);
      row += t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return rows;
}

std::unique_ptr<test::GatewayProcess> GatewaySuite::gateway_;

// One gateway process serves every test of a suite and is stopped when the suite ends.
void GatewaySuite::SetUpTestSuite() { gateway_ = std::make_unique<test::GatewayProcess>(); }

void GatewaySuite::TearDownTestSuite() { gateway_.reset(); }

// Removes any file left by an earlier run, so the script always builds a fresh database; the path
// is returned for the later calls.
std::string GatewaySuite::MakeDatabase(const std::string& name, const std::string& script) {
  std::filesystem::path path = gateway_->folder() / name;
  std::filesystem::remove(path);
  SqliteExec(path.string(), script);
  return path.string();
}

// The client settings go to a "client" folder inside the gateway's folder.
std::vector<std::string> GatewaySuite::CliOptions(const std::string& file) {
  return {"--url", gateway_->Url(), "--user", test::GatewayProcess::kUser, "--connection-string",
          ConnectionString(file), "--settings-folder", (gateway_->folder() / "client").string()};
}

CliResult GatewaySuite::Cli(const std::string& file, const std::vector<std::string>& modeAndArgs,
                            const std::string& input) {
  std::vector<std::string> args = CliOptions(file);
  args.insert(args.end(), modeAndArgs.begin(), modeAndArgs.end());
  // The mode and its arguments follow the connection options, and the suite's password is passed
  // through DORVAN_PASSWORD.
  return RunCli(args, input, test::GatewayProcess::kPassword);
}

// Fills an in-process session with the same URL, user, password, connection string and settings
// folder that CliOptions passes to the CLI.
void GatewaySuite::Connect(TGatewaySession& session, const std::string& file, INotifier* notifier) {
  session.MssqlApplicationUrl = Gateway().Url();
  session.DorvanUserName = test::GatewayProcess::kUser;
  session.DorvanPassword = test::GatewayProcess::kPassword;
  session.MssqlConnectionString = ConnectionString(file);
  session.SettingsFolder = (Gateway().folder() / "client").string();
  session.SetNotifier(notifier);
}

}  // namespace dorvan::e2e
