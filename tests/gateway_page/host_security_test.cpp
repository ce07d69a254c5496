// The real dorvan-gateway under the requests an attacker sends before any
// login: cross-site and rebinding requests, bodies and heads made to cost
// memory, slow and many connections, control bytes meant for the log; and
// what may be bound while the shipped password is in place.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "gateway_page/host/site_check.h"
#include "host_test_support.h"
#include "support/gateway_process.h"
#include "support/shared_gateway.h"
#include "support/temp_dir.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::test;
using dorvan::gateway::CheckBindAllowed;
using dorvan::gateway::IsLoopbackAddress;

namespace {

constexpr const char* kForm = "application/x-www-form-urlencoded";

std::string WebConfig(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::string xml = "<configuration><appSettings>";
  for (const auto& [k, v] : settings) xml += "<add key=\"" + k + "\" value=\"" + v + "\"/>";
  return xml + "</appSettings></configuration>";
}

void MakeShop(const std::filesystem::path& folder) {
  sqlite3* db = nullptr;
  sqlite3_open((folder / "shop.sqlite").c_str(), &db);
  sqlite3_exec(db, "create table T(id integer primary key, name nvarchar(50)); insert into T values (1, 'one');",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

int CountRows(const std::filesystem::path& folder) {
  sqlite3* db = nullptr;
  sqlite3_open((folder / "shop.sqlite").c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "select count(*) from T", -1, &st, nullptr);
  int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// A plain TCP connection, for what no well-behaved client sends.
class Raw {
 public:
  // from: the local address to connect from (127.0.0.2 is another client of
  // this machine); nullptr lets the system choose.
  explicit Raw(int port, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Raw() { close(fd_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool Readable(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
  }
  // Everything until the server closes the connection, or what came within
  // timeoutMs; closed tells which.
  std::string ReadToEnd(int timeoutMs, bool* closed = nullptr) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (closed) *closed = false;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Readable(static_cast<int>(left.count()))) return out;
      char buf[65536];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }
  // One answer: its head and a Content-Length body. Bytes of a following
  // answer stay for the next call.
  std::string ReadAnswer(int timeoutMs = 20000) {
    std::string& out = pending_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t end = out.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t cl = IFind(out, "Content-Length: ");
        size_t length = cl == std::string::npos ? 0 : std::stoul(out.substr(cl + 16));
        if (out.size() >= end + 4 + length) {
          std::string answer = out.substr(0, end + 4 + length);
          out.erase(0, answer.size());
          return answer;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Readable(static_cast<int>(left.count()))) return std::exchange(out, {});
      char buf[65536];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::exchange(out, {});
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

int StatusOf(const std::string& answer) {
  if (!StartsWith(answer, "HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

std::string BodyOf(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

std::string Post(int port, const std::string& page, const std::string& body, const std::string& extra = {}) {
  return "POST " + page + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Peak resident memory of a process in kB (VmHWM).
long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (StartsWith(line, "VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

class HostSecurityTest : public SharedGateway<HostSecurityTest> {
 protected:
  static void SetUpTestSuite() {
    SharedGateway::SetUpTestSuite();
    MakeShop(gw->folder());
  }
  static std::string Base() { return "http://127.0.0.1:" + std::to_string(gw->port()); }
  static std::string Port() { return std::to_string(gw->port()); }
};

// A web page can make the browser post a form to the loopback gateway, and a
// rebinding host name lets the page read the answer. What a browser marks as
// coming from another site, or addressed to another name, is refused before
// the page runs; what a client of this machine sends passes.
TEST_F(HostSecurityTest, CrossSiteAndRebindingRequestsAreRefused) {
  struct Case {
    std::vector<std::string> headers;
    long status;
  };
  const std::string port = Port();
  const std::vector<Case> cases = {
      {{}, 200},
      {{"Host: localhost:" + port}, 200},
      {{"Host: LOCALHOST"}, 200},
      {{"Host: 127.0.0.1"}, 200},
      {{"Host: [::1]:" + port}, 200},
      {{"Host: attacker.example:" + port}, 403},
      {{"Host: 127.0.0.1.attacker.example:" + port}, 403},
      {{"Host: localhost:" + port + "@attacker.example"}, 403},
      {{"Origin: http://localhost:" + port}, 200},
      {{"Origin: http://127.0.0.1:" + port}, 200},
      {{"Origin: http://attacker.example"}, 403},
      {{"Origin: null"}, 403},
      {{"Origin: http://localhost.attacker.example:" + port}, 403},
      {{"Sec-Fetch-Site: same-origin"}, 200},
      {{"Sec-Fetch-Site: none"}, 200},
      {{"Sec-Fetch-Site: same-site"}, 403},
      {{"Sec-Fetch-Site: cross-site"}, 403},
  };
  const std::string body = UrlEncoded(LoginFields("test_http"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? std::string("no extra header") : c.headers[0]);
    Reply r = Http(Base() + "/Dorvan.aspx", &body, kForm, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(StartsWith(r.body, c.status == 200 ? "[dorvan version]" : "HTTP Error 403: ")) << r.body;
  }

  // The attack itself: an insert with the shipped account, as a cross-site
  // form post and through a rebinding name. Nothing reaches the database.
  auto insert = LoginFields("exec_sql");
  insert.emplace_back("sql", Enc("insert into T values (2, 'two')"));
  const std::string attack = UrlEncoded(insert);
  EXPECT_EQ(Http(Base() + "/DorvanCe.aspx", &attack, kForm,
                 {"Origin: http://attacker.example", "Sec-Fetch-Site: cross-site"})
                .status,
            403);
  EXPECT_EQ(Http(Base() + "/DorvanCe.aspx", &attack, kForm, {"Host: rebind.attacker.example:" + port}).status, 403);
  EXPECT_EQ(CountRows(gw->folder()), 1);
}

TEST(HostBind, LoopbackAddresses) {
  for (const char* a : {"127.0.0.1", "127.0.0.2", "localhost", "::1", "[::1]"}) EXPECT_TRUE(IsLoopbackAddress(a)) << a;
  for (const char* a : {"0.0.0.0", "::", "192.0.2.10", ""})
    EXPECT_FALSE(IsLoopbackAddress(a)) << a;
}

// A gateway open to the network with the password every folder is set up
// with would let anyone in: it does not start.
TEST(HostBind, NoNetworkBindWithTheShippedPassword) {
  auto credentials = [](const std::string& password) {
    return "[dorvan_username]\r\ndorvan_user1\r\n[dorvan_password]\r\n" + password + "\r\n";
  };
  TempDir folder;
  // As a folder is set up: Dorvan.config with the shipped password.
  folder.Write("Dorvan.config", credentials(EncryptX("tulip9", kDefaultScrambleKey)));
  for (const char* bind : {"127.0.0.1", "localhost", "::1"}) EXPECT_EQ(CheckBindAllowed(folder.path(), bind), "") << bind;
  for (const char* bind : {"0.0.0.0", "::", "192.0.2.10"}) {
    std::string message = CheckBindAllowed(folder.path(), bind);
    EXPECT_NE(message.find("dorvan-cli make-credentials USER"), std::string::npos) << bind << ": " << message;
  }
  // The same password under another key, or in lower-case digits, is as good as known.
  for (const std::string& password : {EncryptX("tulip9", 12345), ToLower(EncryptX("tulip9", kDefaultScrambleKey))}) {
    folder.Write("dorvan.ini", credentials(password));
    EXPECT_NE(CheckBindAllowed(folder.path(), "0.0.0.0"), "") << password;
  }
  // New credentials in dorvan.ini are what the pages read.
  folder.Write("dorvan.ini", credentials(EncryptX("a much better secret", kDefaultScrambleKey)));
  EXPECT_EQ(CheckBindAllowed(folder.path(), "0.0.0.0"), "");
  // Without any password no login can succeed.
  TempDir empty;
  EXPECT_EQ(CheckBindAllowed(empty.path(), "0.0.0.0"), "");
}

// dorvan-gateway itself refuses such a start: it exits 1 with the message and
// writes no port file.
TEST(HostBind, GatewayWillNotStartOnTheNetworkWithTheShippedPassword) {
  TempDir folder;
  folder.Write("Dorvan.aspx", "");
  folder.Write("Dorvan.config",
               "[dorvan_username]\r\ndorvan_user1\r\n[dorvan_password]\r\n" + EncryptX("tulip9", kDefaultScrambleKey) + "\r\n");
  std::string command = "'" + dorvan::test::GatewayProcess::BinaryPath() + "' '" + folder.path().string() +
                        "' 0 --bind 0.0.0.0 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
  EXPECT_NE(output.find("dorvan-cli make-credentials USER"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "DorvanPortRequest.ini"));
}

// The declared length is judged before any of the body is read: too large is
// 413 at once (the body is never sent here) and the connection is closed; a
// length that is no length is 400.
TEST_F(HostSecurityTest, DeclaredLengthIsCheckedBeforeTheBody) {
  struct Case {
    std::string fields;
    int status;
  };
  const std::vector<Case> cases = {
      {"Content-Length: 68719476736\r\n", 413},
      {"Content-Length: 67108865\r\n", 413},
      {"Content-Length: -1\r\n", 400},
      {"Content-Length: +5\r\n", 400},
      {"Content-Length: 1e3\r\n", 400},
      {"Content-Length: 99999999999999999999999999\r\n", 400},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", 400},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400},
      {"Transfer-Encoding: gzip\r\n", 501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    Raw conn(gw->port());
    ASSERT_TRUE(conn.Send("POST /DorvanCe.aspx HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.fields + "\r\n"));
    bool closed = false;
    std::string answer = conn.ReadToEnd(10000, &closed);
    EXPECT_EQ(StatusOf(answer), c.status) << answer;
    EXPECT_TRUE(StartsWith(BodyOf(answer), "HTTP Error " + std::to_string(c.status) + ": ")) << answer;
    EXPECT_TRUE(closed);
  }

  // A chunked body, which no client of ours sends but HTTP/1.1 allows.
  Raw conn(gw->port());
  std::string body = UrlEncoded(LoginFields("test_http"));
  std::ostringstream chunked;
  chunked << std::hex << 10 << ";ext=1\r\n" << body.substr(0, 10) << "\r\n" << (body.size() - 10) << "\r\n"
          << body.substr(10) << "\r\n0\r\nTrailer: x\r\n\r\n";
  ASSERT_TRUE(conn.Send("POST /Dorvan.aspx HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        chunked.str()));
  std::string answer = conn.ReadAnswer();
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_TRUE(StartsWith(BodyOf(answer), "[dorvan version]")) << answer;
}

// The host's own HTTP/1.1: requests sent back to back on one connection,
// an HTTP/1.0 request, and a body sent after "100 Continue".
TEST_F(HostSecurityTest, KeepAlivePipeliningAndHttp10) {
  const std::string login = UrlEncoded(LoginFields("test_http"));
  const std::string request = Post(gw->port(), "/Dorvan.aspx", login);
  Raw conn(gw->port());
  ASSERT_TRUE(conn.Send(request + request));
  for (int i = 0; i < 2; ++i) {
    std::string answer = conn.ReadAnswer();
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    EXPECT_TRUE(StartsWith(BodyOf(answer), "[dorvan version]")) << answer;
    EXPECT_NE(answer.find("Keep-Alive: timeout="), std::string::npos) << answer;
  }

  Raw old(gw->port());
  ASSERT_TRUE(old.Send("POST /Dorvan.aspx HTTP/1.0\r\nContent-Length: " + std::to_string(login.size()) + "\r\n\r\n" +
                       login));
  bool closed = false;
  std::string answer = old.ReadToEnd(10000, &closed);
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_TRUE(closed);

  std::string head = "POST /Dorvan.aspx HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
                     std::to_string(login.size()) + "\r\n\r\n";
  Raw continued(gw->port());
  ASSERT_TRUE(continued.Send(head));
  EXPECT_EQ(continued.ReadAnswer(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(continued.Send(login));
  answer = continued.ReadAnswer();
  EXPECT_EQ(StatusOf(answer), 200) << answer;
}

TEST(HostLimits, BodyLimitSetting) {
  GatewayProcess gw(WebConfig({{"gateway_max_body_mb", "1"}}));
  auto fields = LoginFields("test_http");
  fields.emplace_back("pad", std::string(900 * 1024, 'A'));
  std::string fits = UrlEncoded(fields);
  EXPECT_EQ(Http(gw.Url(), &fits, kForm).status, 200);
  fields.back().second += std::string(200 * 1024, 'A');
  std::string tooLarge = UrlEncoded(fields);
  Reply r = Http(gw.Url(), &tooLarge, kForm);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "HTTP Error 413: the request body is larger than the gateway accepts (1 MB)");
}

// A body of separators and a head of millions of fields cost memory out of
// all proportion to their size; both are refused, and the gateway's peak
// memory stays within a few times the largest body sent.
TEST(HostLimits, SmallRequestsCannotBlowUpMemory) {
  GatewayProcess gw;
  std::string login = UrlEncoded(LoginFields("test_http"));
  ASSERT_EQ(Http(gw.Url(), &login, kForm).status, 200);
  const long before = PeakKb(gw.pid());
  ASSERT_GT(before, 0);

  // 16 MB of "a&a&a...": 8 million fields.
  std::string separators;
  separators.reserve(16 << 20);
  while (separators.size() < (16u << 20)) separators += "a&";
  Reply r = Http(gw.Url(), &separators, kForm);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "HTTP Error 400: the form has more than 1000 fields");

  // Two million header fields, sent until the gateway answers.
  Raw conn(gw.port());
  ASSERT_TRUE(conn.Send("POST /Dorvan.aspx HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  std::string lines;
  for (int i = 0; i < 10000; ++i) lines += "a: b\r\n";
  for (int sent = 0; sent < 2000000 && !conn.Readable(0); sent += 10000)
    if (!conn.Send(lines)) break;
  std::string answer = conn.ReadAnswer();
  EXPECT_EQ(StatusOf(answer), 431) << answer;
  EXPECT_EQ(BodyOf(answer), "HTTP Error 431: the request has more header fields than the gateway accepts");

  const long grown = PeakKb(gw.pid()) - before;
  EXPECT_LT(grown, 4 * 16 * 1024) << "peak memory grew by " << grown << " kB";
  EXPECT_EQ(Http(gw.Url(), &login, kForm).status, 200);
}

// Slow clients hold no worker: a head or a body that arrives a byte at a time
// is cut off at its deadline (set to 1 s here), and real clients are served
// meanwhile even with more slow connections than workers.
TEST(HostLimits, SlowClientsHoldNoWorker) {
  GatewayProcess gw(WebConfig({{"gateway_threads", "2"},
                               {"gateway_header_timeout_seconds", "1"},
                               {"gateway_body_timeout_seconds", "1"}}));
  const std::string head = "POST /DorvanCe.aspx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n";
  std::vector<std::unique_ptr<Raw>> slowHeads, slowBodies;
  for (int i = 0; i < 8; ++i) slowHeads.push_back(std::make_unique<Raw>(gw.port()));
  for (int i = 0; i < 2; ++i) {
    slowBodies.push_back(std::make_unique<Raw>(gw.port()));
    ASSERT_TRUE(slowBodies.back()->Send(head));
  }
  std::vector<std::string> answers(10);
  std::thread trickle([&] {
    // One byte every 100 ms on every slow connection, for at most 8 s, until
    // each has its answer.
    for (int step = 0; step < 80; ++step) {
      bool waiting = false;
      for (size_t i = 0; i < 10; ++i) {
        Raw& c = i < 8 ? *slowHeads[i] : *slowBodies[i - 8];
        if (!answers[i].empty()) continue;
        if (c.Readable(0)) {
          answers[i] = c.ReadAnswer(2000);
          continue;
        }
        waiting = true;
        c.Send(i < 8 ? std::string(1, head[static_cast<size_t>(step) % 30]) : std::string("a"));
      }
      if (!waiting) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string login = UrlEncoded(LoginFields("test_http"));
  Reply real = Http(gw.Url(), &login, kForm);
  trickle.join();
  EXPECT_EQ(real.status, 200);
  EXPECT_TRUE(StartsWith(real.body, "[dorvan version]"));
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(StatusOf(answers[i]), 408) << answers[i];
    EXPECT_EQ(BodyOf(answers[i]), i < 8 ? "HTTP Error 408: the request header did not arrive in time"
                                        : "HTTP Error 408: the request body did not arrive in time");
  }
}

// One client cannot take every connection: past its cap it is refused with
// 503, while another client is still served. Every loopback address is the
// same client; behind a trusted proxy, each forwarded client has its own cap.
TEST(HostLimits, ConnectionsPerClientAreCapped) {
  TempDir logs;
  GatewayProcess gw(WebConfig({{"gateway_max_connections_per_client", "4"}, {"gateway_trusted_proxies", "127.0.0.1"}}),
                    logs.path() / "gateway.log");
  std::vector<std::unique_ptr<Raw>> held;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.5"}) {
    held.push_back(std::make_unique<Raw>(gw.port(), from));
    ASSERT_TRUE(held.back()->connected());
  }
  const std::string login = UrlEncoded(LoginFields("test_http"));
  Raw extra(gw.port(), "127.0.0.4");
  extra.Send(Post(gw.port(), "/Dorvan.aspx", login));
  std::string refused = extra.ReadAnswer();
  EXPECT_EQ(StatusOf(refused), 503) << refused;
  EXPECT_EQ(BodyOf(refused), "HTTP Error 503: too many connections from this client");

  // Through the proxy: a client at its cap is refused, another served.
  const std::string forwardedMany = "X-Forwarded-For: 10.9.9.9, 198.51.100.9\r\n";
  std::vector<std::unique_ptr<Raw>> viaProxy;
  for (int i = 0; i < 4; ++i) {
    viaProxy.push_back(std::make_unique<Raw>(gw.port(), "127.0.0.1"));
    ASSERT_TRUE(viaProxy.back()->Send(Post(gw.port(), "/Dorvan.aspx", login, forwardedMany)));
    EXPECT_EQ(StatusOf(viaProxy.back()->ReadAnswer()), 200);
  }
  Raw overCap(gw.port(), "127.0.0.1");
  overCap.Send(Post(gw.port(), "/Dorvan.aspx", login, forwardedMany));
  refused = overCap.ReadAnswer();
  EXPECT_EQ(BodyOf(refused), "HTTP Error 503: too many connections from this client") << refused;
  Reply other = Http(gw.Url(), &login, kForm, {"X-Forwarded-For: 203.0.113.7"});
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(Http(gw.Url(), &login, kForm).status, 200);  // the proxy's own request
  // A held connection is a working one.
  ASSERT_TRUE(held[0]->Send(Post(gw.port(), "/Dorvan.aspx", login)));
  EXPECT_EQ(StatusOf(held[0]->ReadAnswer()), 200);
  // The log names the forwarded client, never what a client wrote before it.
  held.clear();
  viaProxy.clear();
  EXPECT_TRUE(gw.Stop());
  std::ifstream in(logs.path() / "gateway.log", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("\n203.0.113.7 POST /Dorvan.aspx 200"), std::string::npos) << log;
  EXPECT_NE(log.find("\n198.51.100.9 POST /Dorvan.aspx 200"), std::string::npos) << log;
  EXPECT_NE(log.find("\n127.0.0.2 POST /Dorvan.aspx 200"), std::string::npos) << log;
  EXPECT_NE(log.find("\n127.0.0.1 POST /Dorvan.aspx 200"), std::string::npos) << log;
  EXPECT_EQ(log.find("10.9.9.9"), std::string::npos) << log;
}

// Requests beyond the workers and the queue are answered 503 at once instead
// of waiting without end; the queued ones are served when a worker is free.
TEST(HostLimits, FullQueueAnswers503) {
  GatewayProcess gw(WebConfig({{"gateway_threads", "1"}, {"gateway_queue_length", "1"}}));
  MakeShop(gw.folder());
  auto slowFields = LoginFields("open_sql");
  slowFields.emplace_back(
      "sql", Enc("with recursive c(x) as (select 1 union all select x + 1 from c where x < 4000000) "
                 "select count(*) as n from c"));
  const std::string slow = UrlEncoded(slowFields);
  Reply slowReply;
  std::thread busy([&] { slowReply = Http(gw.EmbeddedUrl(), &slow, kForm); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const std::string login = UrlEncoded(LoginFields("test_http"));
  std::vector<std::unique_ptr<Raw>> more;
  for (int i = 0; i < 4; ++i) {
    more.push_back(std::make_unique<Raw>(gw.port()));
    ASSERT_TRUE(more.back()->Send(Post(gw.port(), "/Dorvan.aspx", login)));
  }
  int served = 0, busyAnswers = 0;
  for (auto& c : more) {
    std::string answer = c->ReadAnswer(60000);
    if (StatusOf(answer) == 200) ++served;
    if (StatusOf(answer) == 503) {
      ++busyAnswers;
      EXPECT_EQ(BodyOf(answer), "HTTP Error 503: the gateway is busy; try again later");
    }
  }
  busy.join();
  EXPECT_EQ(slowReply.status, 200);
  EXPECT_NE(slowReply.body.find("<td>4000000</table>"), std::string::npos) << slowReply.body.substr(0, 300);
  EXPECT_GE(busyAnswers, 1);
  EXPECT_EQ(served + busyAnswers, 4);
  EXPECT_EQ(Http(gw.Url(), &login, kForm).status, 200);
}

// Queries that never end hold more workers than the machine has processors:
// a small request still gets a worker of its own and its answer, and the
// queries stop when their clients leave.
TEST(HostLimits, EndlessQueriesLeaveWorkersForOthers) {
  GatewayProcess gw(WebConfig({{"gateway_threads", "16"}}));
  MakeShop(gw.folder());
  auto endless = LoginFields("open_sql");
  endless.emplace_back("sql", Enc("with recursive c(x) as (select 1 union all select x + 1 from c) "
                                  "select count(*) from c"));
  const std::string endlessBody = UrlEncoded(endless);
  std::vector<std::unique_ptr<Raw>> holders;
  const unsigned processors = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < processors + 2; ++i) {
    holders.push_back(std::make_unique<Raw>(gw.port()));
    ASSERT_TRUE(holders.back()->Send(Post(gw.port(), "/DorvanCe.aspx", endlessBody)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string login = UrlEncoded(LoginFields("test_http"));
  Reply small = Http(gw.Url(), &login, kForm);
  EXPECT_EQ(small.status, 200);
  EXPECT_TRUE(StartsWith(small.body, "[dorvan version]")) << small.body;
  for (auto& h : holders) EXPECT_FALSE(h->Readable(0)) << "an endless query ended";
  holders.clear();  // the clients leave: their queries stop
  EXPECT_EQ(Http(gw.Url(), &login, kForm).status, 200);
}

// The bodies held at once stay within gateway_memory_budget_mb (1 MB here,
// a body counted twice). A body that would pass it is not read while
// another holds the memory: it
// is answered 503 when no room comes within its body deadline (1 s here),
// and served once room comes; a small body that fits is served meanwhile; a
// body larger than the whole budget is served when it is alone.
TEST(HostLimits, MemoryBudgetBoundsTheBodiesHeldAtOnce) {
  auto fields = LoginFields("test_http");
  fields.emplace_back("pad", std::string(400 * 1024, 'A'));
  const std::string large = UrlEncoded(fields);
  const std::string login = UrlEncoded(LoginFields("test_http"));
  fields.back().second += std::string(300 * 1024, 'A');
  const std::string larger = UrlEncoded(fields);
  // Holds its share of the budget: let in (its "100 Continue" says so), it
  // sends a quarter of its body (the body's deadline grows with what
  // arrives, so it outlasts the others').
  struct Holder {
    std::unique_ptr<Raw> conn;
    std::string request;
    size_t sent = 0;
  };
  auto hold = [&](int port) {
    Holder h{std::make_unique<Raw>(port), Post(port, "/Dorvan.aspx", large, "Expect: 100-continue\r\n")};
    h.sent = h.request.find("\r\n\r\n") + 4;
    EXPECT_TRUE(h.conn->Send(h.request.substr(0, h.sent)));
    EXPECT_EQ(h.conn->ReadAnswer(), "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_TRUE(h.conn->Send(h.request.substr(h.sent, large.size() / 4)));
    h.sent += large.size() / 4;
    return h;
  };
  struct Case {
    const char* bodyTimeout;
    int waitingStatus;  // of a large body sent while the holder holds the memory
  };
  for (const Case& c : {Case{"1", 503}, Case{"30", 200}}) {
    SCOPED_TRACE(c.bodyTimeout);
    GatewayProcess gw(WebConfig({{"gateway_memory_budget_mb", "1"}, {"gateway_body_timeout_seconds", c.bodyTimeout}}));
    Holder held = hold(gw.port());
    Raw waiting(gw.port());
    ASSERT_TRUE(waiting.Send(Post(gw.port(), "/Dorvan.aspx", large)));
    EXPECT_EQ(Http(gw.Url(), &login, kForm).status, 200);
    if (c.waitingStatus == 503) {
      const std::string answer = waiting.ReadAnswer();
      EXPECT_EQ(StatusOf(answer), 503) << answer;
      EXPECT_EQ(BodyOf(answer), "HTTP Error 503: the gateway is busy; try again later");
    } else {
      EXPECT_FALSE(waiting.Readable(300));  // not while the holder holds the memory
    }
    ASSERT_TRUE(held.conn->Send(held.request.substr(held.sent)));
    EXPECT_EQ(StatusOf(held.conn->ReadAnswer()), 200);
    if (c.waitingStatus == 200) {
      const std::string answer = waiting.ReadAnswer();
      EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 200);
    }
    EXPECT_EQ(Http(gw.Url(), &larger, kForm).status, 200);
  }
}

// Only what has arrived of a body holds the budget (2 MB here): two bodies
// that announce 8 MB and come slowly leave room for everyone else. A user
// name of any length comes back cut.
TEST(HostLimits, AnnouncedBodiesHoldOnlyWhatArrived) {
  GatewayProcess gw(WebConfig({{"gateway_memory_budget_mb", "2"}, {"gateway_body_timeout_seconds", "2"}}));
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::make_unique<Raw>(gw.port()));
    // 64 KB arrived gives the body 4 s beyond its 2 s: it outlasts the request below.
    ASSERT_TRUE(slow.back()->Send(Post(gw.port(), "/Dorvan.aspx", std::string(8 << 20, 'a')).substr(0, 64 * 1024)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto fields = LoginFields("test_http");
  fields[0].second = Enc(std::string(100 * 1024, 'u'));
  const std::string longName = UrlEncoded(fields);
  Reply r = Http(gw.Url(), &longName, kForm);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(StartsWith(r.body, "error: Dorvan authentication failed.")) << r.body.substr(0, 100);  // no name echoed
  EXPECT_LT(r.body.size(), 1024u);
  for (auto& c : slow) EXPECT_FALSE(c->Readable(0));  // still being read
}

// Bodies that arrive together and each take part of the budget (1 MB here)
// never wait for each other: the first begun goes on, and all are served.
TEST(HostLimits, BodiesArrivingTogetherAreAllServed) {
  GatewayProcess gw(WebConfig({{"gateway_memory_budget_mb", "1"}, {"gateway_body_timeout_seconds", "5"}}));
  auto fields = LoginFields("test_http");
  fields.emplace_back("pad", std::string(700 * 1024, 'A'));
  const std::string request = Post(gw.port(), "/Dorvan.aspx", UrlEncoded(fields));
  const std::size_t first = request.find("\r\n\r\n") + 4;  // the heads first: two are let in at once
  std::vector<std::unique_ptr<Raw>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<Raw>(gw.port()));
    ASSERT_TRUE(clients.back()->Send(request.substr(0, first)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // each has begun
  std::vector<std::thread> senders;
  for (auto& c : clients) senders.emplace_back([&c, &request, first] { c->Send(request.substr(first)); });
  for (auto& t : senders) t.join();
  for (auto& c : clients) {
    const std::string answer = c->ReadAnswer();
    EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 200);
  }
}

// An answer counts against the budget until it has left: while answers that
// nobody reads hold it (64 MB here), no body is read, and the request is
// answered 503 once its time is up; when their clients go, requests are
// served again.
TEST(HostLimits, UnreadAnswersHoldTheBudget) {
  GatewayProcess gw(WebConfig({{"gateway_memory_budget_mb", "64"}, {"gateway_body_timeout_seconds", "1"}}));
  MakeShop(gw.folder());
  auto fields = LoginFields("open_sql");
  // A 15 MB answer, of which the socket's buffers take a few: one value may
  // hold an eighth of the budget, an answer being made half of it.
  fields.emplace_back("sql", Enc("select hex(zeroblob(1900000)) as a, hex(zeroblob(1900000)) as b, "
                                 "hex(zeroblob(1900000)) as c, hex(zeroblob(1900000)) as d"));
  const std::string large = UrlEncoded(fields);
  std::vector<std::unique_ptr<Raw>> unread;
  for (int i = 0; i < 5; ++i) {
    unread.push_back(std::make_unique<Raw>(gw.port()));
    ASSERT_TRUE(unread.back()->Send(Post(gw.port(), "/DorvanCe.aspx", large)));
    ASSERT_TRUE(unread.back()->Readable(20000));  // its answer has begun to leave
  }
  const std::string login = UrlEncoded(LoginFields("test_http"));
  Reply refused = Http(gw.Url(), &login, kForm);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "HTTP Error 503: the gateway is busy; try again later");
  unread.clear();
  Reply served;
  for (int i = 0; i < 50 && served.status != 200; ++i) served = Http(gw.Url(), &login, kForm);
  EXPECT_EQ(served.status, 200);
}

// Every loopback address is one client, capped at a quarter of the total by
// default: one local program holding many idle connections leaves room for
// the clients a proxy in front forwards. Past the total, a connection gets
// its 503 even when its request arrives after the refusal, and a flood of
// refusals writes one log line a second.
TEST(HostLimits, LocalClientsShareOnlyTheTotalCap) {
  {
    GatewayProcess gw(WebConfig({{"gateway_trusted_proxies", "127.0.0.1"}}));
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 260; ++i) idle.push_back(std::make_unique<Raw>(gw.port(), i % 2 ? "127.0.0.2" : "127.0.0.3"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string login = UrlEncoded(LoginFields("test_http"));
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(Http(gw.Url(), &login, kForm, {"X-Forwarded-For: 203.0.113." + std::to_string(i)}).status, 200);
  }
  TempDir logs;
  GatewayProcess gw(WebConfig({{"gateway_max_connections", "4"}, {"gateway_max_connections_per_client", "4"}}),
                    logs.path() / "gateway.log");
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<Raw>(gw.port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string login = UrlEncoded(LoginFields("test_http"));
  for (int i = 0; i < 100; ++i) {
    Raw extra(gw.port());
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 10 == 0 ? 20 : 0));  // the refusal may come first
    extra.Send(Post(gw.port(), "/Dorvan.aspx", login));
    const std::string answer = extra.ReadAnswer();
    ASSERT_EQ(BodyOf(answer), "HTTP Error 503: too many connections") << i << " " << answer;
  }
  idle.clear();
  Reply served;  // once the gateway has seen the idle ones go
  for (int i = 0; i < 50 && served.status != 200; ++i) served = Http(gw.Url(), &login, kForm);
  EXPECT_EQ(served.status, 200);
  EXPECT_TRUE(gw.Stop());
  std::ifstream in(logs.path() / "gateway.log", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t lines = 0, counted = 0;
  for (std::size_t at = log.find("503 0 0ms refused "); at != std::string::npos;
       at = log.find("503 0 0ms refused ", at + 1)) {
    ++lines;
    counted += std::stoul(log.substr(at + 18));
  }
  EXPECT_GE(counted, 100u) << log;
  EXPECT_LE(lines, 10u) << log;
}

// A client sends an endless query, then `trailing` more bytes while a worker
// holds it, and leaves; with one worker, the next request must be served
// instead of waiting behind a query that runs for nobody.
void ExpectLeavingClientStopsItsQuery(const std::vector<std::pair<std::string, std::string>>& settings,
                                      const std::string& trailing) {
  GatewayProcess gw(WebConfig(settings));
  MakeShop(gw.folder());
  auto endless = LoginFields("open_sql");
  endless.emplace_back("sql", Enc("with recursive c(x) as (select 1 union all select x + 1 from c) "
                                  "select count(*) from c"));
  {
    Raw leaving(gw.port());
    ASSERT_TRUE(leaving.Send(Post(gw.port(), "/DorvanCe.aspx", UrlEncoded(endless))));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(leaving.Send(trailing));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  auto seven = LoginFields("open_sql");
  seven.emplace_back("sql", Enc("select 7"));
  const std::string body = UrlEncoded(seven);
  Reply next = Http(gw.EmbeddedUrl(), &body, kForm);
  EXPECT_EQ(next.status, 200);
  EXPECT_NE(next.body.find("<td>7</table>"), std::string::npos) << next.body.substr(0, 300);
}

// One byte more after the request (a pipelined start, or junk).
TEST(HostLimits, AClientLeavingAfterATrailingByteStopsItsQuery) {
  ExpectLeavingClientStopsItsQuery({{"gateway_threads", "1"}}, "P");
}

// More after the request than the gateway reads ahead (20 KB of a next
// request): the bytes left unread in the socket must not hide that the
// client hung up. The connection's own time limits lie beyond the next
// request's wait, so only noticing the hang-up frees the worker in time.
TEST(HostLimits, AClientLeavingAfterManyTrailingBytesStopsItsQuery) {
  ExpectLeavingClientStopsItsQuery({{"gateway_threads", "1"},
                                    {"gateway_read_timeout_seconds", "120"},
                                    {"gateway_body_timeout_seconds", "120"}},
                                   std::string(20 * 1024, 'P'));
}

// What a client sends reaches the log with control bytes escaped: no
// terminal escape sequence and no forged line.
TEST(HostLog, ControlBytesAreEscaped) {
  TempDir logs;
  GatewayProcess gw({}, logs.path() / "gateway.log");
  MakeShop(gw.folder());
  const std::string base = "http://127.0.0.1:" + std::to_string(gw.port());
  std::string empty;
  struct Case {
    const char* path;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"/Dorvan%1B[2J.aspx", "/Dorvan\\x1B[2J.aspx"},
      {"/x%0D%0APOST%20/Dorvan.aspx%20200", "/x\\x0D\\x0APOST /Dorvan.aspx 200"},
      {"/%C2%9B31m", "/\\xC2\\x9B31m"},
      {"/%FF%5C", "/\\xFF\\x5C"},
      {"/caf%C3%A9", "/caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(Http(base + c.path, &empty, kForm).status, 404) << c.path;
  // A failure's reason names the database file the request gave.
  auto f = LoginFields("open_sql", "Data Source=missing\x1B[2J\x07.sqlite");
  f.emplace_back("sql", Enc("select 1"));
  std::string body = UrlEncoded(f);
  EXPECT_EQ(Http(gw.EmbeddedUrl(), &body, kForm).status, 500);
  EXPECT_TRUE(gw.Stop());

  std::ifstream in(logs.path() / "gateway.log", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& c : cases) EXPECT_NE(log.find(std::string(" ") + c.logged + " 404"), std::string::npos) << c.logged;
  EXPECT_NE(log.find("missing\\x1B[2J\\x07.sqlite"), std::string::npos) << log;
  for (size_t i = 0; i < log.size(); ++i) {
    const auto b = static_cast<unsigned char>(log[i]);
    EXPECT_FALSE((b < 0x20 && b != '\n') || b == 0x7F) << "control byte " << int(b) << " at " << i;
    if (b == 0xC2 && i + 1 < log.size()) {
      EXPECT_FALSE(static_cast<unsigned char>(log[i + 1]) <= 0x9F) << i;
    }
  }
  EXPECT_EQ(log.find("\nPOST /Dorvan.aspx 200"), std::string::npos);
}

}  // namespace
