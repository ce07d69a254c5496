// The connection frame (TFrameDorvanConnection): a project's name, how its
// gateway is reached (the local gateway, or tunnelling to an application
// URL with an account), its SQL Server connection string and database. Used
// by the "New Project" dialog, the project manager and the comparison setup;
// its logic is src/projects/connection_setup.h.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "gateway_client/gateway_session.h"
#include "projects/connection_setup.h"
#include "ui/dialogs/dialog_env.h"
#include "ui/qt_dispatcher.h"
#include "util/workers.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dorvan {

class TDropDownCombo;

class TFrameDorvanConnection : public QWidget {
  Q_OBJECT
 public:
  // env.store is required.
  explicit TFrameDorvanConnection(const TDialogEnv& env, QWidget* parent = nullptr);
  ~TFrameDorvanConnection() override;

  // The controls' values, the password in its stored form (the password rule).
  TConnectionFrameValues Values();
  // Shows the values; the database box follows the connection string.
  void SetValues(const TConnectionFrameValues& values);

  // The URL box's items: the application URLs of all projects.
  void BuildTransportsList();
  // The checks of the frame; a refusal is shown and answers false.
  bool ValidateProject(bool validateName);
  // The frame's values into its dataset.
  void PreparePreviewConnection();
  void FillIntoProjectX(TProject& project);
  void LoadFromProjectX(const TProject& project);
  void LoadFromFrameX(TFrameDorvanConnection& other);

  // Validation without the name, then get_databases on a worker thread; the
  // frame stays usable meanwhile and testFinished tells the result. False
  // (and no signal) when the values are refused or a test runs already.
  // `announce`: "Test connection succeeded." is shown on success. Closing
  // the frame meanwhile stops the request; its end is then not handled.
  bool TestConnection(bool announce = false);
  bool Testing() const { return test_ && test_->Running(); }
  // Waits for a running test, handling events meanwhile.
  void WaitForTest();

  // The database box's list through the gateway.
  void LoadDatabases();
  // The builder, in gateway mode for a tunnelled project (after test_http),
  // in direct mode otherwise; its result goes into the connection string.
  void BuildConnectionString();
  // The server configuration dialog for the URL and the account.
  void OpenServerConfiguration();

  // The project manager's edit mode: the values can be edited only while on.
  void SetEditMode(bool on);

 signals:
  void testFinished(bool succeeded);

 private:
  void ApplyTunnelling();
  void UrlChanged(const QString& text);
  void DatabaseChanged(const QString& text);
  void ShowDatabaseOfConnectionString();
  void TestEnded(bool succeeded, bool announce);

  TDialogEnv env_;
  // The connection of the database lists and the builder's calls.
  TGatewaySession session_;
  ui::TQtUiDispatcher dispatcher_;
  TWorkers workers_{dispatcher_};
  std::shared_ptr<TWork> test_;
  std::string editedProjectId_;
  // Set while the program, not the user, changes a box.
  int updating_ = 0;
  bool editMode_ = true;

  QLabel* lProjectName_;
  QLineEdit* edProjectName_;
  QCheckBox* cbEnableTunnelling_;
  QLabel* lUrl_;
  TDropDownCombo* cbDorvanApplicationUrl_;
  QPushButton* bServerConfiguration_;
  QLabel* lblLocalGateway_;
  QLabel* lConnectionString_;
  QLineEdit* edConnectionString_;
  QPushButton* bBuildConnectionString_;
  QLabel* lDatabase_;
  TDropDownCombo* cboDatabases_;
  QPushButton* bTestConnection_;
  QWidget* panelAccount_;
  QLineEdit* edDorvanUsername_;
  QLineEdit* edDorvanPassword_;
};

}  // namespace dorvan
