// The connection frame, the builder, the server configuration dialog and the
// "New Project" dialog as real widgets against the real dorvan-gateway.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "install/install_paths.h"
#include "install/local_web_server.h"
#include "install/service_files.h"
#include "projects/project_store.h"
#include "support/gateway_process.h"
#include "support/temp_dir.h"
#include "support/silent_listener.h"
#include "ui/dialogs/connection_frame.h"
#include "ui/dialogs/connection_string_builder_dialog.h"
#include "ui/dialogs/new_project_dialog.h"
#include "ui/dialogs/server_configuration_dialog.h"
#include "ui_test_support.h"
#include "util/files.h"
#include "util/scramble.h"
#include "util/text.h"

using namespace dorvan;
using dorvan::test::GatewayProcess;
using dorvan::test::ProcessEventsUntil;
using dorvan::test::SafeRecorder;
using dorvan::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Looks up a descendant widget by object name and type. A missing one records a non-fatal failure
// that names it, and the pointer is returned anyway, so the test goes on.
template <class T>
T* Child(QWidget* parent, const char* name) {
  T* w = parent->findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// All tests in this suite share one gateway process, created in SetUpTestSuite and deleted in
// TearDownTestSuite. Each test gets a fresh settings folder, project store, recorder and dialog
// environment.
class ConnectionDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gateway_ = new GatewayProcess();
    // An empty ledger.sqlite in the gateway's folder is the database the tests expect the gateway
    // to list as "ledger". Database() gives its full path.
    gateway_->dir().Write("ledger.sqlite", "");
  }
  static void TearDownTestSuite() {
    delete gateway_;
    gateway_ = nullptr;
  }
  void SetUp() override {
    // The store and every other path in env live in the per-test settings folder, so nothing
    // carries over between tests.
    store = std::make_unique<TProjectStore>(settings.path());
    env.store = store.get();
    // The recorder serves as both notifier and question answerer. Messages land in its lists and
    // questions take the answers queued in ui.answers.
    env.notifier = &ui;
    env.questions = &ui;
    env.baseSettings.SettingsFolder = settings.path().string();
    env.resourcesFolder = fs::path(DORVAN_SOURCE_DIR) / "src" / "gateway_page" / "resources";
    env.deploymentFolder = settings / "Dorvan Server Config";
    // Folders the dialogs ask to show are only recorded, so tests can check which folder was
    // offered.
    env.showFolder = [this](const fs::path& f) { shownFolders.push_back(f); };
    // These two fixed entries are what the direct-mode builder shows as the machine's servers:
    // count 2, first one "db1.example,1433".
    env.listServers = [] { return std::vector<std::string>{"db1.example,1433", "accounts"}; };
  }
  static std::string Database() { return (gateway_->folder() / "ledger.sqlite").string(); }
  // A tunnelled project on the test gateway.
  TConnectionFrameValues Tunnelled(const std::string& password = GatewayProcess::kPassword) {
    TConnectionFrameValues v;
    v.ProjectName = "Ledger";
    v.Tunnelling = true;
    // The embedded URL of the shared gateway with its test user. The password parameter lets a
    // test send a wrong one.
    v.Url = gateway_->EmbeddedUrl();
    v.UserName = GatewayProcess::kUser;
    v.Password = password;
    v.ConnectionString = "Data Source=" + Database();
    return v;
  }
  // Clicks the test button and waits for its end; answers testFinished's value.
  static std::optional<bool> ClickTest(TFrameDorvanConnection& frame) {
    std::optional<bool> result;
    // Connected before the click so a finish that comes quickly is still caught. The lambda holds
    // result by reference, so it is only read within this call.
    QObject::connect(&frame, &TFrameDorvanConnection::testFinished, [&](bool ok) { result = ok; });
    Child<QPushButton>(&frame, "bTestConnection")->click();
    // Both conditions are waited for: the frame no longer testing and the signal received.
    ProcessEventsUntil([&] { return !frame.Testing() && result.has_value(); });
    return result;
  }

  static GatewayProcess* gateway_;
  TempDir settings;
  std::unique_ptr<TProjectStore> store;
  SafeRecorder ui;
  TDialogEnv env;
  std::vector<fs::path> shownFolders;
};

GatewayProcess* ConnectionDialogs::gateway_ = nullptr;

}  // namespace

// Against the real gateway: a good test, the database list, the connection string rewrite, a wrong
// password and a refused empty string.
TEST_F(ConnectionDialogs, FrameTestsListsDatabasesAndRewritesTheConnectionString) {
  TFrameDorvanConnection frame(env);
  frame.SetValues(Tunnelled());
  EXPECT_EQ(ClickTest(frame), true) << testing::PrintToString(ui.Errors());
  EXPECT_EQ(ui.infos, std::vector<std::string>{"Test connection succeeded."});
  EXPECT_TRUE(Child<QPushButton>(&frame, "bTestConnection")->isEnabled());

  auto* databases = Child<QComboBox>(&frame, "cboDatabases");
  // Opening the popup is what fills the database list here. After it the list holds exactly the
  // one database.
  databases->showPopup();
  databases->hidePopup();
  ASSERT_EQ(databases->count(), 1);
  EXPECT_EQ(databases->itemText(0), "ledger");
  // Choosing "ledger" appends ";Initial Catalog=ledger;" to the typed string.
  databases->setCurrentIndex(0);
  EXPECT_EQ(Child<QLineEdit>(&frame, "edConnectionString")->text().toStdString(),
            "Data Source=" + Database() + ";Initial Catalog=ledger;");

  // A wrong password: the gateway's message, no success.
  ui.Clear();
  frame.SetValues(Tunnelled("not it"));
  // A rejected login yields false, exactly one error and no success notice.
  EXPECT_EQ(ClickTest(frame), false);
  EXPECT_EQ(ui.Errors().size(), 1u);
  EXPECT_TRUE(ui.infos.empty());

  // A refused frame sends nothing and says why.
  ui.Clear();
  TConnectionFrameValues noString = Tunnelled();
  noString.ConnectionString = "";
  frame.SetValues(noString);
  // With an empty connection string TestConnection(true) returns false at once and explains itself
  // through an info message.
  EXPECT_FALSE(frame.TestConnection(true));
  EXPECT_EQ(ui.infos, std::vector<std::string>{"Please enter a connection string."});
}

TEST_F(ConnectionDialogs, FrameClosedWhileItsTestRunsStopsTheRequestWithoutItsEnd) {
  // A gateway that takes the connection and never answers.
  test::SilentListener listener;

  // The frame is on the heap so the test can destroy it while its request is still open.
  auto frame = std::make_unique<TFrameDorvanConnection>(env);
  TConnectionFrameValues v = Tunnelled();
  v.Url = listener.Url();
  frame->SetValues(v);
  bool ended = false;
  QObject::connect(frame.get(), &TFrameDorvanConnection::testFinished, [&](bool) { ended = true; });
  ASSERT_TRUE(frame->TestConnection(true)) << testing::PrintToString(ui.infos);
  // Confirms the request reached the listener before the frame is destroyed. Testing() is still
  // true because no answer ever comes.
  ASSERT_TRUE(listener.AcceptWithin60s());
  EXPECT_TRUE(frame->Testing());

  frame.reset();  // returns once the request stopped
  // Flushes any queued signal, so ended still false shows testFinished was never emitted. The
  // empty lists show no message was shown either.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ended);
  EXPECT_TRUE(ui.Errors().empty()) << testing::PrintToString(ui.Errors());
  EXPECT_TRUE(ui.infos.empty()) << testing::PrintToString(ui.infos);
}

TEST_F(ConnectionDialogs, FrameTunnellingAndAccounts) {
  // A saved remote project gives the frame's URL list its only entry, along with an account to
  // offer.
  TProject& other = store->NewProject();
  other.ProjectName = "Other";
  other.LocalWebServer = false;
  other.DorvanUrl = "http://books/Dorvan.aspx";
  other.DorvanUserName = "reader";
  other.DorvanPassword = StorePassword("pw");
  TFrameDorvanConnection frame(env);
  frame.show();
  auto* tunnelling = Child<QCheckBox>(&frame, "cbEnableTunnelling");
  auto* url = Child<QComboBox>(&frame, "cbDorvanApplicationUrl");
  auto* configure = Child<QPushButton>(&frame, "bServerConfiguration");
  // A fresh frame starts untunnelled: the URL box and configuration button are hidden, and the
  // local gateway label is shown.
  EXPECT_FALSE(tunnelling->isChecked());
  EXPECT_FALSE(url->isVisible());
  EXPECT_FALSE(configure->isVisible());
  EXPECT_TRUE(Child<QLabel>(&frame, "lblLocalGateway")->isVisible());
  tunnelling->setChecked(true);
  EXPECT_TRUE(url->isVisible() && url->isEnabled());
  EXPECT_TRUE(configure->isVisible());
  // With tunnelling on, the URL box and configure button appear while PanelAccount stays hidden.
  EXPECT_FALSE(Child<QWidget>(&frame, "PanelAccount")->isVisible());

  // Another project's URL brings its account; a new URL the default user.
  ASSERT_EQ(url->count(), 1);
  url->setCurrentIndex(0);
  EXPECT_EQ(frame.Values().UserName, "reader");
  EXPECT_EQ(frame.Values().Password, StorePassword("pw"));
  // A URL that matches no project falls back to the user dorvan_user1 with the stored form of an
  // empty password.
  url->setEditText("http://new/Dorvan.aspx");
  EXPECT_EQ(frame.Values().UserName, "dorvan_user1");
  EXPECT_EQ(frame.Values().Password, StorePassword(""));

  TProject project;
  // FillIntoProjectX copies the typed URL into the project and sets LocalWebServer to false, since
  // tunnelling is on.
  frame.FillIntoProjectX(project);
  EXPECT_EQ(project.DorvanUrl, "http://new/Dorvan.aspx");
  EXPECT_FALSE(project.LocalWebServer);
  TFrameDorvanConnection copy(env);
  copy.LoadFromProjectX(other);
  EXPECT_EQ(copy.Values().Url, "http://books/Dorvan.aspx");
  // LoadFromFrameX copies another frame's values, account included.
  frame.LoadFromFrameX(copy);
  EXPECT_EQ(frame.Values().UserName, "reader");

  // Outside edit mode, URL and project name are disabled.
  frame.SetEditMode(false);
  EXPECT_FALSE(url->isEnabled());
  EXPECT_FALSE(Child<QLineEdit>(&frame, "edProjectName")->isEnabled());
}

TEST_F(ConnectionDialogs, FrameOnTheLocalGatewayStartsIt) {
  TLocalWebServerConfig config;
  // A local gateway configured inside the settings folder, running the same gateway program. It
  // shares the suite gateway's data folder, so ledger.sqlite is there too.
  config.ServiceFolder = ServiceFolderIn(settings.path());
  config.ResourcesFolder = env.resourcesFolder;
  config.GatewayProgram = GatewayProcess::BinaryPath();
  config.EmbeddedDataFolders = {gateway_->folder()};
  config.PreferredPort = 0;  // a free port
  config.Notifier = &ui;
  TLocalPasswordFile passwords(settings.path());
  TLocalWebServer local(config, passwords);
  // Service files are written before the frame uses the gateway.
  local.UpdateServiceFiles();
  // An untunnelled frame goes through this local gateway. A successful test below means the frame
  // got it running.
  env.baseSettings.LocalGateway = &local;

  TFrameDorvanConnection frame(env);
  TConnectionFrameValues v = Tunnelled();
  v.Tunnelling = false;
  frame.SetValues(v);
  EXPECT_EQ(ClickTest(frame), true) << testing::PrintToString(ui.Errors());
  // Stopped explicitly so no gateway process outlives the test.
  local.StopLocalGateway();
}

TEST_F(ConnectionDialogs, BuilderComposesListsAndTests) {
  // One session serves all the builders. PreparePreviewConnection fills its settings from the
  // tunnelled values so the builders reach the test gateway.
  TGatewaySession session;
  session.SetNotifier(&ui);
  TConnectionFrameValues v = Tunnelled();
  PreparePreviewConnection(v, session.Settings());

  // In gateway mode (true) the server box shows the Data Source and no machine servers are listed.
  // "Provider=X" is a key the builder has no field for.
  TConnectionStringBuilderDialog gatewayMode(env, "Data Source=" + Database() + ";Provider=X", &session, true);
  EXPECT_TRUE(Child<QLabel>(&gatewayMode, "lblHttpTunnel")->isVisibleTo(&gatewayMode));
  auto* servers = Child<QComboBox>(&gatewayMode, "cboServers");
  EXPECT_EQ(servers->currentText().toStdString(), Database());
  gatewayMode.LoadServers();
  EXPECT_EQ(servers->count(), 0);  // a gateway lists no servers
  auto* databases = Child<QComboBox>(&gatewayMode, "cboDatabases");
  databases->showPopup();
  databases->hidePopup();
  ASSERT_EQ(databases->count(), 1);
  databases->setCurrentIndex(0);
  EXPECT_TRUE(gatewayMode.TestConnection()) << testing::PrintToString(ui.Errors());
  EXPECT_EQ(ui.infos, std::vector<std::string>{"Test connection succeeded."});
  // The user name and password boxes follow the login choice.
  auto* user = Child<QLineEdit>(&gatewayMode, "edUserName");
  EXPECT_FALSE(user->isEnabled());
  Child<QRadioButton>(&gatewayMode, "rbLoginInfo")->setChecked(true);
  EXPECT_TRUE(user->isEnabled());
  user->setText("a;b");
  Child<QLineEdit>(&gatewayMode, "edPassword")->setText("p\"w");
  // Values with ";" are quoted and inner quotes doubled: "a;b" and p"w become "p""w". Persist
  // Security Info=False follows the password and the catalog comes last.
  EXPECT_EQ(gatewayMode.GetConnectionString(true),
            "Data Source=" + Database() + ";Provider=X;User Id=\"a;b\";Password=\"p\"\"w\";"
            "Persist Security Info=False;Initial Catalog=ledger;");
  // The advanced list shows what the builder keeps as written.
  auto* advanced = Child<QTreeWidget>(&gatewayMode, "lvAdvanced");
  ASSERT_EQ(advanced->topLevelItemCount(), 1);
  // Provider is the only key without its own field, so it is the only row in the advanced list.
  EXPECT_EQ(advanced->topLevelItem(0)->text(0), "Provider");

  // Direct mode: the machine's data sources; OK only with a server and a database.
  ui.Clear();
  // Direct mode (false) with an empty string: the servers come from env.listServers.
  TConnectionStringBuilderDialog direct(env, "", &session, false);
  EXPECT_FALSE(Child<QLabel>(&direct, "lblHttpTunnel")->isVisibleTo(&direct));
  auto* directServers = Child<QComboBox>(&direct, "cboServers");
  directServers->showPopup();
  directServers->hidePopup();
  EXPECT_EQ(directServers->count(), 2);
  // Without a server the test stops with a warning and sends nothing.
  EXPECT_FALSE(direct.TestConnection());
  EXPECT_EQ(ui.warnings, std::vector<std::string>{"Please enter the server name."});
  directServers->setCurrentIndex(0);
  direct.accept();
  // accept() leaves the dialog open while no database is chosen, so its result stays Rejected.
  EXPECT_EQ(direct.result(), QDialog::Rejected);  // still open: no database
  EXPECT_FALSE(direct.TestConnection());
  EXPECT_EQ(ui.warnings.back(), "Please select a database.");
  Child<QComboBox>(&direct, "cboDatabases")->setEditText("sales");
  direct.accept();
  EXPECT_EQ(direct.result(), QDialog::Accepted);
  // With no login given, direct mode starts the string with Integrated Security=SSPI.
  EXPECT_EQ(direct.GetConnectionString(true), "Integrated Security=SSPI;Data Source=db1.example,1433;Initial Catalog=sales;");

  // Opened for a project whose string names no database: the project's
  // database is there, and the test runs with it.
  ui.Clear();
  // The last argument is the project's database, used when the string names none.
  TConnectionStringBuilderDialog forProject(env, "Data Source=" + Database(), &session, false, nullptr, "ledger");
  EXPECT_EQ(Child<QComboBox>(&forProject, "cboDatabases")->currentText(), "ledger");
  EXPECT_TRUE(forProject.TestConnection()) << testing::PrintToString(ui.Errors());
  TConnectionStringBuilderDialog named(env, "Data Source=" + Database() + ";Initial Catalog=other", &session, true,
                                       nullptr, "ledger");
  // A catalog in the string wins over the project's database.
  EXPECT_EQ(Child<QComboBox>(&named, "cboDatabases")->currentText(), "other");
}

TEST_F(ConnectionDialogs, ServerConfigurationTestsAndGeneratesFiles) {
  // Built with the gateway's plain URL, the stored form of its password and its user.
  TFormServerConfiguration dialog(env, gateway_->Url(), StorePassword(GatewayProcess::kPassword),
                                  GatewayProcess::kUser);
  EXPECT_TRUE(dialog.TestConnection()) << testing::PrintToString(ui.Errors());
  EXPECT_EQ(ui.infos, std::vector<std::string>{"Test connection succeeded."});

  // A typed password takes the stored form; the credentials text scrambles it.
  Child<QLineEdit>(&dialog, "edDorvanUsername")->setText("remote_admin");
  Child<QLineEdit>(&dialog, "edDorvanPassword")->setText("a long one");
  // Password() answers the stored form of whatever was typed.
  EXPECT_EQ(dialog.Password(), StorePassword("a long one"));
  Child<QPushButton>(&dialog, "bGenerateDorvanConfig")->click();
  // The credentials text is two bracketed sections, each followed by its value, with CRLF line
  // ends. The password is scrambled with the default key.
  const std::string expected = "[dorvan_username]\r\nremote_admin\r\n[dorvan_password]\r\n" +
                               EncryptX("a long one", kDefaultScrambleKey) + "\r\n";
  // Carriage returns and outer blanks are dropped on both sides, so only the lines and their order
  // are compared.
  EXPECT_EQ(Trim(ReplaceAll(Child<QPlainTextEdit>(&dialog, "edDorvanConfig")->toPlainText().toStdString(), "\r", "")),
            Trim(ReplaceAll(expected, "\r\n", "\n")));

  Child<QPushButton>(&dialog, "bGenerateResources")->click();
  // Resources go to env.deploymentFolder, which is shown exactly once. Dorvan.config there keeps
  // the exact CRLF text.
  ASSERT_EQ(shownFolders, std::vector<fs::path>{settings / "Dorvan Server Config"});
  EXPECT_EQ(ReadFileBytes(shownFolders[0] / "Dorvan.config"), expected);
  EXPECT_TRUE(fs::exists(shownFolders[0] / "web.config"));

  // The default account of a remote gateway has no password to give away.
  Child<QPushButton>(&dialog, "bSetDefaultAccount")->click();
  // The default account clears the password, so generating the credentials text then fails with
  // one error.
  EXPECT_EQ(dialog.UserName(), "dorvan_user1");
  ui.Clear();
  Child<QPushButton>(&dialog, "bGenerateDorvanConfig")->click();
  EXPECT_EQ(ui.errors, std::vector<std::string>{"Please supply a password to the transport."});
}

TEST_F(ConnectionDialogs, NewProjectIsCreatedSavedOrNot) {
  // Saved first so the duplicate case has a name on disk. "existing" differs only in case and is
  // still refused.
  store->NewProject().ProjectName = "Existing";
  store->SaveProjects();

  struct Case {
    const char* name;
    std::string projectName;
    std::string password;
    // Queued answers, one per question asked. The duplicate case gets none because no question is
    // reached.
    std::vector<TAnswer> answers;
    bool closed;
    bool created;
  } cases[] = {
      {"created without a test", "Books", GatewayProcess::kPassword, {TAnswer::No}, true, true},
      {"created after a good test", "Books tested", GatewayProcess::kPassword, {TAnswer::Yes}, true, true},
      {"a failed test keeps the dialog", "Books failing", "wrong", {TAnswer::Yes}, false, false},
      {"cancel at the question closes", "Books cancelled", GatewayProcess::kPassword, {TAnswer::Cancel}, true, false},
      {"another project's name is refused", "existing", GatewayProcess::kPassword, {}, false, false},
  };
  for (const auto& c : cases) {
    ui.Clear();
    ui.answers.assign(c.answers.begin(), c.answers.end());
    TFormNewProject dialog(env);
    EXPECT_EQ(dialog.frame1()->Values().ProjectName, "<new project>") << c.name;
    TConnectionFrameValues v = Tunnelled(c.password);
    v.ProjectName = c.projectName;
    dialog.frame1()->SetValues(v);
    dialog.show();
    Child<QPushButton>(&dialog, "bOK")->click();
    // Waits for any test started by OK before judging whether the dialog closed.
    ProcessEventsUntil([&] { return !dialog.frame1()->Testing(); });
    EXPECT_EQ(!dialog.isVisible(), c.closed) << c.name;
    EXPECT_EQ(dialog.Project().has_value(), c.created) << c.name;
    // What is on disk is what the list holds.
    TProjectStore fresh(settings.path());
    fresh.LoadProjects();
    // IndexOfProject finds "existing" through the saved "Existing", so for that case the lookup
    // succeeds without a new project.
    EXPECT_EQ(fresh.IndexOfProject(c.projectName) >= 0, c.created || c.projectName == "existing") << c.name;
    if (c.created) {
      const TProject& p = fresh.Projects()[fresh.IndexOfProject(c.projectName)];
      EXPECT_EQ(p.DorvanUrl, gateway_->EmbeddedUrl());
      EXPECT_EQ(p.DefaultDatabase, "");
      EXPECT_EQ(p.DorvanPassword, StorePassword(c.password));
      EXPECT_EQ(ui.questions, std::vector<std::string>{kAskTestBeforeCreating});
    }
  }
  // ui is cleared at the top of each pass, so this holds only the last case's messages: the
  // duplicate name refusal.
  EXPECT_EQ(ui.infos, std::vector<std::string>{"There is another project named existing"});
}
