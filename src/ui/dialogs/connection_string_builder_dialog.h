// The connection string builder ("SQL Server connection..."): composes and
// takes apart SQL Server connection strings, lists servers and databases.
//
// Gateway mode (a tunnelled project): databases and the test go through the
// given dataset's gateway; servers cannot be listed. Direct mode (a project
// on the local gateway): servers come from this machine's ODBC data sources;
// databases and the test go through the given dataset, which reaches SQL
// Server through the local gateway, this machine's own SQL Server client.
#pragma once

#include <QDialog>
#include <string>

#include "projects/connection_string.h"
#include "ui/dialogs/dialog_env.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace dorvan {

class TGatewaySession;
class TDropDownCombo;

class TConnectionStringBuilderDialog : public QDialog {
  Q_OBJECT
 public:
  // `cds` (not owned, may be null in direct mode) carries the requests.
  TConnectionStringBuilderDialog(const TDialogEnv& env, const std::string& connectionString, TGatewaySession* session,
                                 bool gatewayMode, QWidget* parent = nullptr, const std::string& database = {});

  // Shows the dialog modally; OK answers GetConnectionString(true), Cancel
  // the empty text. A connection string that names no database starts with
  // `database` (the open project's) in its place.
  static std::string Execute(const TDialogEnv& env, TGatewaySession* session, bool gatewayMode,
                             const std::string& connectionString, QWidget* parent,
                             const std::string& database = {});

  // The controls' values composed (only what was edited changes).
  std::string GetConnectionString(bool includeDatabase);
  // The builder's values from the controls.
  TConnectionStringBuilder Builder();

  void LoadServers();
  void LoadDatabases();
  // "Test connection"; true when it succeeded (the message was shown).
  bool TestConnection();

  void accept() override;

 private:
  void ApplyLoginChoice();

  TDialogEnv env_;
  TGatewaySession* session_;
  bool gatewayMode_;
  TConnectionStringBuilder builder_;

  TDropDownCombo* cboServers_;
  QPushButton* bRefresh_;
  QRadioButton* rbIntegratedSecurity_;
  QRadioButton* rbLoginInfo_;
  QLineEdit* edUserName_;
  QLineEdit* edPassword_;
  QCheckBox* cbAllowSavingPassword_;
  QLabel* lUserName_;
  QLabel* lPassword_;
  TDropDownCombo* cboDatabases_;
  QTreeWidget* lvAdvanced_;
  QPushButton* btnTestConnection_;
};

}  // namespace dorvan
