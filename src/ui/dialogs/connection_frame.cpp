/*
 * Builds the connection frame's controls and keeps them consistent. The tunnelling box switches
 * between the URL box with its Configure button and the local-gateway label, a URL change proposes
 * an account, and the connection string and the database box follow each other. The updating_
 * counter keeps the program's own changes from triggering those handlers. Values and SetValues
 * move the controls to and from TConnectionFrameValues, which the dorvan:: functions check and
 * copy into projects and session settings. Database lists and the builder run on the
 * user-interface thread through session_, while TestConnection runs on a worker with its own
 * session and reports through testFinished.
 */
#include "ui/dialogs/connection_frame.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "projects/connection_string.h"
#include "projects/project_store.h"
#include "gateway_client/session_work.h"
#include "ui/dialogs/connection_string_builder_dialog.h"
#include "ui/dialogs/drop_down_combo.h"
#include "ui/dialogs/server_configuration_dialog.h"
#include "util/notifier.h"

namespace dorvan {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Counts the program's own changes of the boxes, so the change handlers
// tell them from the user's.
struct TUpdating {
  // A counter rather than a flag, so guards may nest and the handlers stay quiet until the
  // outermost one ends.
  explicit TUpdating(int& n) : n_(n) { ++n_; }
  ~TUpdating() { --n_; }
  TUpdating(const TUpdating&) = delete;
  TUpdating& operator=(const TUpdating&) = delete;
  int& n_;
};

}  // namespace

TFrameDorvanConnection::TFrameDorvanConnection(const TDialogEnv& env, QWidget* parent)
    : QWidget(parent), env_(env) {
  setObjectName("TFrameDorvanConnection");
  // The session starts from the environment's base settings; PreparePreviewConnection and the
  // builder later overwrite them from the frame's values.
  session_.Settings() = env_.baseSettings;
  session_.SetNotifier(env_.notifier);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);

  lProjectName_ = new QLabel("Project name");
  edProjectName_ = new QLineEdit;
  edProjectName_->setObjectName("edProjectName");
  lProjectName_->setBuddy(edProjectName_);
  grid->addWidget(lProjectName_, 0, 0);
  grid->addWidget(edProjectName_, 0, 1, 1, 2);

  cbEnableTunnelling_ = new QCheckBox("Enable Tunnelling");
  cbEnableTunnelling_->setObjectName("cbEnableTunnelling");
  cbEnableTunnelling_->setToolTip("Reach the gateway page of a web server at its URL; "
                                  "otherwise the local gateway on this computer serves the project");
  connect(cbEnableTunnelling_, &QCheckBox::toggled, this, [this] { ApplyTunnelling(); });
  grid->addWidget(cbEnableTunnelling_, 1, 1, 1, 2);

  lUrl_ = new QLabel("Connection Method / Tunnelling:");
  cbDorvanApplicationUrl_ = new TDropDownCombo;
  cbDorvanApplicationUrl_->setObjectName("cbDorvanApplicationUrl");
  cbDorvanApplicationUrl_->setEditable(true);
  cbDorvanApplicationUrl_->setInsertPolicy(QComboBox::NoInsert);
  cbDorvanApplicationUrl_->lineEdit()->setPlaceholderText(Q(std::string(kUrlPrompt)));
  cbDorvanApplicationUrl_->onDropDown = [this] {
    // Rebuilt on drop-down only while empty, for example when the store had no URLs when the frame
    // was built.
    if (cbDorvanApplicationUrl_->count() == 0) BuildTransportsList();
  };
  connect(cbDorvanApplicationUrl_, &QComboBox::currentTextChanged, this, [this](const QString& t) { UrlChanged(t); });
  lUrl_->setBuddy(cbDorvanApplicationUrl_);
  bServerConfiguration_ = new QPushButton("Configure...");
  bServerConfiguration_->setObjectName("bServerConfiguration");
  bServerConfiguration_->setToolTip("The gateway's URL and account, the files for a web server");
  connect(bServerConfiguration_, &QPushButton::clicked, this, [this] { OpenServerConfiguration(); });
  lblLocalGateway_ = new QLabel("The local gateway on this computer");
  lblLocalGateway_->setObjectName("lblLocalGateway");
  grid->addWidget(lUrl_, 2, 0);
  grid->addWidget(cbDorvanApplicationUrl_, 2, 1);
  // The local-gateway label shares the URL box's cell; ApplyTunnelling shows one of the two.
  grid->addWidget(lblLocalGateway_, 2, 1);
  grid->addWidget(bServerConfiguration_, 2, 2);

  lConnectionString_ = new QLabel("Connection String:");
  edConnectionString_ = new QLineEdit;
  edConnectionString_->setObjectName("edConnectionString");
  edConnectionString_->setMinimumWidth(340);
  edConnectionString_->setPlaceholderText("Data Source=server;Initial Catalog=database;Integrated Security=SSPI");
  connect(edConnectionString_, &QLineEdit::editingFinished, this, [this] { ShowDatabaseOfConnectionString(); });
  lConnectionString_->setBuddy(edConnectionString_);
  bBuildConnectionString_ = new QPushButton("Build...");
  bBuildConnectionString_->setObjectName("bBuildConnectionString");
  connect(bBuildConnectionString_, &QPushButton::clicked, this, [this] { BuildConnectionString(); });
  grid->addWidget(lConnectionString_, 3, 0);
  grid->addWidget(edConnectionString_, 3, 1);
  grid->addWidget(bBuildConnectionString_, 3, 2);

  lDatabase_ = new QLabel("Database name");
  cboDatabases_ = new TDropDownCombo;
  cboDatabases_->setObjectName("cboDatabases");
  cboDatabases_->setEditable(true);
  cboDatabases_->setInsertPolicy(QComboBox::NoInsert);
  cboDatabases_->onDropDown = [this] { LoadDatabases(); };
  connect(cboDatabases_, &QComboBox::currentTextChanged, this, [this](const QString& t) { DatabaseChanged(t); });
  lDatabase_->setBuddy(cboDatabases_);
  bTestConnection_ = new QPushButton("Test Connection");
  bTestConnection_->setObjectName("bTestConnection");
  connect(bTestConnection_, &QPushButton::clicked, this, [this] { TestConnection(true); });
  grid->addWidget(lDatabase_, 4, 0);
  grid->addWidget(cboDatabases_, 4, 1);
  grid->addWidget(bTestConnection_, 4, 2);

  // The account comes from another project of the URL, the defaults or the
  // server configuration dialog; it is never typed here.
  panelAccount_ = new QWidget;
  panelAccount_->setObjectName("PanelAccount");
  auto* account = new QHBoxLayout(panelAccount_);
  edDorvanUsername_ = new QLineEdit(Q(std::string(kDefaultGatewayUser)));
  edDorvanUsername_->setObjectName("edDorvanUsername");
  edDorvanUsername_->setReadOnly(true);
  edDorvanPassword_ = new QLineEdit;
  edDorvanPassword_->setObjectName("edDorvanPassword");
  edDorvanPassword_->setReadOnly(true);
  edDorvanPassword_->setEchoMode(QLineEdit::Password);
  account->addWidget(edDorvanUsername_);
  account->addWidget(edDorvanPassword_);
  // Hidden: the account fields are filled and read by Values, UrlChanged and the configuration
  // dialog without being shown.
  panelAccount_->setVisible(false);
  grid->addWidget(panelAccount_, 5, 0, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(6, 1);

  // As created: no URL, the transports list, the local gateway.
  BuildTransportsList();
  {
    // Cleared under the guard so the box starts empty without UrlChanged replacing the default
    // user name.
    TUpdating u(updating_);
    cbDorvanApplicationUrl_->setEditText({});
  }
  // Sets the first visibility, since no toggled signal has fired yet.
  ApplyTunnelling();
}

// A running test is stopped and waited for while the frame is still whole.
TFrameDorvanConnection::~TFrameDorvanConnection() {
  // Both steps run in the body, before the members and the child widgets that the test's end
  // handlers touch are destroyed.
  dispatcher_.KeepToOwnEvents();
  workers_.Close();
}

void TFrameDorvanConnection::ApplyTunnelling() {
  const bool tunnelling = cbEnableTunnelling_->isChecked();
  cbDorvanApplicationUrl_->setVisible(tunnelling);
  bServerConfiguration_->setVisible(tunnelling);
  lblLocalGateway_->setVisible(!tunnelling);
  // The URL box and Configure are usable only when tunnelling is on and the frame is in edit mode;
  // SetEditMode leaves these two to this rule.
  cbDorvanApplicationUrl_->setEnabled(tunnelling && editMode_);
  bServerConfiguration_->setEnabled(tunnelling && editMode_);
}

void TFrameDorvanConnection::SetEditMode(bool on) {
  editMode_ = on;
  // Test Connection is not in this list, so testing stays possible outside edit mode.
  for (QWidget* w : std::initializer_list<QWidget*>{edProjectName_, edDorvanUsername_, edDorvanPassword_,
                                                    edConnectionString_, bBuildConnectionString_, cbEnableTunnelling_,
                                                    cboDatabases_, lProjectName_, lUrl_, lConnectionString_,
                                                    lDatabase_}) {
    w->setEnabled(on);
  }
  ApplyTunnelling();
}

void TFrameDorvanConnection::BuildTransportsList() {
  TUpdating u(updating_);
  // The typed text is kept across clear(), and the guard keeps the intermediate texts from
  // proposing an account. Without a store the list stays empty.
  const QString text = cbDorvanApplicationUrl_->currentText();
  cbDorvanApplicationUrl_->clear();
  if (env_.store) {
    for (const auto& url : dorvan::BuildTransportsList(env_.store->Projects())) cbDorvanApplicationUrl_->addItem(Q(url));
  }
  cbDorvanApplicationUrl_->setEditText(text);
}

TConnectionFrameValues TFrameDorvanConnection::Values() {
  TConnectionFrameValues v;
  v.ProjectName = S(edProjectName_->text());
  v.Tunnelling = cbEnableTunnelling_->isChecked();
  v.Url = S(cbDorvanApplicationUrl_->currentText());
  v.UserName = S(edDorvanUsername_->text());
  // The result of StorePassword is written back into the box, so after any call the box holds the
  // stored form and the next call passes that form to StorePassword.
  v.Password = StorePassword(S(edDorvanPassword_->text()));
  v.ConnectionString = S(edConnectionString_->text());
  v.Database = S(cboDatabases_->currentText());
  v.EditedProjectId = editedProjectId_;
  edDorvanPassword_->setText(Q(v.Password));
  return v;
}

void TFrameDorvanConnection::SetValues(const TConnectionFrameValues& v) {
  // Under the guard, setting the URL does not propose an account over v's user and password, and
  // setting the database does not rewrite the connection string just set.
  TUpdating u(updating_);
  edProjectName_->setText(Q(v.ProjectName));
  cbEnableTunnelling_->setChecked(v.Tunnelling);
  cbDorvanApplicationUrl_->setEditText(Q(v.Url));
  edDorvanUsername_->setText(Q(v.UserName));
  edDorvanPassword_->setText(Q(v.Password));
  edConnectionString_->setText(Q(v.ConnectionString));
  // Long values show from their beginning.
  edConnectionString_->setCursorPosition(0);
  cbDorvanApplicationUrl_->lineEdit()->setCursorPosition(0);
  editedProjectId_ = v.EditedProjectId;
  // The stored database, also when the connection string names none.
  cboDatabases_->setEditText(Q(v.Database));
  cboDatabases_->lineEdit()->setCursorPosition(0);
  // Called even when setChecked changed nothing and so sent no toggled signal.
  ApplyTunnelling();
}

bool TFrameDorvanConnection::ValidateProject(bool validateName) {
  TConnectionFrameValues v = Values();
  try {
    // Without a store the answer is false with no message. Only EProjectRefused is caught; other
    // exceptions reach the caller.
    if (!env_.store) return false;
    dorvan::ValidateProject(v, *env_.store, validateName);
  } catch (const EProjectRefused& e) {
    if (env_.notifier) env_.notifier->ShowInformation(e.what());
    return false;
  }
  // An empty URL took the first of the list.
  TUpdating u(updating_);
  cbDorvanApplicationUrl_->setEditText(Q(v.Url));
  return true;
}

void TFrameDorvanConnection::PreparePreviewConnection() {
  TConnectionFrameValues v = Values();
  // Copies the values into the frame's session settings, which LoadDatabases and the builder then
  // use.
  dorvan::PreparePreviewConnection(v, session_.Settings());
}

void TFrameDorvanConnection::FillIntoProjectX(TProject& project) { dorvan::FillIntoProjectX(Values(), project); }

void TFrameDorvanConnection::LoadFromProjectX(const TProject& project) { SetValues(dorvan::LoadFromProjectX(project)); }

void TFrameDorvanConnection::LoadFromFrameX(TFrameDorvanConnection& other) {
  // Reading the other frame also rewrites its password box with the stored form. This frame keeps
  // its own edited project id rather than the other's.
  TConnectionFrameValues v = other.Values();
  v.EditedProjectId = editedProjectId_;
  SetValues(v);
}

void TFrameDorvanConnection::UrlChanged(const QString& text) {
  // Ignored while the program fills the boxes, so loading a project keeps its own account.
  if (updating_ || !env_.store) return;
  // The account of the first project with this URL, else the default user.
  const TGatewayAccount account = ProposedAccount(env_.store->Projects(), S(text));
  edDorvanUsername_->setText(Q(account.UserName));
  edDorvanPassword_->setText(Q(account.Password));
}

void TFrameDorvanConnection::ShowDatabaseOfConnectionString() {
  // A connection string without a database leaves the box as it is.
  const std::string catalog = GetInitialCatalog(S(edConnectionString_->text()));
  if (catalog.empty()) return;
  TUpdating u(updating_);
  cboDatabases_->setEditText(Q(catalog));
}

void TFrameDorvanConnection::DatabaseChanged(const QString& text) {
  if (updating_) return;
  TUpdating u(updating_);
  // Each user edit of the database box rewrites the connection string's database through
  // ConnectionStringWithDatabase; the guard marks that write as the program's.
  edConnectionString_->setText(Q(ConnectionStringWithDatabase(S(edConnectionString_->text()), S(text))));
}

void TFrameDorvanConnection::LoadDatabases() {
  // Runs on the user-interface thread with a busy cursor and the frame's session, unlike
  // TestConnection. The typed text is kept while the list is replaced.
  TConnectionFrameValues v = Values();
  std::vector<std::string> names;
  {
    TBusyCursor busy;
    names = ListDatabases(v, session_);
  }
  TUpdating u(updating_);
  const QString text = cboDatabases_->currentText();
  cboDatabases_->clear();
  for (const auto& n : names) cboDatabases_->addItem(Q(n));
  cboDatabases_->setEditText(text);
}

bool TFrameDorvanConnection::TestConnection(bool announce) {
  if (Testing() || !ValidateProject(false)) return false;
  // Read again after ValidateProject, because validation may have written a URL into the box.
  TConnectionFrameValues v = Values();
  dorvan::PreparePreviewConnection(v, session_.Settings());
  // The worker has a session of its own: the frame's stays with this thread.
  auto session = std::make_shared<TGatewaySession>(session_.Settings());
  session->SetNotifier(env_.notifier);
  // The button stays disabled and the window busy until TestEnded, which each of the three
  // handlers calls.
  bTestConnection_->setEnabled(false);
  window()->setCursor(Qt::BusyCursor);
  TWorkHandlers h;
  h.OnDone = [this, announce] { TestEnded(true, announce); };
  h.OnError = [this, announce](std::exception_ptr error) {
    // The error is rethrown to choose the message: a gateway error gets its own display, any other
    // std::exception shows its text.
    try {
      std::rethrow_exception(error);
    } catch (const TGatewayError& e) {
      ShowGatewayError(env_.notifier, e);
    } catch (const std::exception& e) {
      if (env_.notifier) env_.notifier->ShowError(e.what());
    }
    TestEnded(false, announce);
  };
  h.OnCancel = [this, announce] { TestEnded(false, announce); };
  test_ = StartSessionWork(
      workers_, "connection_test", session,
      [](TGatewaySession& s) {
        // The loaded list is discarded; the test succeeds when the call returns without throwing.
        TDataSet databases;
        s.LoadDatabases(databases);
      },
      std::move(h));
  return true;
}

void TFrameDorvanConnection::TestEnded(bool succeeded, bool announce) {
  bTestConnection_->setEnabled(true);
  window()->unsetCursor();
  if (succeeded && announce && env_.notifier) env_.notifier->ShowInformation("Test connection succeeded.");
  // Emitted for success, failure and cancel alike.
  emit testFinished(succeeded);
}

void TFrameDorvanConnection::WaitForTest() {
  // Before any test has started there is nothing to wait for.
  if (test_) workers_.Wait(*test_);
}

void TFrameDorvanConnection::BuildConnectionString() {
  TConnectionFrameValues v = Values();
  const bool tunnelling = v.Tunnelling;
  if (tunnelling) {
    TBusyCursor busy;
    // Tunnelling needs the gateway prepared first; if that fails the builder does not open.
    if (!PrepareBuilderGateway(v, session_)) return;
  } else {
    // Direct mode only copies the values into the session's settings.
    dorvan::PreparePreviewConnection(v, session_.Settings());
  }
  const std::string result =
      TConnectionStringBuilderDialog::Execute(env_, &session_, tunnelling, S(edConnectionString_->text()), this);
  // An empty result is the builder's cancel, and the string stays as it was.
  if (result.empty()) return;
  edConnectionString_->setText(Q(result));
  // setText does not send editingFinished, so the database box is updated here.
  ShowDatabaseOfConnectionString();
}

void TFrameDorvanConnection::OpenServerConfiguration() {
  // The dialog's arguments are the URL, the password, then the user name.
  TFormServerConfiguration dialog(env_, S(cbDorvanApplicationUrl_->currentText()), S(edDorvanPassword_->text()),
                                  S(edDorvanUsername_->text()), this);
  if (dialog.exec() != QDialog::Accepted) return;
  // Under the guard so UrlChanged does not replace the dialog's account with a proposed one.
  TUpdating u(updating_);
  cbDorvanApplicationUrl_->setEditText(Q(dialog.Url()));
  edDorvanUsername_->setText(Q(dialog.UserName()));
  edDorvanPassword_->setText(Q(dialog.Password()));
}

}  // namespace dorvan
