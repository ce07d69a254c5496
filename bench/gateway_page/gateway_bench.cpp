// Gateway figures, printed:
//  (a) open_sql of 5000 rows x 10 columns from an SQLite file through
//      dorvan-gateway, against `sqlite3 -separator` printing the same rows;
//  (b) 10,000 small open_sql requests from 32 concurrent connections:
//      requests per second, p99 latency, errors.
#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/gateway_process.h"
#include "util/scramble.h"

using namespace dorvan;
using Clock = std::chrono::steady_clock;

namespace {

size_t Collect(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}

std::string Enc(const std::string& s) { return EncryptX(s, kDefaultScrambleKey); }

std::string Body(const std::string& sql) {
  return "username=" + Enc("dorvan_user1") + "&password=" + Enc("tulip9") + "&mode=" + Enc("open_sql") +
         "&connection_method=1&connection_string=" + Enc("Data Source=bench.sqlite") + "&sql=" + Enc(sql);
}

struct Poster {
  CURL* c = curl_easy_init();
  std::string out;
  curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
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
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  test::GatewayProcess gw(
      "<configuration><appSettings><add key=\"gateway_threads\" value=\"32\"/></appSettings></configuration>");
  std::string dbPath = (gw.folder() / "bench.sqlite").string();
  sqlite3* db = nullptr;
  sqlite3_open(dbPath.c_str(), &db);
  sqlite3_exec(db,
               "create table R(id integer primary key, a int, b nvarchar(40), c float, d datetime, e nvarchar(20),"
               " f bigint, g nvarchar(60), h decimal(10,2), i bit);"
               "with recursive n(x) as (select 1 union all select x + 1 from n where x < 5000) "
               "insert into R select x, x * 7, 'name ' || x, x / 3.0, '2024-01-02 03:04:05', 'tag' || (x % 13), "
               "x * 100000, 'a longer text value for row ' || x, x * 1.25, x % 2 from n;",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);

  // (a) one big result
  const std::string sql = "select * from R";
  const std::string url = gw.CeUrl();
  Poster p;
  p.Post(url, Body(sql));  // warm-up
  const int runs = 10;
  auto t0 = Clock::now();
  size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    if (p.Post(url, Body(sql)) != 200) std::fprintf(stderr, "request failed\n");
    bytes = p.out.size();
  }
  double gateway = Seconds(Clock::now() - t0) / runs;
  std::string cmd = "sqlite3 -separator '\t' '" + dbPath + "' 'select * from R' > /dev/null";
  t0 = Clock::now();
  for (int i = 0; i < runs; ++i)
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 failed\n");
  double cli = Seconds(Clock::now() - t0) / runs;
  std::printf("open_sql 5000x10 through dorvan-gateway: %.2f ms (%zu bytes)\n", gateway * 1000, bytes);
  std::printf("sqlite3 -separator printing the same rows: %.2f ms\n", cli * 1000);
  std::printf("ratio gateway / sqlite3: %.2f (target <= 3)\n", gateway / cli);

  // (b) many small requests
  const int total = 10000, clients = 32;
  std::atomic<int> next{0}, errors{0};
  std::vector<std::vector<double>> latencies(clients);
  const std::string small = Body("select a, b from R where id = 42");
  t0 = Clock::now();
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
    });
  for (auto& th : threads) th.join();
  double elapsed = Seconds(Clock::now() - t0);
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  double p99 = all.empty() ? 0 : all[static_cast<size_t>(all.size() * 0.99)];
  std::printf("%d small open_sql requests, %d connections: %.0f requests/s, p99 %.2f ms, errors %d\n", total, clients,
              total / elapsed, p99, errors.load());
  return errors.load() == 0 ? 0 : 1;
}
