/*
 * Tests the project connection form: its validation, its mapping to and from stored projects, the
 * transports list and proposed gateway accounts, and the way a project is applied to connection
 * settings. Validation cases each start from Tunnelled(), change one field through a function
 * pointer and compare the message text ErrorOf returns. The GatewayConnection fixture starts one
 * gateway process for the whole suite, with an empty ledger.sqlite file in its folder, and gives
 * each test a fresh session, notifier and temp folders. Against that gateway it checks connection
 * tests, database lists, account tests and the loading of stored projects for the command line.
 */
#include "projects/connection_setup.h"

#include <gtest/gtest.h>

#include "projects/project_connection.h"
#include "projects/project_store.h"
#include "support/error_of.h"
#include "support/gateway_process.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"
#include "util/scramble.h"

using namespace dorvan;
using dorvan::test::ErrorOf;
using dorvan::test::GatewayProcess;
using dorvan::test::RecordingNotifier;
using dorvan::test::TempDir;

namespace {

// Values for a tunnelled project that pass validation; each case changes only the field it tests.
TConnectionFrameValues Tunnelled(const std::string& url = "http://h/Dorvan.aspx") {
  TConnectionFrameValues v;
  v.ProjectName = "New one";
  v.Tunnelling = true;
  v.Url = url;
  v.UserName = "dorvan_user1";
  v.Password = "secret";
  v.ConnectionString = "Data Source=s;Initial Catalog=d";
  return v;
}

}  // namespace

TEST(ConnectionFrame, Validation) {
  TempDir dir;
  TProjectStore store(dir.path());
  // One stored project named "Taken" with a URL, so the duplicate-name case and the empty-URL
  // fallback have something to match.
  store.NewProject().ProjectName = "Taken";
  store.Projects()[0].DorvanUrl = "http://first/Dorvan.aspx";
  const std::string takenId = store.Projects()[0].Id;
  // With validateName false the name checks are skipped; "(no error)" is the message expected for
  // cases that pass.
  struct Case {
    const char* name;
    void (*edit)(TConnectionFrameValues&);
    bool validateName;
    std::string message;
  } cases[] = {
      {"valid", [](TConnectionFrameValues&) {}, true, "(no error)"},
      {"https", [](TConnectionFrameValues& v) { v.Url = " HTTPS://h/Dorvan.aspx"; }, true, "(no error)"},
      {"empty name", [](TConnectionFrameValues& v) { v.ProjectName = " "; }, true, "Please enter a project name"},
      {"new project name", [](TConnectionFrameValues& v) { v.ProjectName = "<new project>"; }, true,
       "Please enter a project name"},
      {"name not checked", [](TConnectionFrameValues& v) { v.ProjectName = ""; }, false, "(no error)"},
      {"another project's name", [](TConnectionFrameValues& v) { v.ProjectName = " TAKEN "; }, true,
       "There is another project named TAKEN"},
      {"header-like name", [](TConnectionFrameValues& v) { v.ProjectName = "[x"; }, true,
       "The project name \"[x\" cannot be used: a name may not begin with \"[\", be \"projects\" or hold line breaks"},
      {"blank url", [](TConnectionFrameValues& v) { v.Url = "  "; }, true, "Please enter the url to the dorvan service"},
      {"other scheme", [](TConnectionFrameValues& v) { v.Url = "ftp://h"; }, true, "Project url should start with http://"},
      {"no user", [](TConnectionFrameValues& v) { v.UserName = ""; }, true, "Please supply a username to the transport."},
      {"no password", [](TConnectionFrameValues& v) { v.Password = "ENC-"; }, true,
       "Please supply a password to the transport."},
      {"local gateway needs no account",
       [](TConnectionFrameValues& v) {
         // Without tunnelling the URL scheme, user and password are not checked, so this frame
         // passes.
         v.Tunnelling = false;
         v.Url = "ftp://x";
         v.UserName = v.Password = "";
       },
       true, "(no error)"},
      {"no connection string", [](TConnectionFrameValues& v) { v.ConnectionString = " "; }, true,
       "Please enter a connection string."},
      {"line break", [](TConnectionFrameValues& v) { v.ConnectionString = "Data Source=s\n[x]"; }, true,
       "The project New one cannot be saved: a value holds a line break"},
  };
  // Each case starts from fresh Tunnelled() values, so no change carries over into the next case.
  for (const auto& c : cases) {
    TConnectionFrameValues v = Tunnelled();
    c.edit(v);
    EXPECT_EQ(ErrorOf([&] { ValidateProject(v, store, c.validateName); }), c.message) << c.name;
  }
  // Editing the project itself: its own name is no other project's.
  TConnectionFrameValues own = LoadFromProjectX(store.Projects()[0]);
  // The name differs from "Taken" only in case, but because EditedProjectId is this project's own
  // id, it does not count as another project's name.
  own.ProjectName = "taken";
  own.Tunnelling = false;
  own.ConnectionString = "x=1";
  EXPECT_EQ(own.EditedProjectId, takenId);
  EXPECT_NO_THROW(ValidateProject(own, store, true));
  // An empty URL takes the first of the transports list; the password turns into its stored form.
  TConnectionFrameValues empty = Tunnelled("");
  // ValidateProject also changes the values: the empty URL takes the first transport and the plain
  // password is replaced by its stored form.
  ValidateProject(empty, store, false);
  EXPECT_EQ(empty.Url, "http://first/Dorvan.aspx");
  EXPECT_EQ(empty.Password, StorePassword("secret"));
}

TEST(ConnectionFrame, AccountsTransportsAndProjects) {
  std::vector<TProject> projects(4);
  for (auto& p : projects) p.ProjectName = "p";
  projects[0].DorvanUrl = "http://a/Dorvan.aspx";
  projects[0].DorvanUserName = "ua";
  projects[0].DorvanPassword = "ENC-00";
  projects[1].DorvanUrl = " HTTP://A/Dorvan.aspx ";
  projects[2].DorvanUrl = "";
  projects[3].DorvanUrl = "https://b/Dorvan.aspx";
  EXPECT_EQ(BuildTransportsList(projects), (std::vector<std::string>{"http://a/Dorvan.aspx", "https://b/Dorvan.aspx"}));
  // For a known URL the proposed account is that project's user and stored password, unchanged.
  const TGatewayAccount known = ProposedAccount(projects, "http://a/Dorvan.aspx");
  EXPECT_EQ(known.UserName, "ua");
  EXPECT_EQ(known.Password, "ENC-00");
  // A new remote URL gets the default user name, never the local gateway's password.
  const TGatewayAccount fresh = ProposedAccount(projects, "http://new/Dorvan.aspx");
  EXPECT_EQ(fresh.UserName, "dorvan_user1");
  EXPECT_EQ(fresh.Password, "");

  TConnectionFrameValues v = Tunnelled();
  v.ConnectionString = "Provider=X;Data Source=s;Initial Catalog=Shop";
  TProject p;
  p.Id = "{keep}";
  p.ConnectionType = "2";
  // FillIntoProjectX maps tunnelling to LocalWebServer false, takes the catalog of the connection
  // string as DefaultDatabase and stores the password encoded, while Id and ConnectionType stay as
  // they were.
  FillIntoProjectX(v, p);
  EXPECT_FALSE(p.LocalWebServer);
  EXPECT_EQ(p.DefaultDatabase, "Shop");
  EXPECT_EQ(p.DorvanPassword, StorePassword("secret"));
  EXPECT_EQ(p.Id, "{keep}");
  EXPECT_EQ(p.ConnectionType, "2");
  // LoadFromProjectX reverses the mapping; the password stays in stored form, so it is decoded to
  // compare.
  const TConnectionFrameValues back = LoadFromProjectX(p);
  EXPECT_TRUE(back.Tunnelling);
  EXPECT_EQ(back.Database, "Shop");
  EXPECT_EQ(DecodeStoredPassword(back.Password), "secret");
  // Choosing another database keeps the entries the builder does not know.
  EXPECT_EQ(ConnectionStringWithDatabase(v.ConnectionString, "New;Db"),
            "Provider=X;Data Source=s;Initial Catalog=\"New;Db\";");
}

TEST(ProjectDataset, ApplyProjectConnection) {
  TProject p;
  p.LocalWebServer = false;
  p.DorvanUrl = "https://h/Dorvan.aspx";
  p.DorvanUserName = "u";
  p.DorvanPassword = StorePassword("pw");
  p.DefaultDatabase = "db";
  p.Type1ConnectionString = "Data Source=s";
  TConnectionSettings s;
  s.SettingsFolder = "/keep";
  s.ScrambleKey = 7;
  // The project's fields are copied with the stored password decoded; SettingsFolder and
  // ScrambleKey in the settings are left alone.
  ApplyProjectConnection(p, s);
  EXPECT_EQ(s.MssqlApplicationUrl, "https://h/Dorvan.aspx");
  EXPECT_FALSE(s.MssqlLocalWebserver);
  EXPECT_EQ(s.DorvanPassword, "pw");
  EXPECT_EQ(s.MssqlDatabaseName, "db");
  EXPECT_EQ(s.MssqlConnectionString, "Data Source=s");
  EXPECT_EQ(s.SettingsFolder, "/keep");
  EXPECT_EQ(s.ScrambleKey, 7);
  // A project on the local web server gets the URL "<auto>" instead of its DorvanUrl.
  p.LocalWebServer = true;
  ApplyProjectConnection(p, s);
  EXPECT_EQ(s.MssqlApplicationUrl, "<auto>");
  EXPECT_TRUE(s.MssqlLocalWebserver);
  // ProjectConnection copies the settings with the folder replaced, and an empty path keeps the
  // existing folder.
  const TConnectionSettings project = ProjectConnection(s, "/projects/x");
  EXPECT_EQ(project.SettingsFolder, "/projects/x");
  EXPECT_EQ(project.DorvanPassword, "pw");
  EXPECT_EQ(project.ScrambleKey, 7);
  EXPECT_EQ(ProjectConnection(s, {}).SettingsFolder, "/keep");
}

// Tests, database lists and stored projects against the real gateway with
// SQLite database files in its folder.
class GatewayConnection : public ::testing::Test {
 protected:
  // One gateway for the whole suite, reached through the static gateway_; the empty ledger.sqlite
  // gives the database list exactly one entry, "ledger".
  static void SetUpTestSuite() {
    gateway_ = new GatewayProcess();
    gateway_->dir().Write("ledger.sqlite", "");
  }
  static void TearDownTestSuite() {
    delete gateway_;
    gateway_ = nullptr;
  }
  // Each test's session reports to that test's notifier and keeps its settings in the client temp
  // folder.
  void SetUp() override {
    session.SetNotifier(&notifier);
    session.SettingsFolder = (client.path()).string();
  }
  static std::string Database() { return (gateway_->folder() / "ledger.sqlite").string(); }
  // Frame with the suite's user and, by default, the right plain password; any other password
  // makes the login fail.
  static TConnectionFrameValues Frame(const std::string& password = GatewayProcess::kPassword) {
    TConnectionFrameValues v;
    v.ProjectName = "Ledger";
    v.Tunnelling = true;
    v.Url = gateway_->Url();
    v.UserName = GatewayProcess::kUser;
    v.Password = password;
    v.ConnectionString = "Data Source=" + Database();
    return v;
  }

  // Set only between SetUpTestSuite and TearDownTestSuite.
  static GatewayProcess* gateway_;
  // settings holds the projects file for store tests; client is the session's settings folder.
  TempDir settings, client;
  RecordingNotifier notifier;
  TGatewaySession session;
};

GatewayProcess* GatewayConnection::gateway_ = nullptr;

TEST_F(GatewayConnection, TestConnectionAndDatabaseList) {
  TProjectStore store(settings.path());
  TConnectionFrameValues v = Frame();
  // Besides succeeding, TestConnection leaves the password in stored form, as validation does.
  EXPECT_TRUE(TestConnection(v, store, session)) << testing::PrintToString(notifier.messages);
  EXPECT_EQ(v.Password, StorePassword(GatewayProcess::kPassword));
  EXPECT_EQ(ListDatabases(v, session), std::vector<std::string>{"ledger"});

  TConnectionStringBuilder builder(v.ConnectionString);
  EXPECT_EQ(BuilderDatabaseNames(builder, session), std::vector<std::string>{"ledger"});
  EXPECT_TRUE(TestBuilderConnection(builder, session));
  EXPECT_TRUE(PrepareBuilderGateway(v, session));
  // errors.front() is streamed only when the expectation fails, that is when the list is not
  // empty.
  EXPECT_TRUE(notifier.errors.empty()) << notifier.errors.front();

  TConnectionFrameValues wrong = Frame("not the password");
  // A wrong password fails and leaves at least one error in the notifier.
  EXPECT_FALSE(TestConnection(wrong, store, session));
  EXPECT_FALSE(notifier.errors.empty());
  // A refused frame sends nothing.
  notifier.errors.clear();
  TConnectionFrameValues noUrl = Frame();
  noUrl.Url = " ";
  // A blank URL is refused with EProjectRefused before any request is sent, so no error is
  // recorded.
  EXPECT_THROW(TestConnection(noUrl, store, session), EProjectRefused);
  EXPECT_TRUE(notifier.errors.empty());
}

TEST_F(GatewayConnection, ServerConfigurationTest) {
  // The account test accepts the password both in stored form and as plain text.
  EXPECT_TRUE(TestGatewayAccount(gateway_->Url(), GatewayProcess::kUser, StorePassword(GatewayProcess::kPassword), session));
  EXPECT_TRUE(TestGatewayAccount(gateway_->Url(), GatewayProcess::kUser, GatewayProcess::kPassword, session));
  EXPECT_FALSE(TestGatewayAccount(gateway_->Url(), GatewayProcess::kUser, "wrong", session));
}

TEST_F(GatewayConnection, LocalGatewayProject) {
  // Local gateway stub whose StartLocalGateway returns the running gateway's port, so a frame
  // without tunnelling, URL or user still reaches the suite's gateway.
  struct LocalGateway : ILocalGateway {
    int StartLocalGateway() override { return gateway_->port(); }
    TLocalGatewayAccount Account() const override { return {}; }
  } local;
  session.LocalGateway = &local;
  TProjectStore store(settings.path());
  TConnectionFrameValues v = Frame("");
  v.Tunnelling = false;
  v.Url = "";
  v.UserName = "";
  EXPECT_TRUE(TestConnection(v, store, session)) << testing::PrintToString(notifier.messages);
}

TEST_F(GatewayConnection, StoredProjectDrivesUnattendedRequests) {
  TProjectStore store(settings.path());
  TProject& p = store.NewProject();
  FillIntoProjectX(Frame(), p);
  p.ProjectName = "Ledger Books";
  store.NewProject().ProjectName = "Other";
  store.SaveProjects();
  const std::string file = settings.Read(kProjectsFileName);
  // The saved projects file must not contain the plain password.
  EXPECT_EQ(file.find(GatewayProcess::kPassword), std::string::npos);

  // The name is matched ignoring case and surrounding blanks; the settings folder becomes the
  // projects folder followed by the project id.
  const TConnectionSettings s = LoadProjectSettingsForCli(settings.path(), " ledger books ");
  EXPECT_EQ(s.MssqlApplicationUrl, gateway_->Url());
  EXPECT_EQ(s.DorvanPassword, GatewayProcess::kPassword);
  EXPECT_EQ(s.SettingsFolder, (settings.path() / kProjectsFolderName / store.Projects()[0].Id).string());
  // A session built straight from the loaded settings reaches the gateway and lists "ledger".
  TGatewaySession stored(s);
  EXPECT_EQ(stored.DatabaseNames(), std::vector<std::string>{"ledger"});

  EXPECT_EQ(ErrorOf([&] { LoadProjectSettingsForCli(settings.path(), "Missing"); }), "Project not found: Missing");
  // The projects file is only read, even when it would need repairs.
  settings.Write(kProjectsFileName, "[projects]\r\nNo id\r\n\r\n[No id]\r\napp_url=h\r\n");
  EXPECT_EQ(LoadProjectSettingsForCli(settings.path(), "no id").MssqlApplicationUrl, "http://h");
  EXPECT_EQ(settings.Read(kProjectsFileName), "[projects]\r\nNo id\r\n\r\n[No id]\r\napp_url=h\r\n");
}
