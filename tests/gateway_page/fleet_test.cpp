// Two real gateways on one database behind a real nginx, as a fleet runs
// them: each is restarted in turn under load, and no request fails.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/gateway_process.h"
#include "support/page_post.h"
#include "support/temp_dir.h"

using namespace dorvan::test;
namespace fs = std::filesystem;

namespace {

// Looks in the two usual install paths and returns the first that exists; an empty result makes
// the test skip rather than fail.
std::string NginxBinary() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"})
    if (fs::exists(path)) return path;
  return {};
}

// True only when a TCP connection to the loopback port is accepted right now; the socket is closed
// either way, so polling with it leaves nothing open.
bool Connects(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Binding to port 0 lets the system pick an unused loopback port, which getsockname reads back.
// The socket is closed before returning so that nginx can bind the number itself.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// nginx as one process of its own, with its configuration, temporary files
// and log in a folder of the test's.
class Nginx {
 public:
  // Writes a configuration whose upstream block lists one server line per gateway port, then runs
  // nginx in the foreground with no master process, so pid_ is nginx itself and the destructor's
  // SIGTERM and waitpid stop it completely.
  Nginx(const std::string& binary, const fs::path& prefix, const std::vector<int>& upstreams) : port_(FreePort()) {
    const std::string p = prefix.string();
    std::string servers;
    // max_fails=0: a gateway that refused a connection while it restarted is
    // tried again on the next request, not left out for 10 s.
    for (int u : upstreams) servers += "    server 127.0.0.1:" + std::to_string(u) + " max_fails=0;\n";
    std::ofstream(prefix / "nginx.conf")
        << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << p << "/nginx.pid;\n"
        << "error_log " << p << "/error.log warn;\nevents { worker_connections 512; }\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << p << "/body;\n  proxy_temp_path " << p << "/proxy;\n"
        << "  fastcgi_temp_path " << p << "/fastcgi;\n  uwsgi_temp_path " << p << "/uwsgi;\n"
        << "  scgi_temp_path " << p << "/scgi;\n"
        << "  upstream gateways {\n" << servers << "  }\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    client_max_body_size 64m;\n"
        << "    location / {\n      proxy_pass http://gateways;\n"
        // A loopback gateway answers only requests addressed to this machine.
        << "      proxy_set_header Host 127.0.0.1;\n"
        // A refused connection goes to the next gateway; a POST already sent
        // is never sent again (no non_idempotent).
        << "      proxy_next_upstream error timeout;\n      proxy_connect_timeout 2s;\n"
        << "      proxy_read_timeout 120s;\n    }\n  }\n}\n";
    // In the child, execl replaces the process. _exit(127) runs only when exec failed, and it
    // skips the destructors and test teardown that the forked copy would otherwise run.
    pid_ = fork();
    if (pid_ == 0) {
      const std::string conf = (prefix / "nginx.conf").string(), log = (prefix / "error.log").string();
      execl(binary.c_str(), binary.c_str(), "-p", p.c_str(), "-c", conf.c_str(), "-e", log.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Waits at most 200 × 50 ms = 10 s for the port to accept. Giving up is not reported here; the
    // test checks Connects on the port itself.
    for (int i = 0; i < 200 && !Connects(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Nginx() {
    // pid_ is -1 only when fork failed. The child never gets here, because it either execs or
    // calls _exit.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  int port_;
  pid_t pid_ = -1;
};

// Returns -1 when the count cannot be read, so a missing table shows up as a mismatch against
// written instead of as zero rows.
int CountRows(const fs::path& db) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "select count(*) from T", -1, &st, nullptr);
  const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(h);
  return n;
}

TEST(Fleet, ARestartBehindTheProxyFailsNoRequest) {
  const std::string nginx = NginxBinary();
  if (nginx.empty()) GTEST_SKIP() << "nginx is not installed (scripts/setup installs it)";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  TempDir data, proxy;
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open((data.path() / "shop.sqlite").c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "create table T(id integer primary key, name text)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
  }
  // Both gateways get the same configuration, which names the folder holding shop.sqlite. Their
  // writes therefore land in one file, and the final row count covers requests served by either.
  const std::string config = "<?xml version=\"1.0\"?>\n<configuration><appSettings>"
                             "<add key=\"embedded_data_folders\" value=\"" + data.path().string() + "\"/>"
                             "</appSettings><connectionStrings/></configuration>\n";
  GatewayProcess first(config), second(config);
  const int firstPort = first.port(), secondPort = second.port();
  Nginx front(nginx, proxy.path(), {firstPort, secondPort});
  ASSERT_TRUE(Connects(front.port())) << "nginx did not start";
  const std::string url = "http://127.0.0.1:" + std::to_string(front.port()) + "/DorvanCe.aspx";
  const std::string cs = "Data Source=" + (data.path() / "shop.sqlite").string();

  // A few clients write a row each time, with a little work after it, so that
  // requests run while a gateway stops.
  std::atomic<bool> done{false};
  std::atomic<int> written{0};
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    // Each client loops until done. A reply counts as written only with status 200 and the count
    // 20000 in the last cell, which shows the whole batch ran. The recursive query gives every
    // request some run time, so restarts overlap requests in flight.
    clients.emplace_back([&] {
      while (!done) {
        PageReply r = PostToPage(url, "open_sql", cs,
                                 {{"sql", "insert into T(name) values ('x'); with recursive c(x) as (select 1 union "
                                          "all select x + 1 from c where x < 20000) select count(*) as n from c"}});
        if (r.status == 200 && r.body.find("<td>20000</table>") != std::string::npos) {
          ++written;
          continue;
        }
        std::lock_guard<std::mutex> lock(failuresMutex);
        failures.push_back(std::to_string(r.status) + " " + r.transportError + " " + r.body.substr(0, 300));
      }
    });
  }
  // Runs 1.5 s of load, restarts the first gateway, 1.5 s, the second, then 1.5 s more. Only one
  // gateway is down at a time, so proxy_next_upstream always has a live server to try.
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); };
  pause();
  first.RestartAskingNoPort();
  pause();
  second.RestartAskingNoPort();
  pause();
  done = true;
  for (auto& t : clients) t.join();

  // The upstream list in nginx.conf is fixed, so a gateway that came back on another port would be
  // out of the fleet.
  EXPECT_EQ(first.port(), firstPort);
  EXPECT_EQ(second.port(), secondPort);
  // gtest streams the message only when the check fails, so failures.front() is read only when the
  // vector is non-empty.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed; the first: " << failures.front();
  EXPECT_GT(written.load(), 0);
  // Rows equal successful replies: no acknowledged insert was lost, and no insert ran without a
  // success reply, such as a POST sent twice.
  EXPECT_EQ(CountRows(data.path() / "shop.sqlite"), written.load());
}

}  // namespace
