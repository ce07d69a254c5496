/*
 * Builds the server configuration dialog in four groups: the application URL, the gateway account
 * with its test, the credentials text, and the deployment folder. The password field is the state
 * they share: StorePasswordEdit rewrites typed text into the stored form when editing finishes, on
 * OK, and before every read through Password(), so Test, Generate Dorvan.config and Generate
 * Resources all work from that form. The event filter selects a stored password on focus so typing
 * replaces it. Failures of the generators are caught and shown through the environment's notifier
 * instead of reaching the caller.
 */
#include "ui/dialogs/server_configuration_dialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <stdexcept>

#include "gateway_client/gateway_session.h"
#include "install/install_paths.h"
#include "install/service_files.h"
#include "projects/connection_setup.h"
#include "projects/project.h"
#include "ui/dialogs/drop_down_combo.h"
#include "util/notifier.h"

namespace dorvan {

namespace {
// Converts a std::string to QString, reading it as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TFormServerConfiguration::TFormServerConfiguration(const TDialogEnv& env, const std::string& url,
                                                   const std::string& password, const std::string& userName,
                                                   QWidget* parent)
    : QDialog(parent), env_(env) {
  setObjectName("TFormServerConfiguration");
  setWindowTitle("Server Configuration");

  // ---- Dorvan application
  auto* app = new QGroupBox("Dorvan application");
  app->setObjectName("gbDorvanApplication");
  auto* appGrid = new QGridLayout(app);
  auto* lUrl = new QLabel("Dorvan application Url:");
  // An empty URL starts the field with the scheme prefix, so only the rest has to be typed.
  edDorvanApplicationUrl_ = new QLineEdit(url.empty() ? QString("http://") : Q(url));
  edDorvanApplicationUrl_->setObjectName("edDorvanApplicationUrl");
  edDorvanApplicationUrl_->setMinimumWidth(360);
  lUrl->setBuddy(edDorvanApplicationUrl_);
  auto* hint = new QLabel("Full path to Dorvan.aspx");
  hint->setObjectName("lblUrlHint");
  hint->setStyleSheet("color: palette(mid);");
  appGrid->addWidget(lUrl, 0, 0);
  appGrid->addWidget(edDorvanApplicationUrl_, 0, 1);
  appGrid->addWidget(hint, 1, 1);
  appGrid->setColumnStretch(1, 1);

  // ---- Dorvan authentication
  auto* auth = new QGroupBox("Dorvan authentication");
  auth->setObjectName("gbDorvanAuthentication");
  auto* authGrid = new QGridLayout(auth);
  auto* lUser = new QLabel("Dorvan User Name:");
  edDorvanUsername_ = new QLineEdit(Q(userName));
  edDorvanUsername_->setObjectName("edDorvanUsername");
  lUser->setBuddy(edDorvanUsername_);
  auto* lPassword = new QLabel("Dorvan Password:");
  edDorvanPassword_ = new QLineEdit(Q(password));
  edDorvanPassword_->setObjectName("edDorvanPassword");
  edDorvanPassword_->setEchoMode(QLineEdit::Password);
  // Lets eventFilter see the field's focus-in events.
  edDorvanPassword_->installEventFilter(this);
  lPassword->setBuddy(edDorvanPassword_);
  // editingFinished fires on Return or on losing focus, so a typed password takes the stored form
  // before the user moves on.
  connect(edDorvanPassword_, &QLineEdit::editingFinished, this, [this] { StorePasswordEdit(); });
  auto* bDefault = new QPushButton("< default account");
  bDefault->setObjectName("bSetDefaultAccount");
  connect(bDefault, &QPushButton::clicked, this, [this] { SetDefaultAccount(); });
  bTestConnection_ = new QPushButton("Test");
  bTestConnection_->setObjectName("bTestConnection");
  connect(bTestConnection_, &QPushButton::clicked, this, [this] { TestConnection(); });
  authGrid->addWidget(lUser, 0, 0);
  authGrid->addWidget(edDorvanUsername_, 0, 1);
  authGrid->addWidget(bDefault, 0, 2);
  authGrid->addWidget(lPassword, 1, 0);
  authGrid->addWidget(edDorvanPassword_, 1, 1);
  authGrid->addWidget(bTestConnection_, 1, 2);
  authGrid->setColumnStretch(1, 1);

  // ---- Dorvan.config
  auto* config = new QGroupBox("Dorvan.config");
  config->setObjectName("gbDorvanConfig");
  auto* configLayout = new QVBoxLayout(config);
  auto* bGenerateConfig = new QPushButton("Generate Dorvan.config");
  bGenerateConfig->setObjectName("bGenerateDorvanConfig");
  connect(bGenerateConfig, &QPushButton::clicked, this, [this] { GenerateDorvanConfig(); });
  edDorvanConfig_ = new QPlainTextEdit;
  edDorvanConfig_->setObjectName("edDorvanConfig");
  edDorvanConfig_->setReadOnly(true);
  edDorvanConfig_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  edDorvanConfig_->setPlaceholderText("The credentials file for the account above, for the server's page folder.");
  // Five text lines plus a small margin for the frame.
  edDorvanConfig_->setFixedHeight(edDorvanConfig_->fontMetrics().lineSpacing() * 5 + 12);
  auto* configRow = new QHBoxLayout;
  configRow->addWidget(bGenerateConfig);
  configRow->addStretch(1);
  configLayout->addLayout(configRow);
  configLayout->addWidget(edDorvanConfig_);

  // ---- Server Files
  auto* files = new QGroupBox("Server Files");
  files->setObjectName("gbServerFiles");
  auto* filesLayout = new QHBoxLayout(files);
  auto* bGenerateResources = new QPushButton("Generate Resources");
  bGenerateResources->setObjectName("bGenerateResources");
  connect(bGenerateResources, &QPushButton::clicked, this, [this] { GenerateResources(); });
  auto* filesHint = new QLabel("A folder with the files to upload to the web server's page folder.");
  filesHint->setWordWrap(true);
  filesLayout->addWidget(bGenerateResources);
  filesLayout->addWidget(filesHint, 1);

  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("bOK");
  ok->setDefault(true);
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("bCancel");
  // The password is converted before accept, so the field already holds the stored form when the
  // dialog returns.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    StorePasswordEdit();
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(app);
  layout->addWidget(auth);
  layout->addWidget(config);
  layout->addWidget(files);
  layout->addStretch(1);
  layout->addWidget(buttons);
}

bool TFormServerConfiguration::eventFilter(QObject* watched, QEvent* event) {
  // A kept password shows as dots: typing replaces it instead of adding to it.
  if (watched == edDorvanPassword_ && event->type() == QEvent::FocusIn &&
      IsStoredPassword(edDorvanPassword_->text().toStdString())) {
    // Deferred to the event loop so the selection is made after the focus event, and any mouse
    // press that caused it, have been handled; with the edit as context the call is dropped if the
    // edit is destroyed first.
    QTimer::singleShot(0, edDorvanPassword_, [e = edDorvanPassword_] { e->selectAll(); });
  }
  // Nothing is consumed here; every event continues to the base handling.
  return QDialog::eventFilter(watched, event);
}

void TFormServerConfiguration::StorePasswordEdit() {
  const std::string text = edDorvanPassword_->text().toStdString();
  // An empty field stays empty. Typing "abc" and leaving the field replaces it with
  // StorePassword("abc").
  if (!text.empty()) edDorvanPassword_->setText(Q(StorePassword(text)));
}

// Only the URL is trimmed; the user name comes back as typed.
std::string TFormServerConfiguration::Url() const { return edDorvanApplicationUrl_->text().trimmed().toStdString(); }
std::string TFormServerConfiguration::UserName() const { return edDorvanUsername_->text().toStdString(); }
// Not const because it converts the field first; after any call the field shows the stored form.
std::string TFormServerConfiguration::Password() {
  StorePasswordEdit();
  return edDorvanPassword_->text().toStdString();
}

void TFormServerConfiguration::SetDefaultAccount() {
  const TGatewayAccount account = DefaultRemoteAccount();
  edDorvanUsername_->setText(Q(account.UserName));
  edDorvanPassword_->setText(Q(account.Password));
  // Moving focus here runs the focus-in check above on the new text.
  edDorvanPassword_->setFocus();
}

bool TFormServerConfiguration::TestConnection() {
  // Read, and converted, before the button is disabled.
  const std::string password = Password();
  bTestConnection_->setEnabled(false);
  bool ok = false;
  {
    TBusyCursor busy;
    TGatewaySession session(env_.baseSettings);
    session.SetNotifier(env_.notifier);
    ok = TestGatewayAccount(Url(), UserName(), password, session);
  }
  bTestConnection_->setEnabled(true);
  // Only success is announced here; the session got the notifier for anything it reports.
  if (ok && env_.notifier) env_.notifier->ShowInformation("Test connection succeeded.");
  return ok;
}

void TFormServerConfiguration::GenerateDorvanConfig() {
  try {
    // On an exception the box keeps its previous text and the error is shown.
    edDorvanConfig_->setPlainText(Q(CredentialsText(UserName(), Password())));
  } catch (const std::exception& e) {
    if (env_.notifier) env_.notifier->ShowError(e.what());
  }
}

std::filesystem::path TFormServerConfiguration::GenerateResources() {
  try {
    // The environment's folder wins when set; otherwise the default from DeploymentFolder().
    const std::filesystem::path folder = env_.deploymentFolder.empty() ? DeploymentFolder() : env_.deploymentFolder;
    GenerateDeploymentFolder(env_.resourcesFolder, folder, UserName(), Password());
    // A showFolder callback replaces opening the system file manager.
    if (env_.showFolder) {
      env_.showFolder(folder);
    } else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())))) {
      // The files are already written, but a failed open still counts as failure; the message
      // names the folder so they can be found.
      throw std::runtime_error("No file manager could be started; the files are in " + folder.string());
    }
    return folder;
  } catch (const std::exception& e) {
    if (env_.notifier) env_.notifier->ShowError(e.what());
    // An empty path tells the caller it failed; the error was already shown.
    return {};
  }
}

}  // namespace dorvan
