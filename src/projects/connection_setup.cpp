/*
 * Turns the connection frame's values into session settings and project fields, checks them, and
 * runs gateway requests through a TGatewaySession. ValidateProject and PreparePreviewConnection
 * both rewrite values.Password into its stored form in the caller's struct, so later steps always
 * see that form. The test and listing calls first copy the values into the session's settings,
 * then make one request inside ShownOnFailure, which turns a TGatewayError into a shown message
 * and a false result. FillIntoProjectX calls LoadFromProjectX on the same project to tell which
 * fields the form changed.
 */
#include "projects/connection_setup.h"

#include <algorithm>
#include <set>

#include "projects/project_store.h"
#include "util/text.h"

namespace dorvan {

std::vector<std::string> BuildTransportsList(const std::vector<TProject>& projects) {
  std::vector<std::string> urls;
  std::set<std::string> seen;
  for (const auto& p : projects) {
    const std::string key = ToLower(Trim(p.DorvanUrl));
    // The set is only filled for live, non-empty URLs, because of the short-circuit order: a
    // deleted project's URL does not hide the same URL of a later live project.
    if (p.Deleted() || key.empty() || !seen.insert(key).second) continue;
    urls.push_back(p.DorvanUrl);
  }
  return urls;
}

TGatewayAccount ProposedAccount(const std::vector<TProject>& projects, std::string_view url) {
  for (const auto& p : projects) {
    // The URL is compared exactly, case and blanks included, unlike the list's duplicate check;
    // the password comes back in whatever form the project stores it.
    if (!p.Deleted() && p.DorvanUrl == url) return {p.DorvanUserName, p.DorvanPassword};
  }
  return DefaultRemoteAccount();
}

TGatewayAccount DefaultRemoteAccount() { return {std::string(kDefaultGatewayUser), std::string()}; }

void PreparePreviewConnection(TConnectionFrameValues& values, TConnectionSettings& settings) {
  values.Password = StorePassword(values.Password);
  settings.MssqlLocalWebserver = !values.Tunnelling;
  settings.MssqlApplicationUrl = values.Url;
  settings.fMssqlConnectionMethod = 0;  // method 1; the client sends every method alike
  settings.MssqlConnectionString = values.ConnectionString;
  settings.DorvanUserName = values.UserName;
  settings.DorvanPassword = DecodeStoredPassword(values.Password);
}

// The checks run in a fixed order and the first failure throws. The password has already been
// rewritten into stored form and the URL may already be filled when a later check throws.
void ValidateProject(TConnectionFrameValues& values, const TProjectStore& store, bool validateName) {
  values.Password = StorePassword(values.Password);
  if (validateName) {
    const std::string name = Trim(values.ProjectName);
    if (name.empty() || name == kNewProjectName) throw EProjectRefused("Please enter a project name");
    if (!IsAcceptableProjectName(values.ProjectName)) throw EProjectRefused(UnacceptableNameMessage(values.ProjectName));
    // Any index of 0 or more means another project already has the trimmed name.
    if (store.IndexOfProject(name, values.EditedProjectId) >= 0) {
      throw EProjectRefused("There is another project named " + name);
    }
  }
  // Only a fully empty URL is filled, and this happens even without tunnelling. A URL of blanks
  // stays as it is and fails the trimmed check below when tunnelling.
  if (values.Url.empty()) {
    const std::vector<std::string> transports = BuildTransportsList(store.Projects());
    if (!transports.empty()) values.Url = transports.front();
  }
  if (values.Tunnelling) {
    const std::string url = Trim(values.Url);
    if (url.empty()) throw EProjectRefused("Please enter the url to the dorvan service");
    if (!IStartsWith(url, "http://") && !IStartsWith(url, "https://")) {
      throw EProjectRefused("Project url should start with http://");
    }
    if (Trim(values.UserName).empty()) throw EProjectRefused("Please supply a username to the transport.");
    // The password is in stored form here, so it is decoded before the emptiness check.
    if (DecodeStoredPassword(values.Password).empty()) throw EProjectRefused("Please supply a password to the transport.");
  }
  if (Trim(values.ConnectionString).empty()) throw EProjectRefused("Please enter a connection string.");
  // Runs whether or not the name was checked. The password and the database are not checked for
  // line breaks.
  for (const std::string* v : {&values.ProjectName, &values.Url, &values.UserName, &values.ConnectionString}) {
    if (v->find_first_of("\r\n") != std::string::npos) {
      throw EProjectRefused("The project " + Trim(values.ProjectName) + " cannot be saved: a value holds a line break");
    }
  }
}

namespace {

// Runs a request of the session; a failure is shown through the session's
// notifier. False then.
template <typename F>
bool ShownOnFailure(TGatewaySession& session, F&& request) {
  // Only TGatewayError is caught; any other exception passes through to the caller.
  try {
    request();
    return true;
  } catch (const TGatewayError& e) {
    ShowGatewayError(session.Notifier(), e);
    return false;
  }
}

}  // namespace

// An EProjectRefused from validation propagates, because it is thrown before ShownOnFailure runs.
// The loaded dataset is thrown away: only whether the request succeeded matters.
bool TestConnection(TConnectionFrameValues& values, const TProjectStore& store, TGatewaySession& session) {
  ValidateProject(values, store, false);
  PreparePreviewConnection(values, session.Settings());
  TDataSet databases;
  databases.SetNotifier(session.Notifier());
  return ShownOnFailure(session, [&] { session.LoadDatabases(databases); });
}

std::vector<std::string> ListDatabases(TConnectionFrameValues& values, TGatewaySession& session) {
  PreparePreviewConnection(values, session.Settings());
  std::vector<std::string> names = BuilderDatabaseNames(TConnectionStringBuilder(values.ConnectionString), session);
  // The sort is stable, so names that differ only in case keep the order the gateway gave them.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return ToLower(a) < ToLower(b); });
  return names;
}

std::string ConnectionStringWithDatabase(std::string_view connectionString, std::string_view database) {
  TConnectionStringBuilder builder(connectionString);
  builder.DatabaseName = database;
  return builder.GetConnectionString(true);
}

bool PrepareBuilderGateway(TConnectionFrameValues& values, TGatewaySession& session) {
  // For the local gateway the session is not touched at all.
  if (!values.Tunnelling) return true;
  PreparePreviewConnection(values, session.Settings());
  bool answered = false;
  // True only when the request threw nothing and the gateway reported success.
  return ShownOnFailure(session, [&] { answered = session.TestConnection(); }) && answered;
}

std::vector<std::string> BuilderDatabaseNames(const TConnectionStringBuilder& builder, TGatewaySession& session) {
  // The string is built without the database, so listing does not depend on the catalog currently
  // chosen.
  session.MssqlConnectionString = builder.GetConnectionString(false);
  std::vector<std::string> names;
  // On failure the list stays empty; the boolean result is not needed.
  ShownOnFailure(session, [&] { names = session.DatabaseNames(); });
  return names;
}

bool TestBuilderConnection(const TConnectionStringBuilder& builder, TGatewaySession& session) {
  session.MssqlConnectionString = builder.GetConnectionString(true);
  TDataSet databases;
  databases.SetNotifier(session.Notifier());
  return ShownOnFailure(session, [&] { session.LoadDatabases(databases); });
}

bool TestGatewayAccount(std::string_view url, std::string_view userName, std::string_view password,
                        TGatewaySession& session) {
  session.MssqlLocalWebserver = false;
  session.MssqlApplicationUrl = url;
  session.fMssqlConnectionMethod = 0;
  session.MssqlConnectionString = "---";
  session.DorvanUserName = userName;
  // Passing through StorePassword and then decoding gives the plain password whether the caller
  // passed plain or stored text.
  session.DorvanPassword = DecodeStoredPassword(StorePassword(password));
  bool answered = false;
  return ShownOnFailure(session, [&] { answered = session.TestConnection(); }) && answered;
}

void FillIntoProjectX(const TConnectionFrameValues& values, TProject& project) {
  // The database is kept as stored unless the form's database or connection
  // string changed: a gateway file's database ("main") is in no connection string.
  const TConnectionFrameValues shown = LoadFromProjectX(project);
  if (values.Database != shown.Database || values.ConnectionString != shown.ConnectionString) {
    const std::string catalog = GetInitialCatalog(values.ConnectionString);
    // Example: the connection string has no Initial Catalog and the box shows "Sales", so
    // DefaultDatabase becomes "Sales". A catalog in the string always takes precedence over the
    // box.
    project.DefaultDatabase = catalog.empty() ? Trim(values.Database) : catalog;
  }
  project.ProjectName = Trim(values.ProjectName);
  project.LocalWebServer = !values.Tunnelling;
  project.DorvanUrl = values.Url;
  project.DorvanUserName = values.UserName;
  // Any password is saved in stored form.
  project.DorvanPassword = StorePassword(values.Password);
  project.Type1ConnectionString = values.ConnectionString;
}

TConnectionFrameValues LoadFromProjectX(const TProject& project) {
  TConnectionFrameValues values;
  values.ProjectName = project.ProjectName;
  values.Tunnelling = !project.LocalWebServer;
  values.Url = project.DorvanUrl;
  values.UserName = project.DorvanUserName;
  values.Password = project.DorvanPassword;
  values.ConnectionString = project.Type1ConnectionString;
  // Shows the string's catalog when it has one, and the project's DefaultDatabase only when it
  // does not; the password is passed on in its stored form.
  values.Database = GetInitialCatalog(project.Type1ConnectionString);
  if (values.Database.empty()) values.Database = project.DefaultDatabase;
  values.EditedProjectId = project.Id;
  return values;
}

}  // namespace dorvan
