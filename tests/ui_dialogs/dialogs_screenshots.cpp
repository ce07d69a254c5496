// dialogs_screenshots FOLDER: saves PNGs of the connection dialogs, the project manager, the
// "New Project" dialog and the "Update database" window, drawn offscreen
// with sample values, so their look can be reviewed.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <cstdio>
#include <filesystem>

#include "projects/project_store.h"
#include "projects/project_ui.h"
#include "support/temp_dir.h"
#include "ui/dialogs/apply_updates_dialog.h"
#include "ui/dialogs/connection_frame.h"
#include "ui/dialogs/connection_string_builder_dialog.h"
#include "ui/dialogs/new_project_dialog.h"
#include "ui/dialogs/project_manager_dialog.h"
#include "ui/dialogs/server_configuration_dialog.h"
#include "util/notifier.h"
#include "util/text.h"

using namespace dorvan;

namespace {

// Drops every message and answers no or Cancel to every question, so no modal box blocks the
// drawing.
struct Quiet : INotifier, IProjectsUi {
  void ShowError(const std::string&) override {}
  void ShowInformation(const std::string&) override {}
  void ShowWarning(const std::string&) override {}
  bool AskQuestion(const std::string&) override { return false; }
  TAnswer AskYesNoCancel(const std::string&) override { return TAnswer::Cancel; }
};

QtMessageHandler defaultHandler = nullptr;
// Notices starting with this text are dropped. Everything else goes to the handler that was
// installed before, saved in defaultHandler.
void DropPlatformNotices(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith("This plugin does not support")) return;
  defaultHandler(type, context, message);
}

// Shows the widget and processes events so it is laid out before grabbing. On success the path is
// printed to stdout, on failure an error goes to stderr. The widget is hidden afterwards so each
// image is drawn alone.
bool Save(QWidget& w, const QString& folder, const char* name) {
  w.show();
  QApplication::processEvents();
  const QString path = QDir(folder).filePath(name);
  if (!w.grab().save(path)) {
    std::fprintf(stderr, "dialogs_screenshots: cannot write %s\n", path.toLocal8Bit().constData());
    return false;
  }
  std::printf("%s\n", path.toLocal8Bit().constData());
  w.hide();
  return true;
}

// The answers of a gateway that reports failures per statement.
struct ReportingSender : IChunkSender {
  void SendBatchUpdate(const std::string&) override {}
  std::string LastAnswerText() const override {
    return "executing line 3: Violation of PRIMARY KEY constraint 'PK_Customers'. Cannot insert duplicate key "
           "in object 'dbo.Customers'. executing line 5: sql_query failed: Invalid column name 'Phone'.";
  }
};

// One identity_insert line, then eight inserts with ids 101 to 108, then one update, each command
// after a "--new command" marker. Joined with CRLF, that is 1 + 16 + 2 = 19 lines.
std::string SampleScript() {
  std::vector<std::string> lines{"set identity_insert [Customers] on"};
  const char* names[] = {"Harbour Books", "North Wind Garden", "Atlas Hardware", "Blue Fern Cafe",
                         "Cedar & Stone",  "Morning Market",    "Old Mill Bakery", "Red Kite Cycles"};
  for (int i = 0; i < 8; ++i) {
    lines.push_back("--new command");
    lines.push_back("insert into [Customers] ( [CustomerId], [Name], [City] ) select " + std::to_string(101 + i) +
                    ", N'" + names[i] + "', N'Leeds'");
  }
  lines.push_back("--new command");
  lines.push_back("update [Customers] set [City]=N'York' where CustomerId=7");
  return Join(lines, "\r\n");
}

}  // namespace

// Exits with 2 when no folder is given and with 1 when any image could not be written.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dialogs_screenshots FOLDER\n");
    return 2;
  }
  // Set before QApplication exists, so the offscreen platform is used and no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  defaultHandler = qInstallMessageHandler(DropPlatformNotices);
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName("Dorvan");
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);

  test::TempDir settings;
  // The store lives in a temporary folder and is written only before the project manager is drawn.
  TProjectStore store(settings.path());
  TProject& shop = store.NewProject();
  shop.ProjectName = "Shop (demo)";
  shop.Type1ConnectionString = "Data Source=/home/ana/.local/share/dorvan/demo/shop.sqlite";
  TProject& ledger = store.NewProject();
  ledger.ProjectName = "Ledger";
  ledger.LocalWebServer = false;
  ledger.DorvanUrl = "http://db.example.com/dorvan/Dorvan.aspx";
  ledger.DorvanUserName = "ledger_app";
  Quiet quiet;
  TDialogEnv env;
  env.store = &store;
  env.notifier = &quiet;
  env.questions = &quiet;
  env.listServers = [] { return std::vector<std::string>{"db.example.com,1433", "reports"}; };
  bool ok = true;

  {
    TFormNewProject dialog(env);
    TConnectionFrameValues v = dialog.frame1()->Values();
    v.ConnectionString = "Data Source=/home/ana/data/orders.sqlite";
    dialog.frame1()->SetValues(v);
    // Save runs before the && so every image is attempted even after a failure.
    ok = Save(dialog, folder, "new_project_local.png") && ok;
  }
  {
    TFormNewProject dialog(env);
    TConnectionFrameValues v;
    v.ProjectName = "Sales reports";
    v.Tunnelling = true;
    v.Url = ledger.DorvanUrl;
    v.UserName = "ledger_app";
    v.ConnectionString = "Data Source=SQL01\\REPORTS;Initial Catalog=Sales;Integrated Security=SSPI";
    dialog.frame1()->SetValues(v);
    ok = Save(dialog, folder, "new_project_tunnelling.png") && ok;
  }
  {
    TConnectionStringBuilderDialog dialog(
        env, "Data Source=SQL01\\REPORTS;User Id=report_reader;Password=secret;Initial Catalog=Sales;App=Dorvan",
        nullptr, true);
    ok = Save(dialog, folder, "connection_string_builder.png") && ok;
    dialog.findChild<QTabWidget*>("pcConnection")->setCurrentIndex(1);
    ok = Save(dialog, folder, "connection_string_builder_advanced.png") && ok;
  }
  {
    TConnectionStringBuilderDialog dialog(env, "", nullptr, false);
    // Direct mode lists the two servers from env.listServers.
    dialog.LoadServers();
    ok = Save(dialog, folder, "connection_string_builder_direct.png") && ok;
  }
  {
    TFormServerConfiguration dialog(env, ledger.DorvanUrl, StorePassword("a long secret"), "ledger_app");
    // Fills the credentials text before drawing.
    dialog.GenerateDorvanConfig();
    ok = Save(dialog, folder, "server_configuration.png") && ok;
  }
  {
    ReportingSender sender;
    bool applied = false;
    TApplyUpdates logic(sender, &quiet, applied);
    TFormApplyUpdates dialog(&quiet, &quiet);
    TUpdateDialogSetup setup;
    setup.script = SampleScript();
    setup.serverName = "sql01\\reports";
    setup.databaseName = "Sales";
    setup.applicationUrl = ledger.DorvanUrl;
    // The script's 19 lines are formatted into the count shown in the window.
    setup.lineCount = FormatThousands(static_cast<long long>(SplitTextLines(setup.script).size()));
    dialog.Prepare(setup, logic);
    ok = Save(dialog, folder, "update_dialog.png") && ok;
    // Save hid the window, so it is shown again before applying. WaitForRun blocks until the run
    // ends so the errors are drawn.
    dialog.show();
    dialog.bApplyChangesClick();
    dialog.WaitForRun();
    ok = Save(dialog, folder, "update_dialog_errors.png") && ok;
  }
  {
    // The project manager reads the list from the projects file.
    const std::string url = ledger.DorvanUrl;  // the list grows below
    for (const char* name : {"Ledger archive", "Sales reports", "Stock (eu-west)"}) {
      TProject& p = store.NewProject();
      p.ProjectName = name;
      p.LocalWebServer = false;
      p.DorvanUrl = url;
      p.DorvanUserName = "ledger_app";
      // The first word of each name becomes its database: "Ledger", "Sales", "Stock".
      p.DefaultDatabase = std::string(name).substr(0, std::string(name).find(' '));
      p.Type1ConnectionString = "Data Source=SQL01\\REPORTS;Initial Catalog=" + p.DefaultDatabase;
    }
    // Writes all five projects, the two made earlier included, to the projects file.
    store.SaveProjects();
    TProjectManagerHost host;
    // The manager opens with this project selected.
    host.LastProject = "Sales reports";
    TFormProjectManager dialog(env, host);
    ok = Save(dialog, folder, "project_manager.png") && ok;
  }
  return ok ? 0 : 1;
}
