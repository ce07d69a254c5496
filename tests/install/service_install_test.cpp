// dorvan-gateway --install-service, --service and --uninstall-service, run as
// the real program on temporary folders, as the current user.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "deploy/deploy_files.h"
#include "deploy/gateway_config_text.h"
#include "deploy/sha256.h"
#include "install/process.h"
#include "install/service_test_support.h"
#include "install/test_ports.h"
#include "support/gateway_process.h"
#include "support/page_post.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/sections.h"
#include "util/text.h"

namespace fs = std::filesystem;
using namespace dorvan;
using namespace dorvan::test;

namespace {

// Builds the page address the gateway serves on a loopback port; every request in these tests goes
// to this one page.
std::string Url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/Dorvan.aspx"; }

}  // namespace

TEST(ServiceInstall, NewFolderModesPasswordRecordAndServing) {
  TempDir dir;
  const fs::path folder = dir / "srv" / "gateway";
  // FreePort releases its probe socket at once, so the port is unused when the installer writes it
  // into web.config.
  const int port = FreePort();
  // Install runs the real program with --user set to the current user and --server-name
  // db.example.net, which the site checks on the following lines expect.
  const CommandRun install = Install(folder, port);
  ASSERT_EQ(install.exitCode, 0) << install.out;

  // A generated password, printed once, and the enable line and the site.
  const std::string password = PrintedPassword(install.out);
  // No password is passed to Install here, so the 20-character password comes from the installer
  // and can be read only from its output.
  EXPECT_EQ(password.size(), 20u) << install.out;
  // The enable line names the unit instance by the escaped folder path; the unit checked in
  // DeploySites runs `--service /%I`, which turns that instance name back into the path.
  EXPECT_NE(install.out.find("systemctl enable --now dorvan-gateway@$(systemd-escape --path " + folder.string() + ")"),
            std::string::npos);
  EXPECT_NE(install.out.find("server_name db.example.net;"), std::string::npos);
  EXPECT_NE(install.out.find("proxy_pass http://127.0.0.1:" + std::to_string(port) + "/;"), std::string::npos);

  // The folder is 0750 and web.config 0640, while the credentials file alone is 0600;
  // ServiceRefusals shows --service refusing a credentials file at 0644.
  EXPECT_EQ(ModeOf(folder), 0750u);
  EXPECT_EQ(ModeOf(folder / "Dorvan.config"), 0600u);
  EXPECT_EQ(ModeOf(folder / "web.config"), 0640u);
  EXPECT_FALSE(fs::exists(folder / ".dorvan-gateway.lock"));
  // No leftover of the staging folder beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.parent_path()), fs::directory_iterator()), 1);

  // The record holds the hash of every file written.
  const auto record = SplitLinesTrimmed(ReadFileBytes(folder / ".dorvan-install"));
  // Each record line is a hex SHA-256, two spaces, then the file name; uninstall compares against
  // these hashes to tell changed files from unchanged ones.
  for (const char* name : {"Dorvan.aspx", "DorvanCe.aspx", "web.config", "Dorvan.config"}) {
    const std::string line = Sha256Hex(ReadFileBytes(folder / name)) + "  " + name;
    EXPECT_NE(std::find(record.begin(), record.end(), line), record.end()) << name;
  }
  const std::string webConfig = ReadFileBytes(folder / "web.config");
  EXPECT_NE(webConfig.find("<add key=\"gateway_bind\" value=\"127.0.0.1\"/>"), std::string::npos);
  EXPECT_NE(webConfig.find("<add key=\"gateway_port\" value=\"" + std::to_string(port) + "\"/>"), std::string::npos);
  EXPECT_NE(webConfig.find("<add key=\"backup_root\" value=\".\"/>"), std::string::npos);

  // Served on exactly that port, with the printed password; SIGTERM ends it.
  Service service(folder, dir / "service.log");
  ASSERT_TRUE(service.WaitUntilServing()) << ReadFileBytes(dir / "service.log");
  // The login uses the printed password; the reply carries only the version section.
  const PageReply reply = PostToPageAs(Url(port), "dorvan_user1", password, "test_http", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n");
  // The same request with a wrong password must not reach the version section.
  EXPECT_EQ(PostToPageAs(Url(port), "dorvan_user1", "tulip9", "test_http", "").body.find("[dorvan version]"),
            std::string::npos);

  // No removal while it serves.
  const CommandRun refused = Gateway({"--uninstall-service", folder.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.out.find("a gateway serves " + folder.string()), std::string::npos) << refused.out;
  EXPECT_TRUE(fs::exists(folder / "Dorvan.aspx"));

  // Terminate sends SIGTERM and waits, so the log is complete before its "serving" line is
  // searched for.
  EXPECT_EQ(service.Terminate(), 0);
  EXPECT_NE(ReadFileBytes(dir / "service.log").find("serving " + folder.string() + " on 127.0.0.1:" + std::to_string(port)),
            std::string::npos);
}

TEST(ServiceInstall, GivenPasswordAndKeptCredentialsAndEditedWebConfig) {
  TempDir dir;
  const fs::path folder = dir / "gw";
  const int port = FreePort();
  // The given password reaches the installer through DORVAN_PASSWORD, which Gateway sets in the
  // environment of the child process.
  ASSERT_EQ(Install(folder, port, "given-Secret-1").exitCode, 0);
  const std::string credentials = ReadFileBytes(folder / "Dorvan.config");
  EXPECT_NE(credentials.find("dorvan_user1"), std::string::npos);

  // A second set-up over the folder: the page file that changed is replaced,
  // the credentials stay (another DORVAN_PASSWORD is not used), an edited
  // web.config keeps its values and is named.
  WriteFileBytes(folder / "Dorvan.aspx", "stale");
  const std::string edited =
      WebConfigWithSetting(ReadFileBytes(folder / "web.config"), "gateway_threads", "3");
  WriteFileBytes(folder / "web.config", edited);
  // The second set-up asks for port+1, but the edited web.config is kept, so the service below
  // still serves on the first port.
  const CommandRun again = Install(folder, port + 1, "another-Secret-2");
  ASSERT_EQ(again.exitCode, 0) << again.out;
  EXPECT_NE(again.out.find("Kept as edited: web.config"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("Kept the folder's own credentials"), std::string::npos) << again.out;
  // No password line is printed because the credentials already in the folder are kept.
  EXPECT_EQ(PrintedPassword(again.out), "");
  EXPECT_EQ(ReadFileBytes(folder / "Dorvan.config"), credentials);
  EXPECT_EQ(ReadFileBytes(folder / "web.config"), edited);
  EXPECT_NE(ReadFileBytes(folder / "Dorvan.aspx"), "stale");

  Service service(folder, dir / "service.log");
  ASSERT_TRUE(service.WaitUntilServing()) << ReadFileBytes(dir / "service.log");
  // The first install's password still logs in, so DORVAN_PASSWORD was ignored the second time.
  EXPECT_EQ(PostToPageAs(Url(port), "dorvan_user1", "given-Secret-1", "test_http", "").body,
            "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n");
  EXPECT_EQ(service.Terminate(), 0);
}

TEST(ServiceInstall, ServiceRefusals) {
  // Each case installs a fresh folder, spoils one thing, and expects --service to exit 1 with the
  // given text in its log.
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, Listener& taken)> spoil;
    std::string message;
  } cases[] = {
      {"the shipped password",
       [](const fs::path& f, Listener&) {
         // The credentials file is rewritten with the shipped default password at mode 0600, so
         // only the password triggers the refusal.
         WriteFileBytes(f / "Dorvan.config", "[dorvan_username]\r\ndorvan_user1\r\n[dorvan_password]\r\nEB0BD0EFF8C1\r\n",
                        TFileWriteOptions{0600, false});
       },
       "holds the password every gateway folder is set up with"},
      {"credentials others may read", [](const fs::path& f, Listener&) { fs::permissions(f / "Dorvan.config", fs::perms(0644)); },
       "may be read by others (mode 0644)"},
      {"no credentials", [](const fs::path& f, Listener&) { fs::remove(f / "Dorvan.config"); }, "no credentials file"},
      {"a taken port",
       [](const fs::path& f, Listener& taken) {
         WriteFileBytes(f / "web.config",
                        WebConfigWithSetting(ReadFileBytes(f / "web.config"), "gateway_port", std::to_string(taken.port)));
       },
       "the port is taken"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The listener holds its port for the whole case, so the port named in the spoiled web.config
    // stays bound while the service starts.
    Listener taken;
    ASSERT_EQ(Install(dir / "gw", FreePort()).exitCode, 0);
    c.spoil(dir / "gw", taken);
    Service service(dir / "gw", dir / "service.log");
    // ExitCode waits until the service ends or writes its port file. If it serves instead, the
    // exit code stays at the running marker and the expectation of 1 fails; the destructor then
    // kills the process.
    EXPECT_EQ(service.ExitCode(), 1);
    const std::string log = ReadFileBytes(dir / "service.log");
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    // Only the port case also checks that the log names the address that could not be bound.
    if (std::string(c.name) == "a taken port") {
      EXPECT_NE(log.find("127.0.0.1:" + std::to_string(taken.port)), std::string::npos) << log;
    }
  }
}

TEST(ServiceInstall, InstallFailuresLeaveNoFolder) {
  TempDir dir;
  // A missing user exits with 1, like the other refusals.
  const CommandRun noUser = Gateway({"--install-service", (dir / "a").string(), "--user", "no-such-user-dorvan"});
  EXPECT_EQ(noUser.exitCode, 1);
  EXPECT_NE(noUser.out.find("no such user: no-such-user-dorvan"), std::string::npos) << noUser.out;
  // A port of 70000 exits with 2, as does --service with no folder, so argument errors are kept
  // apart from refusals.
  const CommandRun badPort = Gateway({"--install-service", (dir / "a").string(), "--port", "70000"});
  EXPECT_EQ(badPort.exitCode, 2);
  EXPECT_EQ(Gateway({"--service"}).exitCode, 2);
  // None of the three runs may have created "a" or anything else under the temporary folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ServiceInstall, UninstallKeepsChangedFilesAndData) {
  TempDir dir;
  const fs::path folder = dir / "gw";
  ASSERT_EQ(Install(folder, FreePort()).exitCode, 0);
  // The backup file is not in the record, so uninstall never touches it.
  WriteFileBytes(folder / "backup_001.bak", "volume");
  // Its hash no longer matches the record, so this file is reported and kept without --force.
  WriteFileBytes(folder / "Dorvan.aspx", "changed by hand");

  const CommandRun first = Gateway({"--uninstall-service", folder.string()});
  EXPECT_EQ(first.exitCode, 0) << first.out;
  EXPECT_NE(first.out.find("Kept, changed since the set-up (--force removes them): Dorvan.aspx"), std::string::npos)
      << first.out;
  // The unchanged files and the record itself are removed.
  for (const char* gone : {"DorvanCe.aspx", "web.config", "Dorvan.config", ".dorvan-install"})
    EXPECT_FALSE(fs::exists(folder / gone)) << gone;
  EXPECT_TRUE(fs::exists(folder / "Dorvan.aspx"));
  EXPECT_EQ(ReadFileBytes(folder / "backup_001.bak"), "volume");

  // Without a record nothing is touched.
  const CommandRun second = Gateway({"--uninstall-service", folder.string(), "--force"});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.out.find("no record of a set-up"), std::string::npos) << second.out;
  EXPECT_TRUE(fs::exists(folder / "Dorvan.aspx"));

  // --force takes the changed files of the set-up too, the folder when empty.
  const fs::path other = dir / "other";
  ASSERT_EQ(Install(other, FreePort()).exitCode, 0);
  // The changed web.config would be kept without --force. With --force it is removed, the folder
  // is then empty, and the folder goes too.
  WriteFileBytes(other / "web.config", "<configuration/>");
  const CommandRun forced = Gateway({"--uninstall-service", other.string(), "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.out;
  EXPECT_FALSE(fs::exists(other));
}

TEST(DeploySites, CarryWhatTheGatewayNeeds) {
  TSiteSettings site;
  site.ServerName = "db.example.net";
  // Port 9123 appears in both proxy targets and in the nginx Host header.
  site.Port = 9123;
  // The body limit is in MB. nginx gets "200m", while Apache gets bytes: 200 × 1048576 =
  // 209715200.
  site.MaxBodyMb = 200;
  const std::string nginx = NginxSite(site);
  for (const char* line : {"listen 443 ssl;", "server_name db.example.net;", "location /dorvan/ {",
                           "proxy_pass http://127.0.0.1:9123/;", "proxy_set_header Host 127.0.0.1:9123;",
                           "client_max_body_size 200m;", "proxy_read_timeout 3600s;", "proxy_buffering off;",
                           "proxy_request_buffering off;"})
    EXPECT_NE(nginx.find(line), std::string::npos) << line;
  EXPECT_EQ(nginx.find("listen 80"), std::string::npos);
  EXPECT_EQ(nginx.find('@'), std::string::npos);

  const std::string apache = ApacheSite(site);
  for (const char* line : {"<VirtualHost *:443>", "SSLEngine on", "ProxyPreserveHost Off",
                           "ProxyPass http://127.0.0.1:9123/ timeout=3600", "LimitRequestBody 209715200",
                           "<Location /dorvan/>"})
    EXPECT_NE(apache.find(line), std::string::npos) << line;
  EXPECT_EQ(apache.find('@'), std::string::npos);

  // The argument is the directory of the binary, so ExecStart becomes /usr/bin/dorvan-gateway.
  const std::string unit = ServiceUnit("/usr/bin");
  for (const char* line : {"ExecStart=/usr/bin/dorvan-gateway --service /%I", "User=dorvan-gateway",
                           "ProtectSystem=strict", "ReadWritePaths=/%I", "KillSignal=SIGTERM"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
}

TEST(DeploySites, Sha256KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first block.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}
