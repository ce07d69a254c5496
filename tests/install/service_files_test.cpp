// The gateway files: the service folder brought up to date by content, the
// local web.config's data folders, credentials texts, the deployment folder,
// the local account's password, and where the program finds its parts.
#include "install/service_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "install/install_paths.h"
#include "install/local_account.h"
#include "install/odbc_sources.h"
#include "install/process.h"
#include "projects/project.h"
#include "support/error_of.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/scramble.h"
#include "util/text.h"

using namespace dorvan;
using dorvan::test::ErrorOf;
using dorvan::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Keeps only the permission, setuid, setgid and sticky bits; a failed stat is reported and gives
// 0, since st starts zeroed.
unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The shipped gateway files, used as the source for the copies below.
const fs::path kSourceResources = fs::path(DORVAN_SOURCE_DIR) / "src" / "gateway_page" / "resources";

class ServiceFolder : public ::testing::Test {
 protected:
  // Copies the shipped files into a test resources folder that the tests may change. README.md and
  // "Copy of web.config" are extra files that must not reach the service folder.
  void SetUp() override {
    fs::create_directories(dir / "res");
    for (const char* name : {"Dorvan.aspx", "DorvanCe.aspx", "web.config", "Dorvan.config", "README.md"}) {
      fs::copy_file(kSourceResources / name, dir / ("res/" + std::string(name)));
    }
    dir.Write("res/Copy of web.config", "old");
    setup.ResourcesFolder = dir / "res";
    setup.ServiceFolder = dir / "settings/DorvanService";
    setup.Account = {"dorvan_user1", "s3cret"};
    // The ampersand checks the XML escaping in web.config.
    setup.EmbeddedDataFolders = {"/home/someone", "/data/a&b"};
  }
  TempDir dir;
  TServiceSetup setup;
};

}  // namespace

TEST_F(ServiceFolder, UpdatedByContentPrivatelyAndOnlyWhenChanged) {
  // The first update creates the folder and writes four files; the result lists the names of the
  // files it changed.
  auto changed = UpdateServiceFiles(setup);
  EXPECT_EQ(std::set<std::string>(changed.begin(), changed.end()),
            (std::set<std::string>{"Dorvan.aspx", "DorvanCe.aspx", "Dorvan.config", "web.config"}));
  EXPECT_EQ(ModeOf(setup.ServiceFolder), 0700u);
  EXPECT_EQ(ModeOf(setup.ServiceFolder / "Dorvan.config"), 0600u);
  EXPECT_FALSE(fs::exists(setup.ServiceFolder / "README.md"));
  EXPECT_FALSE(fs::exists(setup.ServiceFolder / "Copy of web.config"));
  // The account's own password, not the shipped one.
  EXPECT_EQ(ReadFileBytes(setup.ServiceFolder / "Dorvan.config"),
            "[dorvan_username]\r\ndorvan_user1\r\n[dorvan_password]\r\n" + EncryptX("s3cret", kDefaultScrambleKey) + "\r\n");
  // The data folders are joined with ';' and & is written as &amp;.
  const std::string webConfig = ReadFileBytes(setup.ServiceFolder / "web.config");
  EXPECT_TRUE(Contains(webConfig, "<add key=\"embedded_data_folders\" value=\"/home/someone;/data/a&amp;b\"/>"))
      << webConfig;
  EXPECT_TRUE(Contains(webConfig, "<add key=\"odbc_driver\" value=\"FreeTDS\"/>"));

  // Nothing differs: nothing is written.
  EXPECT_TRUE(UpdateServiceFiles(setup).empty());

  // A page file changed without a change of size arrives, and so does a new password.
  std::string page = ReadFileBytes(setup.ResourcesFolder / "Dorvan.aspx");
  // Swaps the first byte for a different letter, so the size stays the same and only a comparison
  // by content notices the change.
  page[0] = page[0] == 'T' ? 'X' : 'T';
  WriteFileBytes(setup.ResourcesFolder / "Dorvan.aspx", page);
  setup.Account.Password = "other";
  // Only the changed page and the credentials file, which carries the new password, are rewritten.
  changed = UpdateServiceFiles(setup);
  EXPECT_EQ(std::set<std::string>(changed.begin(), changed.end()), (std::set<std::string>{"Dorvan.aspx", "Dorvan.config"}));
  EXPECT_EQ(ReadFileBytes(setup.ServiceFolder / "Dorvan.aspx"), page);
  // No temporary file stays behind.
  int files = 0;
  // Exactly the four service files; a temporary file left from a write would raise the count.
  for (const auto& e : fs::directory_iterator(setup.ServiceFolder)) files += e.is_regular_file();
  EXPECT_EQ(files, 4);

  // A folder that others could enter is narrowed.
  fs::permissions(setup.ServiceFolder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // Nothing has changed, yet the update still narrows the folder back to 0700.
  UpdateServiceFiles(setup);
  EXPECT_EQ(ModeOf(setup.ServiceFolder), 0700u);
}

TEST_F(ServiceFolder, Failures) {
  TServiceSetup noResources = setup;
  noResources.ResourcesFolder = dir / "missing";
  EXPECT_EQ(ErrorOf([&] { UpdateServiceFiles(noResources); }), kMsgResourcesMissing);

  TServiceSetup underAFile = setup;
  dir.Write("file", "x");
  underAFile.ServiceFolder = dir / "file" / "DorvanService";
  // A regular file in the path stops the folder from being created.
  EXPECT_EQ(ErrorOf([&] { UpdateServiceFiles(underAFile); }), kMsgCannotCreateFolder);

  UpdateServiceFiles(setup);
  fs::remove(setup.ServiceFolder / "web.config");
  // A directory named web.config cannot be replaced by the file, so the copy fails.
  fs::create_directory(setup.ServiceFolder / "web.config");  // cannot be replaced by a file
  EXPECT_EQ(ErrorOf([&] { UpdateServiceFiles(setup); }), kMsgCannotCopy);
}

TEST(WebConfig, DataFoldersGoIntoAppSettings) {
  const std::vector<fs::path> folders{"/home/u"};
  const std::string element = "<add key=\"embedded_data_folders\" value=\"/home/u\"/>";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"first in appSettings", "<configuration>\n  <appSettings>\n    <add key=\"a\" value=\"1\"/>\n  </appSettings>\n</configuration>",
       "<configuration>\n  <appSettings>\n    " + element + "\n    <add key=\"a\" value=\"1\"/>\n  </appSettings>\n</configuration>"},
      {"replaces the one it had",
       "<configuration>\n  <appSettings>\n    <add key=\"embedded_data_folders\" value=\"/x\"/>\n  </appSettings>\n</configuration>",
       "<configuration>\n  <appSettings>\n    " + element + "\n  </appSettings>\n</configuration>"},
      {"empty appSettings", "<configuration><appSettings/></configuration>",
       "<configuration><appSettings>\n    " + element + "\n  </appSettings></configuration>"},
      {"no appSettings", "<configuration></configuration>",
       "<configuration>\n  <appSettings>\n    " + element + "\n  </appSettings></configuration>"},
  };
  // The element goes first in appSettings, replaces an existing one, opens a self-closed
  // appSettings, or is added in a new appSettings when there is none.
  for (const auto& c : cases) EXPECT_EQ(WebConfigWithDataFolders(c.in, folders), c.out) << c.name;
}

TEST(Credentials, TextOfPlainAndStoredPasswords) {
  // The user name is trimmed, and a password given in stored form ends up written like the plain
  // one. An empty password and "ENC-" alone both get the same refusal.
  const std::string expected = "[dorvan_username]\r\nadmin\r\n[dorvan_password]\r\n" + EncryptX("pw", kDefaultScrambleKey) + "\r\n";
  EXPECT_EQ(CredentialsText(" admin ", "pw"), expected);
  EXPECT_EQ(CredentialsText("admin", StorePassword("pw")), expected);
  EXPECT_EQ(ErrorOf([] { CredentialsText("admin", ""); }), "Please supply a password to the transport.");
  EXPECT_EQ(ErrorOf([] { CredentialsText("admin", "ENC-"); }), "Please supply a password to the transport.");
}

TEST(DeploymentFolder, GatewayFilesWithTheAccountsCredentials) {
  TempDir dir;
  const fs::path out = dir / "Dorvan Server Config";
  GenerateDeploymentFolder(kSourceResources, out, "remote_user", StorePassword("long secret"));
  // web.config is copied unchanged and DorvanCe.aspx is left out; the credentials, given in stored
  // form, match the plain-text result.
  EXPECT_EQ(ReadFileBytes(out / "web.config"), ReadFileBytes(kSourceResources / "web.config"));
  EXPECT_TRUE(fs::exists(out / "Dorvan.aspx"));
  EXPECT_FALSE(fs::exists(out / "DorvanCe.aspx"));
  EXPECT_EQ(ReadFileBytes(out / "Dorvan.config"), CredentialsText("remote_user", "long secret"));
  // And how to run it as a service behind a web server.
  EXPECT_NE(ReadFileBytes(out / "dorvan-gateway@.service").find("ExecStart=/usr/bin/dorvan-gateway --service /%I"),
            std::string::npos);
  for (const char* kit : {"nginx-site.conf", "apache-site.conf", "README.md"}) EXPECT_TRUE(fs::exists(out / kit)) << kit;
  // Like the service folder, the deployment folder is owner-only.
  EXPECT_EQ(ModeOf(out), 0700u);
  EXPECT_EQ(ErrorOf([&] { GenerateDeploymentFolder(dir / "none", out, "u", "p"); }), kMsgResourcesMissing);
  EXPECT_EQ(fs::path(DeploymentFolder()).filename(), "Dorvan Server Config");
}

TEST(LocalAccount, RandomPasswordKeptPrivatelyAndReplaceable) {
  TempDir dir;
  TLocalPasswordFile store(dir / "settings");
  EXPECT_EQ(store.Load(), std::nullopt);
  // Programs starting together agree on one password.
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  // Four threads, each with its own store object, as separate programs would be; all must get the
  // same password.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = TLocalPasswordFile(dir / "settings").Ensure(); });
  for (auto& t : threads) t.join();
  const std::string first = seen[0];
  for (const auto& s : seen) EXPECT_EQ(s, first);
  // 20 characters, and different from a fresh NewRandomPassword, so it is not a fixed value.
  EXPECT_EQ(first.size(), 20u);
  EXPECT_NE(first, "tulip9");
  EXPECT_NE(first, NewRandomPassword());
  EXPECT_EQ(store.Ensure(), first);
  EXPECT_EQ(ModeOf(store.File()), 0600u);
  // The file holds the stored form, so the plain password never appears in it.
  EXPECT_FALSE(Contains(ReadFileBytes(store.File()), first));  // kept in the stored form

  store.Save("my own");
  EXPECT_EQ(store.Ensure(), "my own");
  // An empty password is refused with an exception.
  EXPECT_THROW(store.Save(""), std::runtime_error);
}

TEST(OdbcSources, ServersOfDataSources) {
  // Section names are trimmed, an empty "[]" is skipped, and key lines are ignored.
  EXPECT_EQ(IniSectionNames("[one]\n  [two words] \nServer=x\n[]\n"), (std::vector<std::string>{"one", "two words"}));
  struct Case {
    const char* entries;
    const char* server;
  } cases[] = {
      {"[dsn]\nDriver=FreeTDS\nServer = db.example\nPort=1433\n", "db.example,1433"},
      {"Driver=FreeTDS\nAddress=10.0.0.5\n", "10.0.0.5"},
      {"Driver=FreeTDS\nServername=accounts\n", "accounts"},
      {"Driver=SQLite3\nDatabase=/tmp/x.db\n", ""},
      {"# Server=commented\n", ""},
  };
  // Server with Port gives "host,port"; Address or Servername count as well; an entry with no
  // server key, or only a commented one, gives an empty result.
  for (const auto& c : cases) EXPECT_EQ(ServerOfDataSource(c.entries), c.server) << c.entries;
  // Whatever this machine has set up, the list is there (possibly empty).
  for (const auto& s : ListOdbcServers()) EXPECT_FALSE(s.empty());
}

TEST(Process, ArgumentVectorsAndOutput) {
  TempDir dir;
  // Blanks, quotes and shell characters stay inside their argument.
  TProgramRun run = RunProgram({"printf", "%s|", "a b", "\"q\"", "$(echo no)", "x;y"}, std::chrono::seconds(10));
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, "a b|\"q\"|$(echo no)|x;y|");
  EXPECT_EQ(RunProgram({"false"}, std::chrono::seconds(10)).ExitCode, 1);
  // A program that cannot be started gives -1, and a timeout sets TimedOut with -1 as well.
  EXPECT_EQ(RunProgram({"no-such-program-here"}, std::chrono::seconds(10)).ExitCode, -1);
  TProgramRun slow = RunProgram({"sleep", "10"}, std::chrono::milliseconds(200));
  EXPECT_TRUE(slow.TimedOut);
  EXPECT_EQ(slow.ExitCode, -1);

  // A missing program throws when started instead of failing unseen in the background.
  EXPECT_THROW(StartDetached({(dir / "missing").string()}, {}), std::runtime_error);
  // A detached program runs on its own and writes its errors to the log.
  const fs::path script = dir.Write("tell", "#!/bin/sh\necho \"$1\" > \"$2\"\necho complaint >&2\n");
  fs::permissions(script, fs::perms::owner_all);
  StartDetached({script.string(), "it's here", (dir / "out file").string()}, dir / "log");
  // Waits up to 5 s (100 × 50 ms) for the script's complaint to reach the log.
  for (int i = 0; i < 100 && Trim(dir.Read("log")).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(dir.Read("out file"), "it's here\n");
  EXPECT_EQ(dir.Read("log"), "complaint\n");
}

TEST(InstallPaths, BuildTreeThenBesideTheProgramThenPath) {
  const fs::path inBuild = fs::path(DORVAN_BINARY_DIR) / "apps" / "dorvan";
  // Run from the build tree, the resources resolve to the source folder.
  EXPECT_EQ(FindResourcesFolder(inBuild), kSourceResources);
  EXPECT_EQ(FindGatewayProgram(inBuild).filename(), "dorvan-gateway");
  EXPECT_TRUE(fs::exists(FindGatewayProgram(inBuild)));

  // An installation moved as a whole: bin/ beside share/dorvan/.
  TempDir dir;
  const fs::path gateway = dir.Write("prefix/bin/dorvan-gateway", "#!/bin/sh\n");
  fs::permissions(gateway, fs::perms::owner_all);
  fs::create_directories(dir / "prefix/share/dorvan/gateway");
  // In a moved installation, both are found relative to bin.
  EXPECT_EQ(FindResourcesFolder(dir / "prefix/bin"), dir / "prefix/share/dorvan/gateway");
  EXPECT_EQ(FindGatewayProgram(dir / "prefix/bin"), gateway);
  EXPECT_EQ(ServiceFolderIn("/s"), fs::path("/s/DorvanService"));
}
