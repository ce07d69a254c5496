// Table editor figures, printed: a column type change (dorvan
// change_column_type through exec_sql) on a 10-column table of 1,000,000 rows
// in an embedded database, which the page carries out by rebuilding the
// table, against the sqlite3 program doing the same rebuild (create, insert
// ... select, drop, rename, in one transaction) on a copy of the file in the
// same run. Time is the median of DORVAN_BENCH_RUNS runs (default 3); peak
// memory is the gateway's and sqlite3's largest resident size.
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/gateway_process.h"
#include "../common/bench_runs.h"
#include "../common/bench_post.h"
#include "../common/bench_table.h"

using namespace dorvan;
using bench::Clock;
using bench::Median;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 1000000;

// The process's largest resident size so far, in MB (VmHWM).
double PeakMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1;
}

// Runs sqlite3 on the file with the script on its standard input; answers
// the seconds it took and its peak resident size in MB.
std::pair<double, double> RunSqlite3(const fs::path& file, const std::string& script) {
  int in[2];
  if (pipe(in) != 0) std::exit(1);
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    execlp("sqlite3", "sqlite3", "-bail", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  if (write(in[1], script.data(), script.size()) != static_cast<ssize_t>(script.size())) std::exit(1);
  close(in[1]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto t1 = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "sqlite3 failed (is it installed?)\n");
    std::exit(1);
  }
  return {std::chrono::duration<double>(t1 - t0).count(), usage.ru_maxrss / 1024.0};
}

std::string Sqlite3Rebuild(const std::string& type) {
  return "begin;\n"
         "create table R_new(id integer primary key, a int, b nvarchar(40), c float, d datetime, e nvarchar(20),"
         " f bigint, g nvarchar(60), h " + type + ", i bit);\n"
         "insert into R_new select * from R;\n"
         "drop table R;\n"
         "alter table R_new rename to R;\n"
         "commit;\n";
}

}  // namespace

int main() {
  const int runs = bench::RunsFromEnv(3);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  test::GatewayProcess gw;  // its default web.config: no compression
  const fs::path db = gw.folder() / "bench.sqlite";
  const fs::path copy = gw.folder() / "bench_sqlite3.sqlite";
  bench::CreateBenchTable(db.string(), kRows);
  fs::copy_file(db, copy);
  bench::Poster poster;
  const std::string url = gw.EmbeddedUrl();

  std::vector<double> page, cli;
  double cliPeak = 0;
  for (int run = 0; run < runs; ++run) {
    // Alternate between two types so that every run changes the column.
    const std::string type = run % 2 == 0 ? "decimal(12,2)" : "decimal(10,2)";
    auto t0 = Clock::now();
    std::string answer = poster.Post(url, "exec_sql", {{"sql", "dorvan change_column_type R|h|" + type + " null"}});
    auto t1 = Clock::now();
    if (answer.find("error:") != std::string::npos) {
      std::fprintf(stderr, "change failed: %s\n", answer.substr(0, 300).c_str());
      return 1;
    }
    page.push_back(std::chrono::duration<double>(t1 - t0).count());
    auto [seconds, peak] = RunSqlite3(copy, Sqlite3Rebuild(type));
    cli.push_back(seconds);
    cliPeak = std::max(cliPeak, peak);
  }
  const double pageMedian = Median(page), cliMedian = Median(cli);
  std::printf("column type change, %d rows x 10 columns, median of %d runs\n", kRows, runs);
  std::printf("  gateway (change_column_type): %.2f s, peak %.0f MB\n", pageMedian, PeakMb(gw.pid()));
  std::printf("  sqlite3 (same rebuild):       %.2f s, peak %.0f MB\n", cliMedian, cliPeak);
  std::printf("  ratio: %.2fx (goal: within 1.5x)\n", pageMedian / cliMedian);
  return 0;
}
