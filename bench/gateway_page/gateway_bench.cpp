// Gateway figures, printed:
//  (a) open_sql of a large result (10 columns) from an SQLite file through
//      dorvan-gateway, against `sqlite3 -separator` printing the same rows:
//      3000 rows through the embedded page (its row cap), 5000 through the
//      SQL Server page over the SQLite ODBC driver;
//  (b) 10,000 small open_sql requests from 32 concurrent keep-alive
//      connections, sent by a lean generator (raw sockets, one prepared
//      request, two threads): requests per second, p99 latency, errors, and
//      the CPU time each request cost the server and the generator, which
//      share the machine's cores;
//  (c) eight clients sending 48 MB bodies at once: the gateway's peak memory
//      growth, the answers (200, or 503 for a body the memory budget did not
//      let in within its deadline) and a small request served right after.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/gateway_process.h"
#include "util/scramble.h"
#include "../common/bench_table.h"
#include "../common/process_cpu.h"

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

// CPU seconds (user + system) of this process's ended children so far.
double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the gateway process (its pid is in the folder's lock file
// as "port pid"); -1 when unknown.
double ServerCpuSeconds(const std::filesystem::path& folder) {
  std::ifstream lock(folder / ".dorvan-gateway.lock");
  int port = 0, pid = 0;
  if (!(lock >> port >> pid) || pid <= 0) return -1;
  return bench::ProcessCpuSeconds(pid);
}

// ---- the lean generator of small requests ----
// Raw sockets and one prepared request: a few threads, each driving its share
// of the connections through epoll, so the generator costs the shared cores
// little next to the server. A connection the server closes (its keep-alive
// count reached) is opened again.

struct SmallResult {
  int total = 0, connections = 0, threads = 0, errors = 0;
  long opened = 0;
  double seconds = 0, p99Ms = 0, serverCpuUs = -1, clientCpuUs = 0;
};

struct GenConnection {
  int fd = -1;
  std::string in;
  Clock::time_point sent;
  bool busy = false;
};

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Bytes of a whole answer at the front of in (head + Content-Length), or 0
// while it is incomplete; close tells whether the server ends the connection.
size_t WholeAnswer(const std::string& in, bool& close) {
  const size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  const std::string_view head(in.data(), end);
  size_t length = 0;
  const size_t at = head.find("Content-Length: ");
  if (at != std::string_view::npos) length = std::strtoul(in.c_str() + at + 16, nullptr, 10);
  close = head.find("Connection: close") != std::string_view::npos;
  return in.size() >= end + 4 + length ? end + 4 + length : 0;
}

// The gateway's pid, from the folder's lock file ("port pid"); 0 when unknown.
int ServerPid(const std::filesystem::path& folder) {
  std::ifstream lock(folder / ".dorvan-gateway.lock");
  int port = 0, pid = 0;
  return lock >> port >> pid ? pid : 0;
}

// A kB figure of /proc/PID/status (VmRSS, VmHWM); -1 when unknown.
long StatusKb(int pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
  return -1;
}

// One whole request on a new connection; the answer's status (0 on failure).
int SendOnce(int port, const std::string& request) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return 0;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  for (size_t at = 0; at < request.size();) {
    ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;  // refused early: the answer may still be there
    at += static_cast<size_t>(n);
  }
  std::string in;
  char buf[65536];
  bool close = false;
  while (WholeAnswer(in, close) == 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return in.size() > 12 && in.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(in.c_str() + 9) : 0;
}

void RunLargeBodies(test::GatewayProcess& gw, int clients, size_t bodyBytes) {
  const int pid = ServerPid(gw.folder());
  std::string body = Body("select 1");
  body += "&pad=";
  body.append(bodyBytes - body.size(), 'A');
  const std::string request = "POST /DorvanCe.aspx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                              "application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  body = std::string();
  const long before = StatusKb(pid, "VmRSS:");
  std::vector<int> statuses(static_cast<size_t>(clients));
  const auto t0 = Clock::now();
  std::vector<std::thread> senders;
  for (int i = 0; i < clients; ++i) senders.emplace_back([&, i] { statuses[static_cast<size_t>(i)] = SendOnce(gw.port(), request); });
  for (auto& t : senders) t.join();
  const double seconds = Seconds(Clock::now() - t0);
  const long peak = StatusKb(pid, "VmHWM:");
  int ok = 0, busy = 0, other = 0;
  for (int s : statuses) (s == 200 ? ok : s == 503 ? busy : other)++;
  Poster p;
  const long small = p.Post(gw.EmbeddedUrl(), Body("select 1"));
  std::printf("%d clients with %zu MB bodies at once: gateway peak memory growth %.0f MB (RSS before %.0f MB), "
              "answers 200: %d, 503: %d, other: %d, %.2f s; a small request right after: %ld\n",
              clients, bodyBytes >> 20, (peak - before) / 1024.0, before / 1024.0, ok, busy, other, seconds, small);
}

SmallResult RunSmallRequests(test::GatewayProcess& gw, int total, int connections, int threads) {
  const std::string body = Body("select a, b from R where id = 42");
  const std::string request = "POST /DorvanCe.aspx HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(gw.port()) +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::atomic<int> next{0}, errors{0};
  std::atomic<long> opened{0};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(threads));
  const double serverCpu0 = ServerCpuSeconds(gw.folder());
  const double clientCpu0 = OwnCpuSeconds();
  const auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      const int mine = connections / threads + (t < connections % threads ? 1 : 0);
      const int ep = epoll_create1(EPOLL_CLOEXEC);
      std::vector<GenConnection> conns(static_cast<size_t>(mine));
      std::vector<char> buf(64 * 1024);
      int busy = 0;
      auto start = [&](size_t i) {
        GenConnection& c = conns[i];
        if (next.fetch_add(1) >= total) return;
        if (c.fd < 0) {
          c.fd = ConnectLoopback(gw.port());
          if (c.fd < 0) {
            ++errors;
            return;
          }
          ++opened;
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.u64 = i;
          epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
        }
        c.sent = Clock::now();
        c.in.clear();
        // A small request goes out whole into an empty socket buffer.
        if (::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
          ++errors;
          ::close(c.fd);
          c.fd = -1;
          return;
        }
        c.busy = true;
        ++busy;
      };
      for (size_t i = 0; i < conns.size(); ++i) start(i);
      std::vector<epoll_event> events(64);
      while (busy > 0) {
        const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 5000);
        if (n <= 0) {
          errors += busy;
          break;
        }
        for (int e = 0; e < n; ++e) {
          const size_t i = events[static_cast<size_t>(e)].data.u64;
          GenConnection& c = conns[i];
          const ssize_t got = ::recv(c.fd, buf.data(), buf.size(), 0);
          bool close = false;
          size_t whole = 0;
          if (got > 0) {
            c.in.append(buf.data(), static_cast<size_t>(got));
            whole = WholeAnswer(c.in, close);
            if (whole == 0) continue;
          } else if (got < 0 && errno == EAGAIN) {
            continue;
          }
          --busy;
          c.busy = false;
          if (whole == 0 || c.in.compare(0, 12, "HTTP/1.1 200") != 0 ||
              c.in.find("<td>name 42</table>") == std::string::npos) {
            ++errors;
            close = true;
          } else {
            latencies[static_cast<size_t>(t)].push_back(Seconds(Clock::now() - c.sent) * 1000);
          }
          if (close) {
            ::close(c.fd);  // also leaves the epoll set
            c.fd = -1;
          }
          start(i);
        }
      }
      for (auto& c : conns)
        if (c.fd >= 0) ::close(c.fd);
      ::close(ep);
    });
  for (auto& th : pool) th.join();
  SmallResult r;
  r.seconds = Seconds(Clock::now() - t0);
  const double serverCpu = ServerCpuSeconds(gw.folder()) - serverCpu0;
  r.clientCpuUs = (OwnCpuSeconds() - clientCpu0) / total * 1e6;
  r.serverCpuUs = serverCpu0 < 0 ? -1.0 : serverCpu / total * 1e6;
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  r.p99Ms = all.empty() ? 0 : all[static_cast<size_t>(static_cast<double>(all.size()) * 0.99)];
  r.total = total;
  r.connections = connections;
  r.threads = threads;
  r.errors = errors.load();
  r.opened = opened.load();
  return r;
}

}  // namespace

// Arguments: none runs both parts; "road [RUNS]" only the large results (RUNS
// requests each, 10 by default: many for a profiler), "small" only the small
// requests, "bodies" only the large bodies (not part of the run without arguments).
int main(int argc, char** argv) {
  const std::string part = argc > 1 ? argv[1] : "";
  const int runs = part == "road" && argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  test::GatewayProcess gw(
      "<configuration><appSettings><add key=\"gateway_threads\" value=\"32\"/>"
      "<add key=\"odbc_driver\" value=\"SQLite3\"/></appSettings></configuration>");
  const auto started = Clock::now();
  const std::string dbPath = (gw.folder() / "bench.sqlite").string();
  bench::CreateBenchTable(dbPath, 5000);

  // (a) one big result, against sqlite3 printing exactly the rows the page
  // sent: the embedded page stops at its cap of 3000 rows; the SQL Server page
  // (here over the SQLite ODBC driver) carries all 5000.
  const std::string url = gw.EmbeddedUrl();
  auto compare = [&](const char* road, const std::string& pageUrl, const std::string& cs, int rows) {
    const std::string sql = "select * from R where id <= " + std::to_string(rows);
    Poster p;
    p.Post(pageUrl, Body(sql, cs));  // warm-up
    const double serverCpu0 = ServerCpuSeconds(gw.folder());
    auto t0 = Clock::now();
    size_t bytes = 0, got = 0;
    for (int i = 0; i < runs; ++i) {
      if (p.Post(pageUrl, Body(sql, cs)) != 200) std::fprintf(stderr, "request failed\n");
      bytes = p.out.size();
      got = Count(p.out, "<tr><td>");
    }
    double gateway = Seconds(Clock::now() - t0) / runs;
    const double gatewayCpu = (ServerCpuSeconds(gw.folder()) - serverCpu0) / runs;
    std::string cmd = "sqlite3 -separator '\t' '" + dbPath + "' '" + sql + "' > /dev/null";
    const double childCpu0 = ChildrenCpuSeconds();
    t0 = Clock::now();
    for (int i = 0; i < runs; ++i)
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 failed\n");
    double cli = Seconds(Clock::now() - t0) / runs;
    const double cliCpu = (ChildrenCpuSeconds() - childCpu0) / runs;
    std::printf("open_sql %dx10 through dorvan-gateway, %s: %.2f ms, gateway CPU %.2f ms (%zu rows, %zu bytes)\n",
                rows, road, gateway * 1000, gatewayCpu * 1000, got, bytes);
    std::printf("  sqlite3 -separator printing the same rows: %.2f ms, CPU %.2f ms (with its shell); ratio gateway / "
                "sqlite3: %.2f, CPU %.2f (target <= 3)\n",
                cli * 1000, cliCpu * 1000, gateway / cli, gatewayCpu / cliCpu);
  };
  if (part != "small") {
    compare("embedded page (row cap 3000)", url, "Data Source=bench.sqlite", 3000);
    compare("SQL Server page over the SQLite ODBC driver", gw.Url(), "Data Source=.;Initial Catalog=" + dbPath, 5000);
  }
  if (part == "road") return 0;
  // The gateway reads a credentials file changed within the last two seconds
  // again on every request; a gateway in service has older files.
  std::this_thread::sleep_until(started + std::chrono::milliseconds(2200));
  if (part == "bodies") {
    RunLargeBodies(gw, 8, size_t{48} << 20);
    return 0;
  }

  // (b) many small requests, from the lean generator below.
  const SmallResult r = RunSmallRequests(gw, 10000, 32, 2);
  std::printf("%d small open_sql requests, %d connections, %d generator threads: %.0f requests/s, p99 %.2f ms, "
              "errors %d\n",
              r.total, r.connections, r.threads, r.total / r.seconds, r.p99Ms, r.errors);
  std::printf("CPU per request: server %.0f us, generator %.0f us (%.2f s wall on %ld cores); connections opened: %ld\n",
              r.serverCpuUs, r.clientCpuUs, r.seconds, sysconf(_SC_NPROCESSORS_ONLN), r.opened);
  curl_global_cleanup();
  return r.errors == 0 ? 0 : 1;
}
