// The server configuration dialog ("Server Configuration"): the application
// URL and the gateway account of a remote gateway, tested with test_http;
// the credentials text ("Generate Dorvan.config") and the deployment folder
// for a remote server ("Generate Resources").
#pragma once

#include <QDialog>
#include <string>

#include "ui/dialogs/dialog_env.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace dorvan {

class TFormServerConfiguration : public QDialog {
  Q_OBJECT
 public:
  // The password may be plain or in the stored "ENC-" form.
  TFormServerConfiguration(const TDialogEnv& env, const std::string& url, const std::string& password,
                           const std::string& userName, QWidget* parent = nullptr);

  // Read back by the caller after OK; the password in the stored form.
  std::string Url() const;
  std::string UserName() const;
  std::string Password();

  void SetDefaultAccount();
  // "Test": true when the gateway answered (the message was shown).
  bool TestConnection();
  void GenerateDorvanConfig();
  // "Generate Resources": fills the deployment folder and shows it; answers
  // it, empty when it failed (the message was shown).
  std::filesystem::path GenerateResources();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The password rule: a typed password takes the stored form.
  void StorePasswordEdit();

  TDialogEnv env_;
  QLineEdit* edDorvanApplicationUrl_;
  QLineEdit* edDorvanUsername_;
  QLineEdit* edDorvanPassword_;
  QPushButton* bTestConnection_;
  QPlainTextEdit* edDorvanConfig_;
};

}  // namespace dorvan
