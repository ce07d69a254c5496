// The gateway's share of an import: CHUNKS scripts of ~1 MB (default 40),
// each "begin transaction", inserts of 100 rows of 6 columns (N'' texts with
// quotes and accents, dates, decimals, NULLs) and "commit" as dorvan-cli
// import sends them, posted one after another as exec_sql to the embedded
// page of a real dorvan-gateway. Prints the gateway's CPU time per MB of
// script (read from /proc before and after) and the rows per second.
// Build and run as import_bench: build-rel/bench/import/import_page_bench [CHUNKS]
#include <curl/curl.h>
#include <sqlite3.h>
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
#include "util/scramble.h"
#include "../common/process_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;
using dorvan::test::GatewayProcess;

size_t Collect(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}

std::string Enc(const std::string& s) { return dorvan::EncryptX(s, dorvan::kDefaultScrambleKey); }

double CpuOf(pid_t pid) { return dorvan::bench::ProcessCpuSeconds(pid); }

// One chunk from row `first` on; `rows` gets how many it holds.
std::string Script(long long first, long long& rows) {
  std::string s = "begin transaction\r\n";
  rows = 0;
  char line[256];
  while (s.size() < 1000000) {
    s += "--new command\r\ninsert into [T] ([id], [name], [city], [born], [amount], [note]) values ";
    for (int r = 0; r < 100; ++r, ++rows) {
      const long long i = first + rows;
      std::snprintf(line, sizeof line,
                    "%s(%lld, N'O''Brien \"Mac\" S\xC3\xB8%lld', N'Gen\xC3\xA8ve', '2024-%02lld-%02lldT%02lld:%02lld:%02lld.000', "
                    "%lld.%lld, ",
                    r ? ",\r\n" : "", i, i % 977, i % 12 + 1, i % 28 + 1, i % 24, i % 60, (i / 7) % 60, i % 100000,
                    10 + i % 90);
      s += line;
      s += i % 3 == 0 ? std::string("''") : "N'n" + std::to_string(i) + "'";
      s += ')';
    }
    s += "\r\n";
  }
  return s + "--new command\r\ncommit\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int chunks = argc > 1 ? std::atoi(argv[1]) : 40;
  GatewayProcess gw;
  const std::string db = (gw.folder() / "page.db").string();
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  sqlite3_exec(h,
               "create table T (id integer primary key, name nvarchar(60), city nvarchar(40), born datetime, "
               "amount decimal(12,2), note nvarchar(80));",
               nullptr, nullptr, nullptr);
  sqlite3_close(h);

  // The bodies are made before the clock starts: only the gateway's work is timed.
  std::vector<std::string> bodies;
  double scriptBytes = 0;
  long long rows = 0;
  for (int c = 0; c < chunks; ++c) {
    long long n = 0;
    std::string script = Script(rows + 1, n);
    rows += n;
    scriptBytes += static_cast<double>(script.size());
    bodies.push_back("username=" + Enc(GatewayProcess::kUser) + "&password=" + Enc(GatewayProcess::kPassword) +
                     "&mode=" + Enc("exec_sql") + "&connection_method=1&connection_string=" +
                     Enc("Data Source=" + db) + "&sql=" + Enc(script));
  }

  CURL* curl = curl_easy_init();
  curl_slist* headers =
      curl_slist_append(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"), "Expect:");
  std::string answer;
  const std::string url = gw.EmbeddedUrl();
  const double cpuBefore = CpuOf(gw.pid());
  const auto start = Clock::now();
  for (const auto& body : bodies) {
    answer.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 || answer.find("error") != std::string::npos) {
      std::fprintf(stderr, "a chunk failed (HTTP %ld): %.300s\n", status, answer.c_str());
      return 1;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuOf(gw.pid()) - cpuBefore;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  const double mb = scriptBytes / 1e6;
  std::printf("exec_sql of %d chunks, %.1f MB of script, %lld rows, embedded page\n", chunks, mb, rows);
  std::printf("  gateway CPU:  %.2f s, %.1f ms per MB of script\n", cpu, 1000.0 * cpu / mb);
  std::printf("  wall:         %.2f s, %.0f rows/s\n", seconds, static_cast<double>(rows) / seconds);
  return 0;
}
