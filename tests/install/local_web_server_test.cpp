// The local web server against the real dorvan-gateway: started detached on
// 127.0.0.1 from a service folder whose name needs quoting in a shell, found
// again through its port file, started once however many ask at once,
// reached with the local account's own password, stopped, tested.
#include "install/local_web_server.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "gateway_client/gateway_session.h"
#include "install/install_paths.h"
#include "install/service_files.h"
#include "support/gateway_process.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

using namespace dorvan;
using dorvan::test::GatewayProcess;
using dorvan::test::RecordingNotifier;
using dorvan::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The messages of a start are shown only after its lock is released: each
// one checks that the lock can be taken at once.
struct LockCheckingNotifier : RecordingNotifier {
  fs::path lockFile;
  bool lockWasFree = true;
  void ShowError(const std::string& text) override {
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      lockWasFree = lockWasFree && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      ::close(fd);
    }
    RecordingNotifier::ShowError(text);
  }
};

class LocalWebServer : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = dir / "it's \"my\" settings $HOME";
    TLocalWebServerConfig config;
    config.ServiceFolder = ServiceFolderIn(settings);
    config.ResourcesFolder = fs::path(DORVAN_SOURCE_DIR) / "src" / "gateway_page" / "resources";
    config.GatewayProgram = GatewayProcess::BinaryPath();
    config.EmbeddedDataFolders = {dir.path()};
    config.PreferredPort = 0;  // the gateway takes a free port
    config.Notifier = &notifier;
    notifier.lockFile = config.ServiceFolder / kStartLockFileName;
    passwords = std::make_unique<TLocalPasswordFile>(settings);
    server = std::make_unique<TLocalWebServer>(config, *passwords);
    database = dir.Write("shop.sqlite", "").string();
  }
  void TearDown() override {
    if (server) server->StopLocalGateway();
  }
  // A request of a project on the local gateway.
  bool Query(TGatewaySession& session, TDataSet& rows) {
    session.MssqlLocalWebserver = true;
    session.LocalGateway = server.get();
    session.MssqlConnectionString = "Data Source=" + database;
    session.SettingsFolder = settings.string();
    session.SetNotifier(&notifier);
    return Shown([&] { session.OpenSql("select 1 as one", rows); });
  }
  // Runs a request; a failure is shown as the window shows it. False then.
  template <typename F>
  bool Shown(F&& request) {
    try {
      request();
      return true;
    } catch (const TGatewayError& e) {
      ShowGatewayError(&notifier, e);
      return false;
    }
  }

  TempDir dir;
  fs::path settings;
  std::string database;
  LockCheckingNotifier notifier;
  std::unique_ptr<TLocalPasswordFile> passwords;
  std::unique_ptr<TLocalWebServer> server;
};

}  // namespace

TEST_F(LocalWebServer, StartsOnceAnswersRequestsWithItsOwnPasswordAndStops) {
  ASSERT_FALSE(server->UpdateServiceFiles().empty());
  const std::string password = server->Account().Password;
  EXPECT_NE(password, "tulip9");
  EXPECT_EQ(server->Account().UserName, "dorvan_user1");

  // Several requests at once: one server, one port.
  std::vector<int> ports(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { ports[i] = server->StartLocalGateway(); });
  for (auto& t : threads) t.join();
  ASSERT_GT(ports[0], 0) << testing::PrintToString(notifier.messages);
  for (int p : ports) EXPECT_EQ(p, ports[0]);
  EXPECT_TRUE(GatewayAnswers(ports[0]));
  EXPECT_EQ(ReadPortFile(server->Config().ServiceFolder), ports[0]);

  TGatewaySession session;
  TDataSet rows;
  ASSERT_TRUE(Query(session, rows)) << testing::PrintToString(notifier.messages);
  EXPECT_EQ(rows.ValueText(0, rows.FindField("one")), "1");
  EXPECT_TRUE(StartsWith(session.MssqlApplicationUrl, "http://localhost:" + std::to_string(ports[0]) + "/DorvanCe.aspx"));
  // The shipped password does not open the local gateway.
  TGatewaySession shipped;
  shipped.SetNotifier(&notifier);
  shipped.MssqlApplicationUrl = "http://127.0.0.1:" + std::to_string(ports[0]) + "/Dorvan.aspx";
  shipped.DorvanUserName = "dorvan_user1";
  shipped.DorvanPassword = "tulip9";
  EXPECT_FALSE(Shown([&] { shipped.TestConnection(); }));

  // Nothing changed: the server keeps running, on the same port.
  EXPECT_TRUE(server->UpdateServiceFiles().empty());
  EXPECT_EQ(server->StartLocalGateway(), ports[0]);

  // The user's own password: written, and the server answers with it.
  server->SetPassword("chosen by me");
  EXPECT_EQ(server->Account().Password, "chosen by me");
  TGatewaySession again;
  TDataSet againRows;
  EXPECT_TRUE(Query(again, againRows)) << testing::PrintToString(notifier.messages);

  // "Test DorvanService" leaves the main connection as it is.
  TConnectionSettings main;
  main.MssqlApplicationUrl = "http://elsewhere/Dorvan.aspx";
  main.MssqlConnectionString = "Data Source=server;Initial Catalog=db";
  TLocalServerTest test = server->TestLocalGateway(main);
  EXPECT_TRUE(test.Succeeded) << testing::PrintToString(notifier.messages);
  EXPECT_TRUE(EndsWith(test.Url, "/Dorvan.aspx"));
  EXPECT_EQ(main.MssqlApplicationUrl, "http://elsewhere/Dorvan.aspx");

  const int port = server->StartLocalGateway();
  EXPECT_TRUE(server->StopLocalGateway());
  EXPECT_FALSE(GatewayAnswers(port));
  // The recorded server no longer answers: the next request starts a new one.
  TGatewaySession afterStop;
  TDataSet afterStopRows;
  EXPECT_TRUE(Query(afterStop, afterStopRows)) << testing::PrintToString(notifier.messages);
  // The one message of all this: the shipped password's refusal.
  EXPECT_EQ(notifier.errors, std::vector<std::string>{"error: Dorvan authentication failed."});
}

TEST_F(LocalWebServer, FailuresAreShownAfterTheLockIsReleased) {
  // No service folder yet, then no page file.
  EXPECT_EQ(server->StartLocalGateway(), 0);
  server->UpdateServiceFiles();
  fs::remove(server->Config().ServiceFolder / "Dorvan.aspx");
  EXPECT_EQ(server->StartLocalGateway(), 0);
  EXPECT_EQ(notifier.errors, (std::vector<std::string>(2, kMsgResourcesMissingLocal)));

  // A server program that never reports a port.
  server->UpdateServiceFiles();
  TLocalWebServerConfig config = server->Config();
  const fs::path silent = dir.Write("silent", "#!/bin/sh\nexit 0\n");
  fs::permissions(silent, fs::perms::owner_all);
  config.GatewayProgram = silent;
  config.StartTimeout = std::chrono::milliseconds(300);
  TLocalWebServer broken(config, *passwords);
  notifier.errors.clear();
  EXPECT_EQ(broken.StartLocalGateway(), 0);
  EXPECT_EQ(notifier.errors, std::vector<std::string>{kMsgStartTimeout});

  TGatewaySession session;
  session.LocalGateway = &broken;
  session.MssqlLocalWebserver = true;
  session.SetNotifier(&notifier);
  notifier.errors.clear();
  EXPECT_FALSE(Shown([&] { session.TestConnection(); }));
  EXPECT_EQ(notifier.errors, (std::vector<std::string>{kMsgStartTimeout, "Could not start local server (1)"}));
  EXPECT_TRUE(notifier.lockWasFree);
}
