// Gateway figures, printed:
//  (a) open_sql of a large result (10 columns) from an SQLite file through
//      dorvan-gateway, against `sqlite3 -separator` printing the same rows:
//      3000 rows through the embedded page (its row cap), 5000 through the
//      SQL Server page over the SQLite ODBC driver;
//  (b) 10,000 small open_sql requests from 32 concurrent connections:
//      requests per second, p99 latency, errors; and the CPU time each
//      request cost the server and the client, to show which side limits.
// Every client thread keeps one easy handle, so its keep-alive connection is
// reused: the figure counts the connections opened.
#include <curl/curl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/gateway_process.h"
#include "util/scramble.h"
#include "../common/bench_table.h"

using namespace dorvan;
using Clock = std::chrono::steady_clock;

namespace {

size_t Collect(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}

std::string Enc(const std::string& s) { return EncryptX(s, kDefaultScrambleKey); }

std::string Body(const std::string& sql, const std::string& connectionString = "Data Source=bench.sqlite") {
  return "username=" + Enc("dorvan_user1") + "&password=" + Enc("tulip9") + "&mode=" + Enc("open_sql") +
         "&connection_method=1&connection_string=" + Enc(connectionString) + "&sql=" + Enc(sql);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

struct Poster {
  CURL* c = curl_easy_init();
  std::string out;
  // No "Expect: 100-continue" round trip, whatever the body size.
  curl_slist* h = curl_slist_append(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"),
                                    "Expect:");
  long connects = 0;  // connections this handle opened
  ~Poster() {
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
  }
  long Post(const std::string& url, const std::string& body) {
    out.clear();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    if (curl_easy_perform(c) != CURLE_OK) return 0;
    long status = 0, opened = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &opened);
    connects += opened;
    return status;
  }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds (user + system) of this process so far.
double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the gateway process (its pid is in the folder's lock file
// as "port pid"); -1 when unknown.
double ServerCpuSeconds(const std::filesystem::path& folder) {
  std::ifstream lock(folder / ".dorvan-gateway.lock");
  int port = 0, pid = 0;
  if (!(lock >> port >> pid) || pid <= 0) return -1;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {  // fields 14 and 15: utime, stime
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  test::GatewayProcess gw(
      "<configuration><appSettings><add key=\"gateway_threads\" value=\"32\"/>"
      "<add key=\"odbc_driver\" value=\"SQLite3\"/></appSettings></configuration>");
  const std::string dbPath = (gw.folder() / "bench.sqlite").string();
  bench::CreateBenchTable(dbPath, 5000);

  // (a) one big result, against sqlite3 printing exactly the rows the page
  // sent: the embedded page stops at its cap of 3000 rows; the SQL Server page
  // (here over the SQLite ODBC driver) carries all 5000.
  const std::string url = gw.CeUrl();
  auto compare = [&](const char* road, const std::string& pageUrl, const std::string& cs, int rows) {
    const std::string sql = "select * from R where id <= " + std::to_string(rows);
    Poster p;
    p.Post(pageUrl, Body(sql, cs));  // warm-up
    const int runs = 10;
    auto t0 = Clock::now();
    size_t bytes = 0, got = 0;
    for (int i = 0; i < runs; ++i) {
      if (p.Post(pageUrl, Body(sql, cs)) != 200) std::fprintf(stderr, "request failed\n");
      bytes = p.out.size();
      got = Count(p.out, "<tr><td>");
    }
    double gateway = Seconds(Clock::now() - t0) / runs;
    std::string cmd = "sqlite3 -separator '\t' '" + dbPath + "' '" + sql + "' > /dev/null";
    t0 = Clock::now();
    for (int i = 0; i < runs; ++i)
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 failed\n");
    double cli = Seconds(Clock::now() - t0) / runs;
    std::printf("open_sql %dx10 through dorvan-gateway, %s: %.2f ms (%zu rows, %zu bytes)\n", rows, road,
                gateway * 1000, got, bytes);
    std::printf("  sqlite3 -separator printing the same rows: %.2f ms; ratio gateway / sqlite3: %.2f (target <= 3)\n",
                cli * 1000, gateway / cli);
  };
  compare("embedded page (row cap 3000)", url, "Data Source=bench.sqlite", 3000);
  compare("SQL Server page over the SQLite ODBC driver", gw.Url(), "Data Source=.;Initial Catalog=" + dbPath, 5000);

  // (b) many small requests
  const int total = 10000, clients = 32;
  std::atomic<int> next{0}, errors{0};
  std::atomic<long> connections{0};
  std::vector<std::vector<double>> latencies(clients);
  const std::string small = Body("select a, b from R where id = 42");
  const double serverCpu0 = ServerCpuSeconds(gw.folder());
  const double clientCpu0 = OwnCpuSeconds();
  auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t)
    threads.emplace_back([&, t] {
      Poster client;
      while (next.fetch_add(1) < total) {
        auto s = Clock::now();
        long status = client.Post(url, small);
        latencies[t].push_back(Seconds(Clock::now() - s) * 1000);
        if (status != 200 || client.out.find("<td>name 42</table>") == std::string::npos) ++errors;
      }
      connections += client.connects;
    });
  for (auto& th : threads) th.join();
  double elapsed = Seconds(Clock::now() - t0);
  const double serverCpu = ServerCpuSeconds(gw.folder()) - serverCpu0;
  const double clientCpu = OwnCpuSeconds() - clientCpu0;
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  double p99 = all.empty() ? 0 : all[static_cast<size_t>(all.size() * 0.99)];
  std::printf("%d small open_sql requests, %d connections: %.0f requests/s, p99 %.2f ms, errors %d\n", total, clients,
              total / elapsed, p99, errors.load());
  std::printf("CPU per request: server %.0f us, client %.0f us (%.1f s wall on %ld cores); connections opened: %ld\n",
              serverCpu0 < 0 ? -1.0 : serverCpu / total * 1e6, clientCpu / total * 1e6, elapsed,
              sysconf(_SC_NPROCESSORS_ONLN), connections.load());
  return errors.load() == 0 ? 0 : 1;
}
