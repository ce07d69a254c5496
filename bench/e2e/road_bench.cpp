// The whole road as a user meets it: `dorvan-cli open_sql` of 5000 rows x 10
// columns through dorvan-gateway's SQL Server page over the SQLite ODBC
// driver, against `isql -b -x0x09` reading the same rows through the same
// driver, each as a whole process, run alternately. Prints both medians, the
// median of the pairwise ratios, the CLI's stages and the same for a one-row
// query. Both sides must print every row.
//
// DORVAN_CLI names another dorvan-cli binary (an older build, to compare);
// DORVAN_BENCH_RUNS sets the number of pairs (default 21). The whole road's
// answer is kept as road_answer.html in the current folder, for
// bench_result_page and bench_dataset_load. DORVAN_ROAD_SERVE=SECONDS only
// sets up, prints the two whole-road commands (each as sh -c, so both pay the
// same) and keeps the gateway up that long, for timing from outside.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../common/bench_runs.h"
#include "../common/bench_table.h"
#include "support/gateway_process.h"

extern char** environ;

namespace {

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long long RealtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

struct TRun {
  double ms = 0;
  long long startNs = 0;  // when the process was spawned (CLOCK_REALTIME)
  std::string out, err;
};

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs argv with standard input from inPath (may be empty), output and errors into files.
TRun RunProcess(const std::vector<std::string>& argv, const std::string& inPath, const std::string& dir,
                const std::vector<std::string>& extraEnv = {}) {
  const std::string outPath = dir + "/out.txt", errPath = dir + "/err.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, inPath.empty() ? "/dev/null" : inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  for (const auto& e : extraEnv) envText.push_back(e);
  std::vector<char*> env;
  for (auto& e : envText) env.push_back(e.data());
  env.push_back(nullptr);
  TRun run;
  pid_t pid = 0;
  auto t0 = std::chrono::steady_clock::now();
  run.startNs = RealtimeNs();
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&fa);
  run.out = ReadAll(outPath);
  run.err = ReadAll(errPath);
  return run;
}

size_t CountLines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// The CLI's stage lines on standard error: "stage NAME NANOSECONDS".
std::vector<std::pair<std::string, long long>> Stages(const std::string& err) {
  std::vector<std::pair<std::string, long long>> out;
  std::istringstream in(err);
  std::string word, name;
  long long ns = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    if (l >> word >> name >> ns && word == "stage") out.emplace_back(name, ns);
  }
  return out;
}

}  // namespace

int main() {
  using dorvan::test::GatewayProcess;
  GatewayProcess gw(
      "<configuration><appSettings><add key=\"odbc_driver\" value=\"SQLite3\"/></appSettings></configuration>");
  const std::string dir = gw.folder().string();
  const std::string dbPath = dir + "/road.sqlite";
  dorvan::bench::CreateBenchTable(dbPath, 5000);
  const char* cliEnv = std::getenv("DORVAN_CLI");
  const std::string cli = cliEnv && *cliEnv ? cliEnv : DORVAN_CLI_BINARY;
  const int runs = dorvan::bench::RunsFromEnv(21);
  bool allGood = true;

  auto measure = [&](const char* what, const std::string& sql, size_t rows) {
    std::ofstream(dir + "/query.sql") << sql << "\n";
    const std::vector<std::string> cliArgs = {cli,
                                              "--url",
                                              gw.Url(),
                                              "--user",
                                              GatewayProcess::kUser,
                                              "--password",
                                              GatewayProcess::kPassword,
                                              "--connection-string",
                                              "Data Source=.;Initial Catalog=" + dbPath,
                                              "--settings-folder",
                                              dir + "/client",
                                              "open_sql",
                                              sql};
    const std::vector<std::string> isqlArgs = {"/usr/bin/isql", "-b", "-x0x09",
                                               "-k", "Driver=SQLite3;Database=" + dbPath};
    // One of each first: warm caches, and check that both print every row.
    TRun c = RunProcess(cliArgs, "", dir, {"DORVAN_STAGES=1"});
    TRun q = RunProcess(isqlArgs, dir + "/query.sql", dir);
    const size_t cliRows = CountLines(c.out) > 0 ? CountLines(c.out) - 1 : 0;  // after the header line
    const size_t isqlRows = CountLines(q.out);
    if (cliRows != rows || isqlRows != rows) {
      std::fprintf(stderr, "%s: rows printed: dorvan-cli %zu, isql %zu, expected %zu\n%s%s", what, cliRows,
                   isqlRows, rows, c.err.c_str(), q.err.c_str());
      allGood = false;
      return;
    }
    std::vector<double> cliMs, isqlMs, ratios;
    std::map<std::string, std::vector<double>> stageMs;
    std::vector<std::string> stageOrder;
    for (int i = 0; i < runs; ++i) {
      c = RunProcess(cliArgs, "", dir, {"DORVAN_STAGES=1"});
      q = RunProcess(isqlArgs, dir + "/query.sql", dir);
      if (CountLines(c.out) != rows + 1 || CountLines(q.out) != rows) allGood = false;
      cliMs.push_back(c.ms);
      isqlMs.push_back(q.ms);
      ratios.push_back(c.ms / q.ms);
      long long previous = c.startNs;
      for (const auto& [name, ns] : Stages(c.err)) {
        if (stageMs.find(name) == stageMs.end()) stageOrder.push_back(name);
        stageMs[name].push_back((ns - previous) / 1e6);
        previous = ns;
      }
    }
    std::printf("%s (%zu rows x 10 columns, %zu bytes printed), median of %d pairs:\n", what, rows, c.out.size(),
                runs);
    std::printf("  dorvan-cli open_sql   %7.2f ms\n", Median(cliMs));
    std::printf("  isql -b -x0x09        %7.2f ms\n", Median(isqlMs));
    std::printf("  median pairwise ratio %7.2f (goal <= %s)\n", Median(ratios), rows > 1 ? "1.2" : "1.5");
    if (rows > 1) {
      for (const auto& entry : std::filesystem::directory_iterator(dir + "/client")) {
        if (entry.path().string().ends_with("_LastResultSet.html")) {
          std::filesystem::copy_file(entry.path(), "road_answer.html",
                                     std::filesystem::copy_options::overwrite_existing);
        }
      }
    }
    if (!stageOrder.empty()) {
      std::printf("  dorvan-cli stages (median ms):");
      for (const auto& name : stageOrder) std::printf(" %s %.2f", name.c_str(), Median(stageMs[name]));
      std::printf("\n");
    }
  };
  if (const char* serve = std::getenv("DORVAN_ROAD_SERVE")) {
    std::ofstream(dir + "/query.sql") << "select * from R\n";
    std::printf("sh -c 'exec %s --url %s --user %s --password %s --connection-string \"Data Source=.;Initial "
                "Catalog=%s\" --settings-folder %s/client open_sql \"select * from R\" > /dev/null'\n",
                cli.c_str(), gw.Url().c_str(), GatewayProcess::kUser, GatewayProcess::kPassword, dbPath.c_str(),
                dir.c_str());
    std::printf("sh -c 'exec /usr/bin/isql -b -x0x09 -k \"Driver=SQLite3;Database=%s\" < %s/query.sql > /dev/null'\n",
                dbPath.c_str(), dir.c_str());
    std::fflush(stdout);
    sleep(static_cast<unsigned>(std::atoi(serve)));
    return 0;
  }
  measure("whole road", "select * from R", 5000);
  measure("one-row query", "select * from R where id = 1", 1);
  return allGood ? 0 : 1;
}
