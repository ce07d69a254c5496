// The nginx site of a gateway service, run by a real nginx with a
// self-signed certificate on 127.0.0.1: the workbench's requests, large ones
// included, reach the gateway through TLS. Skipped where nginx is missing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "deploy/deploy_files.h"
#include "install/service_test_support.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/scramble.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

// Looks in PATH first, then in /usr/sbin and /sbin, which may be missing from a user's PATH; gives
// an empty path when not found.
fs::path Program(const char* name) {
  const fs::path found = FindInPath(name);
  if (!found.empty()) return found;
  for (const char* folder : {"/usr/sbin", "/sbin"})
    if (fs::exists(fs::path(folder) / name)) return fs::path(folder) / name;
  return {};
}

// True once something accepts a TCP connection on the loopback port; used to wait for nginx.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // If socket failed, fd is -1 and connect fails, so this gives false.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Encodes a form field with the default scramble key.
std::string Enc(const std::string& s) { return EncryptX(s, kDefaultScrambleKey); }

}  // namespace

TEST(NginxSite, CarriesRequestsAndLargeBodiesOverTls) {
  const fs::path nginx = Program("nginx"), openssl = Program("openssl"), curl = Program("curl");
  if (nginx.empty() || openssl.empty() || curl.empty()) GTEST_SKIP() << "needs nginx, openssl and curl";
  TempDir dir;
  const int gatewayPort = FreePort();
  ASSERT_EQ(Install(dir / "gw", gatewayPort, "nginx-Secret-3").exitCode, 0);
  Service service(dir / "gw", dir / "service.log");
  ASSERT_TRUE(service.WaitUntilServing()) << ReadFileBytes(dir / "service.log");

  // A self-signed certificate valid for one day; -nodes leaves the key unencrypted so nginx starts
  // without a passphrase.
  ASSERT_EQ(RunProgram({openssl.string(), "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()},
                       std::chrono::minutes(2))
                .ExitCode,
            0);
  TSiteSettings settings;
  settings.ServerName = "127.0.0.1";
  settings.Port = gatewayPort;
  std::string site = NginxSite(settings);
  const int tlsPort = FreePort();
  // The generated site listens on 443 with certificates under /etc/ssl. These replacements point
  // it at a free loopback port and the test's own files, and drop the IPv6 listen.
  site = ReplaceAll(site, "listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(tlsPort) + " ssl;");
  site = ReplaceAll(site, "listen [::]:443 ssl;", "");
  site = ReplaceAll(site, "/etc/ssl/certs/127.0.0.1.pem", (dir / "cert.pem").string());
  site = ReplaceAll(site, "/etc/ssl/private/127.0.0.1.key", (dir / "key.pem").string());
  // Foreground, with no master process and every writable path inside the temp dir, so nginx runs
  // without root.
  const fs::path conf = dir.Write("nginx/nginx.conf",
                                  "daemon off;\nmaster_process off;\npid " + (dir / "nginx/nginx.pid").string() +
                                      ";\nerror_log " + (dir / "nginx/error.log").string() +
                                      ";\nevents {}\nhttp {\n  access_log off;\n  client_body_temp_path " +
                                      (dir / "nginx/body").string() + ";\n  proxy_temp_path " +
                                      (dir / "nginx/proxy").string() + ";\n" + site + "}\n");
  const pid_t pid = ::fork();
  // The child runs nginx; exit code 127 marks a failed exec.
  if (pid == 0) {
    ::execl(nginx.c_str(), "nginx", "-p", (dir / "nginx").c_str(), "-c", conf.c_str(), nullptr);
    ::_exit(127);
  }
  // Stops and reaps nginx even when an assertion returns early.
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{pid};
  while (!Accepts(tlsPort)) {
    int status = 0;
    // If nginx has exited, for example on a bad config, the wait ends with its error log instead
    // of looping forever.
    ASSERT_NE(::waitpid(pid, &status, WNOHANG), pid) << ReadFileBytes(dir / "nginx/error.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  const std::string url = "https://127.0.0.1:" + std::to_string(tlsPort) + "/dorvan/Dorvan.aspx";
  const std::string login = "username=" + Enc("dorvan_user1") + "&password=" + Enc("nginx-Secret-3") +
                            "&mode=" + Enc("test_http") + "&connection_method=1&connection_string=" + Enc("");
  // A plain request, and one of 20 MB, beyond nginx's default body limit.
  for (const size_t padding : {size_t{0}, size_t{20} << 20}) {
    // The second padding is 20 << 20 = 20,971,520 bytes.
    SCOPED_TRACE(padding);
    dir.Write("body", login + "&padding=" + std::string(padding, 'A'));
    // The body comes from a file through --data-binary, so it is sent unchanged; -k accepts the
    // self-signed certificate.
    const TProgramRun run = RunProgram({curl.string(), "-sk", "--data-binary", "@" + (dir / "body").string(), "-H",
                                        "Content-Type: application/x-www-form-urlencoded", url},
                                       std::chrono::minutes(2));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n") << ReadFileBytes(dir / "service.log");
  }
  EXPECT_EQ(service.Terminate(), 0);
}
