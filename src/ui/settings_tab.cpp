/*
 * Builds the settings page as a left-aligned column, at most 760 pixels wide, of three groups:
 * program paths and the workstation id, an SQL editor option, and the local gateway's folder,
 * fixed user name and password row. The tab performs no action itself. Folder buttons emit
 * FolderRequested, and the password row emits SetPasswordRequested, leaving the work to the owner.
 * The owner calls SetPasswordBusy around a change, which disables the button while it runs and
 * clears the typed password when it ends.
 */
#include "ui/settings_tab.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/qt_text.h"

namespace dorvan::ui {

namespace {

// A path to read and select, with a button that shows the folder.
QWidget* FolderRow(const std::filesystem::path& folder, const char* objectName, QWidget* parent, TSettingsTab* tab) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // The label only shows the path; the Open button emits the folder captured at construction, not
  // the label's text.
  auto* path = new QLabel(Q(folder.string()), row);
  path->setObjectName(QString::fromLatin1(objectName));
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* open = new QPushButton(QObject::tr("Open"), row);
  open->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Open"));
  // The tab is the connection's context, so the handler is dropped with the tab; the lambda holds
  // its own copy of the path.
  QObject::connect(open, &QPushButton::clicked, tab, [tab, folder] { emit tab->FolderRequested(Q(folder.string())); });
  layout->addWidget(path, 1);
  layout->addWidget(open);
  return row;
}

}  // namespace

TSettingsTab::TSettingsTab(const std::filesystem::path& settingsFolder, const std::filesystem::path& serviceFolder,
                           QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("tsSettingsView"));
  // A column of readable width at the left, however wide the window is.
  auto* outer = new QHBoxLayout(this);
  auto* column = new QWidget(this);
  // Caps the column's width; AlignLeft keeps it at the left edge instead of centring it in a wide
  // window.
  column->setMaximumWidth(760);
  outer->addWidget(column, 1, Qt::AlignLeft);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* program = new QGroupBox(tr("Program"), this);
  auto* form = new QFormLayout(program);
  form->addRow(tr("Settings folder:"), FolderRow(settingsFolder, "lblSettingsFolder", program, this));
  // Stays empty until the owner calls SetWorkstationId.
  lblWorkstationId_ = new QLabel(program);
  lblWorkstationId_->setObjectName(QStringLiteral("lblWorkstationId"));
  lblWorkstationId_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(tr("Workstation id:"), lblWorkstationId_);
  // The programs the workbench starts: a path or a name found in PATH.
  edWinmergePath_ = new QLineEdit(program);
  // These object names match the application settings entries "edWinmergePath.Text" and
  // "edTextEditorPath.Text".
  edWinmergePath_->setObjectName(QStringLiteral("edWinmergePath"));
  // The placeholder is only shown while the edit is empty; the edit's text stays empty.
  edWinmergePath_->setPlaceholderText(QStringLiteral("meld"));
  form->addRow(tr("Compare program:"), edWinmergePath_);
  edTextEditorPath_ = new QLineEdit(program);
  edTextEditorPath_->setObjectName(QStringLiteral("edTextEditorPath"));
  edTextEditorPath_->setPlaceholderText(QStringLiteral("xdg-open"));
  form->addRow(tr("Text editor:"), edTextEditorPath_);
  edFileManagerPath_ = new QLineEdit(program);
  edFileManagerPath_->setObjectName(QStringLiteral("edFileManagerPath"));
  edFileManagerPath_->setPlaceholderText(QStringLiteral("xdg-open"));
  form->addRow(tr("File manager:"), edFileManagerPath_);
  layout->addWidget(program);

  auto* editing = new QGroupBox(tr("SQL editor"), this);
  auto* editingLayout = new QVBoxLayout(editing);
  cbAcceptCompletion_ = new QCheckBox(tr("Accept completion with Space and punctuation"), editing);
  cbAcceptCompletion_->setObjectName(QStringLiteral("cbAcceptCompletionWithPunctuation"));
  cbAcceptCompletion_->setToolTip(
      tr("Off: only Enter, Tab and a double click take a row of the completion list; Space and punctuation are "
         "typed as they are."));
  editingLayout->addWidget(cbAcceptCompletion_);
  layout->addWidget(editing);

  auto* local = new QGroupBox(tr("Local gateway (DorvanService)"), this);
  auto* localForm = new QFormLayout(local);
  localForm->addRow(tr("Service folder:"), FolderRow(serviceFolder, "lblServiceFolder", local, this));
  localForm->addRow(tr("User name:"), new QLabel(QStringLiteral("dorvan_user1"), local));
  auto* passwordRow = new QWidget(local);
  auto* passwordLayout = new QHBoxLayout(passwordRow);
  passwordLayout->setContentsMargins(0, 0, 0, 0);
  edLocalPassword_ = new QLineEdit(passwordRow);
  edLocalPassword_->setObjectName(QStringLiteral("edLocalGatewayPassword"));
  // Password echo mode hides the typed characters.
  edLocalPassword_->setEchoMode(QLineEdit::Password);
  edLocalPassword_->setPlaceholderText(tr("a password of your own"));
  edLocalPassword_->setMaximumWidth(320);
  bSetLocalPassword_ = new QPushButton(tr("Set password"), passwordRow);
  bSetLocalPassword_->setObjectName(QStringLiteral("bSetLocalGatewayPassword"));
  passwordLayout->addWidget(edLocalPassword_, 1);
  passwordLayout->addWidget(bSetLocalPassword_);
  passwordLayout->addStretch(0);
  localForm->addRow(tr("Password:"), passwordRow);
  auto* note = new QLabel(tr("Made at random when the service folder was first set up. Every user of this machine "
                             "can reach the local gateway, so keep a password of your own private as well."),
                          local);
  note->setWordWrap(true);
  note->setStyleSheet(QStringLiteral("color: #6b6b6b;"));
  note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  localForm->addRow(note);
  layout->addWidget(local);
  layout->addStretch(1);

  // Shared by the button and Return: an empty password emits nothing, so the owner only ever
  // receives a non-empty one.
  auto request = [this] {
    const QString password = edLocalPassword_->text();
    if (password.isEmpty()) return;
    emit SetPasswordRequested(password);
  };
  connect(bSetLocalPassword_, &QPushButton::clicked, this, request);
  connect(edLocalPassword_, &QLineEdit::returnPressed, this, request);
}

void TSettingsTab::SetWorkstationId(const QString& id) { lblWorkstationId_->setText(id); }

void TSettingsTab::SetPasswordBusy(bool busy) {
  // Another action of the local gateway ending leaves a typed password alone.
  if (!busy && bSetLocalPassword_->isEnabled()) return;
  bSetLocalPassword_->setEnabled(!busy);
  if (!busy) edLocalPassword_->clear();
}

}  // namespace dorvan::ui
