// The logic of the connection frame (the project's gateway, account and
// connection string as edited in the new-project dialog, the project manager
// and the comparison setup), the connection string builder's gateway calls
// and the server configuration dialog's test. The dialogs themselves belong
// to the desktop program; they call these with their controls' values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gateway_client/connection_settings.h"
#include "gateway_client/gateway_session.h"
#include "projects/connection_string.h"
#include "projects/project.h"

namespace dorvan {

class TProjectStore;

// The design text of the URL box of a new project.
inline constexpr std::string_view kUrlPrompt = "<type or select http/https url>";

// The values of the connection frame's controls.
struct TConnectionFrameValues {
  std::string ProjectName;       // edProjectName
  bool Tunnelling = false;       // cbEnableTunnelling; false: the local gateway
  std::string Url;               // cbDorvanApplicationUrl
  std::string UserName;          // edDorvanUsername
  std::string Password;          // edDorvanPassword (stored form once the rule ran)
  std::string ConnectionString;  // edConnectionString
  std::string Database;          // cboDatabases
  // The project being edited: its own name is no "other project".
  std::string EditedProjectId;
};

struct TGatewayAccount {
  std::string UserName;
  std::string Password;  // plain or stored form
};

// The URL box's items: the application URL of every project, without repeats
// (compared trimmed and lower-cased) and without empty ones, in project order.
std::vector<std::string> BuildTransportsList(const std::vector<TProject>& projects);

// The account offered for a URL chosen or typed: that of the first project
// with exactly this URL; otherwise the default user name and no password (the
// default password belongs to the local gateway only).
TGatewayAccount ProposedAccount(const std::vector<TProject>& projects, std::string_view url);
// "< default account" of the server configuration dialog, for a remote gateway.
TGatewayAccount DefaultRemoteAccount();

// The password rule (stored form), then the frame's values into the settings.
void PreparePreviewConnection(TConnectionFrameValues& values, TConnectionSettings& settings);

// Throws EProjectRefused with the first failing check's message. An empty URL
// takes the first item of the transports list. "https://" is accepted
// wherever "http://" is.
void ValidateProject(TConnectionFrameValues& values, const TProjectStore& store, bool validateName);

// The calls below that reach the gateway show a failed request through the
// session's notifier (as ShowGatewayError does) and answer false or nothing.

// Validation without the name (EProjectRefused), then get_databases through
// the session: true when it answered.
bool TestConnection(TConnectionFrameValues& values, const TProjectStore& store, TGatewaySession& session);

// The database box's list: through the gateway (also for the local gateway),
// sorted without regard to case.
std::vector<std::string> ListDatabases(TConnectionFrameValues& values, TGatewaySession& session);

// The connection string after the database box changed: the builder's
// composition with the new database (other entries keep their text).
std::string ConnectionStringWithDatabase(std::string_view connectionString, std::string_view database);

// Before the builder opens for a tunnelled project: test_http through the
// session; false stops (the failure was shown). Without tunnelling there is
// nothing to test.
bool PrepareBuilderGateway(TConnectionFrameValues& values, TGatewaySession& session);

// The builder in gateway mode: databases of its connection (without the
// database) and its test (with it).
std::vector<std::string> BuilderDatabaseNames(const TConnectionStringBuilder& builder, TGatewaySession& session);
bool TestBuilderConnection(const TConnectionStringBuilder& builder, TGatewaySession& session);

// "Test" of the server configuration dialog: test_http against the URL with
// the account.
bool TestGatewayAccount(std::string_view url, std::string_view userName, std::string_view password,
                        TGatewaySession& session);

// Frame -> project (ConnectionType and Id untouched) and project -> frame.
void FillIntoProjectX(const TConnectionFrameValues& values, TProject& project);
TConnectionFrameValues LoadFromProjectX(const TProject& project);

}  // namespace dorvan
