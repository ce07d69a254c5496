/*
 * Splits a connection string into a TConnectionStringBuilder and shows its parts: the server, the
 * login choice, the user and password, the database, and a read-only list of the remaining
 * entries. Builder() reads the controls back over a copy of the parsed builder, and
 * GetConnectionString, TestConnection, database listing and accept all work from that copy. In
 * gateway mode the server list is not read locally, the checks before a test are skipped and an
 * Http Tunnel label shows. Execute runs the dialog modally and answers the new string, or an empty
 * one on cancel.
 */
#include "ui/dialogs/connection_string_builder_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gateway_client/gateway_session.h"
#include "install/odbc_sources.h"
#include "projects/connection_setup.h"
#include "ui/dialogs/drop_down_combo.h"
#include "util/notifier.h"
#include "util/text.h"

namespace dorvan {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

TConnectionStringBuilderDialog::TConnectionStringBuilderDialog(const TDialogEnv& env,
                                                               const std::string& connectionString,
                                                               TGatewaySession* session, bool gatewayMode,
                                                               QWidget* parent, const std::string& database)
    : QDialog(parent), env_(env), session_(session), gatewayMode_(gatewayMode), builder_(connectionString) {
  // The caller's database is used only when the parsed string names none, or only blanks; a
  // database in the string wins.
  if (Trim(builder_.DatabaseName).empty()) builder_.DatabaseName = database;
  setObjectName("TConnectionStringBuilder");
  setWindowTitle("SQL Server connection...");

  auto* tabs = new QTabWidget(this);
  tabs->setObjectName("pcConnection");

  // ---- Connection properties
  auto* page = new QWidget;
  page->setObjectName("tsConnectionProperties");
  auto* grid = new QGridLayout(page);
  auto* lServer = new QLabel("SQL Server Server and Instance:");
  cboServers_ = new TDropDownCombo;
  cboServers_->setObjectName("cboServers");
  cboServers_->setEditable(true);
  cboServers_->setMinimumWidth(280);
  cboServers_->onDropDown = [this] {
    // Servers are listed on the first drop-down while the list is empty, or on Refresh.
    if (cboServers_->count() == 0) LoadServers();
  };
  lServer->setBuddy(cboServers_);
  bRefresh_ = new QPushButton("Refresh");
  bRefresh_->setObjectName("bRefresh");
  connect(bRefresh_, &QPushButton::clicked, this, [this] { LoadServers(); });
  grid->addWidget(lServer, 0, 0, 1, 2);
  grid->addWidget(cboServers_, 1, 0);
  grid->addWidget(bRefresh_, 1, 1);

  auto* login = new QGroupBox("Login info");
  login->setObjectName("gbLoginInfo");
  auto* loginGrid = new QGridLayout(login);
  rbIntegratedSecurity_ = new QRadioButton("Use Windows integrated security");
  rbIntegratedSecurity_->setObjectName("rbIntegratedSecurity");
  rbLoginInfo_ = new QRadioButton("Use a specific user name and password");
  rbLoginInfo_->setObjectName("rbLoginInfo");
  lUserName_ = new QLabel("User name:");
  edUserName_ = new QLineEdit;
  edUserName_->setObjectName("edUserName");
  lUserName_->setBuddy(edUserName_);
  lPassword_ = new QLabel("Password:");
  edPassword_ = new QLineEdit;
  edPassword_->setObjectName("edPassword");
  edPassword_->setEchoMode(QLineEdit::Password);
  lPassword_->setBuddy(edPassword_);
  cbAllowSavingPassword_ = new QCheckBox("Allow saving password");
  cbAllowSavingPassword_->setObjectName("cbAllowSavingPassword");
  loginGrid->addWidget(rbIntegratedSecurity_, 0, 0, 1, 3);
  loginGrid->addWidget(rbLoginInfo_, 1, 0, 1, 3);
  loginGrid->setColumnMinimumWidth(0, 16);
  loginGrid->addWidget(lUserName_, 2, 1);
  loginGrid->addWidget(edUserName_, 2, 2);
  loginGrid->addWidget(lPassword_, 3, 1);
  loginGrid->addWidget(edPassword_, 3, 2);
  loginGrid->addWidget(cbAllowSavingPassword_, 4, 2);
  loginGrid->setColumnStretch(2, 1);
  // One handler suffices: the two buttons share a group box and exclude each other, so switching
  // either way toggles this one.
  connect(rbIntegratedSecurity_, &QRadioButton::toggled, this, [this] { ApplyLoginChoice(); });
  grid->addWidget(login, 2, 0, 1, 2);

  auto* lDatabase = new QLabel("Database name");
  cboDatabases_ = new TDropDownCombo;
  cboDatabases_->setObjectName("cboDatabases");
  cboDatabases_->setEditable(true);
  cboDatabases_->onDropDown = [this] { LoadDatabases(); };
  lDatabase->setBuddy(cboDatabases_);
  grid->addWidget(lDatabase, 3, 0, 1, 2);
  grid->addWidget(cboDatabases_, 4, 0, 1, 2);
  grid->setRowStretch(5, 1);
  grid->setColumnStretch(0, 1);
  tabs->addTab(page, "Connection properties");

  // ---- Advanced: the entries the builder keeps as they are
  auto* advanced = new QWidget;
  advanced->setObjectName("tsAdvanced");
  auto* advancedLayout = new QVBoxLayout(advanced);
  lvAdvanced_ = new QTreeWidget;
  lvAdvanced_->setObjectName("lvAdvanced");
  lvAdvanced_->setHeaderLabels({"Name", "Value"});
  lvAdvanced_->setRootIsDecorated(false);
  // Display only: the entries are not edited here, and Builder() carries them along because it
  // starts from a copy of builder_.
  lvAdvanced_->setSelectionMode(QAbstractItemView::NoSelection);
  lvAdvanced_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  for (const auto& [name, value] : builder_.Advanced()) {
    lvAdvanced_->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(name), Q(value)}));
  }
  advancedLayout->addWidget(lvAdvanced_);
  tabs->addTab(advanced, "Advanced");

  // ---- Bottom
  auto* tunnel = new QLabel("Http Tunnel");
  tunnel->setObjectName("lblHttpTunnel");
  tunnel->setStyleSheet("color: navy; font-weight: bold;");
  // The label marks that calls go through the gateway.
  tunnel->setVisible(gatewayMode_);
  btnTestConnection_ = new QPushButton("Test connection");
  btnTestConnection_->setObjectName("btnTestConnection");
  connect(btnTestConnection_, &QPushButton::clicked, this, [this] { TestConnection(); });
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("btnOk");
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  cancel->setObjectName("btnCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(btnTestConnection_);
  bottom->addWidget(tunnel);
  bottom->addStretch(1);
  bottom->addWidget(buttons);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addLayout(bottom);

  // The string taken apart into the controls.
  cboServers_->setEditText(Q(builder_.ServerName));
  (builder_.IntegratedSecurity ? rbIntegratedSecurity_ : rbLoginInfo_)->setChecked(true);
  edUserName_->setText(Q(builder_.UserName));
  edPassword_->setText(Q(builder_.Password));
  cbAllowSavingPassword_->setChecked(builder_.AllowSavingPassword);
  cboDatabases_->setEditText(Q(builder_.DatabaseName));
  // Sets the fields' state directly, since checking rbLoginInfo_ sends no toggled signal from
  // rbIntegratedSecurity_, which was already unchecked.
  ApplyLoginChoice();
  resize(sizeHint().width(), sizeHint().height());
}

void TConnectionStringBuilderDialog::ApplyLoginChoice() {
  const bool login = rbLoginInfo_->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{lUserName_, edUserName_, lPassword_, edPassword_,
                                                    cbAllowSavingPassword_}) {
    w->setEnabled(login);
  }
}

TConnectionStringBuilder TConnectionStringBuilderDialog::Builder() {
  // Starting from a copy keeps the parsed entries the controls do not show. Server and database
  // are trimmed, so " srv1 " becomes "srv1", while user name and password are taken as typed.
  TConnectionStringBuilder b = builder_;
  b.ServerName = Trim(S(cboServers_->currentText()));
  b.IntegratedSecurity = rbIntegratedSecurity_->isChecked();
  b.UserName = S(edUserName_->text());
  b.Password = S(edPassword_->text());
  b.AllowSavingPassword = cbAllowSavingPassword_->isChecked();
  b.DatabaseName = Trim(S(cboDatabases_->currentText()));
  return b;
}

std::string TConnectionStringBuilderDialog::GetConnectionString(bool includeDatabase) {
  return Builder().GetConnectionString(includeDatabase);
}

void TConnectionStringBuilderDialog::LoadServers() {
  // The typed text survives the refill. In gateway mode the list is cleared and left empty; the
  // environment's listServers, when set, replaces the ODBC listing.
  const QString text = cboServers_->currentText();
  std::vector<std::string> servers;
  if (!gatewayMode_) {
    TBusyCursor busy;
    servers = env_.listServers ? env_.listServers() : ListOdbcServers();
  }
  cboServers_->clear();
  for (const auto& s : servers) cboServers_->addItem(Q(s));
  cboServers_->setEditText(text);
}

void TConnectionStringBuilderDialog::LoadDatabases() {
  // Without a session the list is left unchanged.
  if (!session_) return;
  const QString text = cboDatabases_->currentText();
  std::vector<std::string> names;
  {
    TBusyCursor busy;
    // Listed with the controls' current values, so an edited server or login is used even before
    // OK.
    names = BuilderDatabaseNames(Builder(), *session_);
  }
  cboDatabases_->clear();
  for (const auto& n : names) cboDatabases_->addItem(Q(n));
  cboDatabases_->setEditText(text);
}

bool TConnectionStringBuilderDialog::TestConnection() {
  const TConnectionStringBuilder b = Builder();
  // Direct mode checks the server and the database first; gateway mode sends the values as they
  // are.
  if (!gatewayMode_) {
    if (b.ServerName.empty()) {
      if (env_.notifier) env_.notifier->ShowWarning("Please enter the server name.");
      return false;
    }
    if (b.DatabaseName.empty()) {
      if (env_.notifier) env_.notifier->ShowWarning("Please select a database.");
      return false;
    }
  }
  // Without a session the test answers false with no message.
  if (!session_) return false;
  bool ok = false;
  // The button is disabled while the call blocks the user-interface thread and enabled again
  // whatever the result; a failure shows no message from this method.
  btnTestConnection_->setEnabled(false);
  {
    TBusyCursor busy;
    ok = TestBuilderConnection(b, *session_);
  }
  btnTestConnection_->setEnabled(true);
  if (ok && env_.notifier) env_.notifier->ShowInformation("Test connection succeeded.");
  return ok;
}

void TConnectionStringBuilderDialog::accept() {
  // Refused values beep and keep the dialog open; what counts as acceptable is CanAccept's rule.
  if (!Builder().CanAccept()) {
    QApplication::beep();
    return;
  }
  QDialog::accept();
}

std::string TConnectionStringBuilderDialog::Execute(const TDialogEnv& env, TGatewaySession* session, bool gatewayMode,
                                                    const std::string& connectionString, QWidget* parent,
                                                    const std::string& database) {
  TConnectionStringBuilderDialog dialog(env, connectionString, session, gatewayMode, parent, database);
  // Cancel answers an empty string, which the connection frame reads as no change. An accepted
  // dialog answers the string with its database included.
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.GetConnectionString(true);
}

}  // namespace dorvan
