// dorvan-cli import of ROWS (default 1,000,000) rows of 6 columns (int key,
// texts with quotes and accents, date-time, decimal, NULLs) from a
// tab-separated file into an embedded table through a real dorvan-gateway:
// rows/s, the CPU time and peak memory of both processes; beside it, in the same run,
// `sqlite3 DB '.mode tabs' '.import --skip 1 FILE T'` of the same file. The
// CLI's peak is also measured for a tenth of the rows: it should not grow
// (the checked statements wait in a memory file up to 64 MB, which the
// resident size does not show). Options after ROWS go to dorvan-cli import
// (e.g. --chunk-size N).
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/gateway_process.h"
#include "../common/process_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Thousands(long long n) {
  std::string s = std::to_string(n);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
  return s;
}

const char* const kTable =
    "create table T (id integer primary key, name nvarchar(60), city nvarchar(40), born datetime, "
    "amount decimal(12,2), note nvarchar(80));";

void Exec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    std::exit(1);
  }
  sqlite3_close(db);
}

long long Count(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "select count(*) from T", -1, &st, nullptr);
  long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

void WriteFile(const std::string& path, long long rows) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "id\tname\tcity\tborn\tamount\tnote\r\n";
  std::string line;
  for (long long i = 1; i <= rows; ++i) {
    line = std::to_string(i);
    line += "\tO'Brien \"Mac\" Sø" + std::to_string(i % 977);
    line += "\tGenève";
    char date[32];
    std::snprintf(date, sizeof date, "\t2024-%02lld-%02lld %02lld:%02lld:%02lld", i % 12 + 1, i % 28 + 1, i % 24,
                  i % 60, (i / 7) % 60);
    line += date;
    line += "\t" + std::to_string(i % 100000) + "." + std::to_string(10 + i % 90);
    line += i % 3 == 0 ? "\t" : "\tn" + std::to_string(i);
    line += "\r\n";
    out << line;
  }
}

// Runs a program; answers its exit code and fills its peak resident size (KB).
int Run(const std::vector<std::string>& args, long& peakKb, double& cpuSeconds) {
  std::vector<char*> argv;
  std::vector<std::string> store = args;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DORVAN_PASSWORD", dorvan::test::GatewayProcess::kPassword, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  peakKb = usage.ru_maxrss;
  cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long PeakOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double CpuOf(pid_t pid) { return dorvan::bench::ProcessCpuSeconds(pid); }

struct Figures {
  double seconds = 0;
  long cliPeakKb = 0;
  double cliCpu = 0;
};

// Options given after ROWS go to every dorvan-cli import (e.g. --chunk-size).
std::vector<std::string> g_extra;

Figures Import(dorvan::test::GatewayProcess& gw, const std::string& file, const std::string& db) {
  std::remove(db.c_str());
  Exec(db, kTable);
  long peak = 0;
  double cpu = 0;
  auto start = Clock::now();
  std::vector<std::string> args = {DORVAN_CLI_BINARY, "--url", gw.Url(), "--user", dorvan::test::GatewayProcess::kUser,
                                   "--connection-string", "Data Source=" + db, "import", file, "T"};
  args.insert(args.end(), g_extra.begin(), g_extra.end());
  int rc = Run(args, peak, cpu);
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc != 0) {
    std::fprintf(stderr, "dorvan-cli import failed (%d)\n", rc);
    std::exit(1);
  }
  return {s, peak, cpu};
}

}  // namespace

int main(int argc, char** argv) {
  const long long rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  for (int i = 2; i < argc; ++i) g_extra.push_back(argv[i]);
  dorvan::test::GatewayProcess gw;
  const std::string dir = gw.folder().string();
  const std::string big = dir + "/big.tsv", small = dir + "/small.tsv";
  WriteFile(big, rows);
  WriteFile(small, rows / 10);
  std::ifstream sized(big, std::ios::binary | std::ios::ate);
  std::printf("import of %s rows x 6 columns, %.1f MB of TSV, 1 MB chunks, embedded page\n",
              Thousands(rows).c_str(), static_cast<double>(sized.tellg()) / 1e6);

  Figures tenth = Import(gw, small, dir + "/small.db");
  const double gatewayCpuBefore = CpuOf(gw.pid());
  Figures all = Import(gw, big, dir + "/big.db");
  const double gatewayCpu = CpuOf(gw.pid()) - gatewayCpuBefore;
  if (Count(dir + "/big.db") != rows) {
    std::fprintf(stderr, "row count differs\n");
    return 1;
  }
  const long gatewayPeak = PeakOf(gw.pid());

  // The yardstick: sqlite3's own import of the same file.
  const std::string ref = dir + "/ref.db";
  Exec(ref, kTable);
  const std::string cmd = "sqlite3 '" + ref + "' '.mode tabs' '.import --skip 1 " + big + " T'";
  auto start = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 failed\n");
  double sqlite = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("  dorvan-cli import:        %.2f s, %.0f rows/s (CPU of dorvan-cli: %.2f s, of the gateway: %.2f s)\n",
              all.seconds, rows / all.seconds, all.cliCpu, gatewayCpu);
  std::printf("  sqlite3 .import:          %.2f s, %.0f rows/s (ratio sqlite3 / dorvan: %.2f; goal >= 0.8)\n", sqlite,
              rows / sqlite, sqlite / all.seconds);
  std::printf("  peak memory dorvan-cli:   %.1f MB (%s rows: %.1f MB); up to 64 MB of checked statements wait in a "
              "memory file beside it\n",
              all.cliPeakKb / 1024.0, Thousands(rows / 10).c_str(), tenth.cliPeakKb / 1024.0);
  std::printf("  peak memory gateway:      %.1f MB\n", gatewayPeak / 1024.0);
  return 0;
}
