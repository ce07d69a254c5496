// SQL Server through unixODBC (the FreeTDS driver by default).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/db/connection.h"
#include "gateway_page/db/query_control.h"

namespace dorvan::gateway {

struct OdbcOptions {
  std::string driver = "FreeTDS";  // web.config "odbc_driver"
  int loginTimeoutSeconds = 15;    // used when the string names no Connect Timeout
  // The longest a login may take whatever the driver does with its own
  // timeout (web.config "odbc_login_time_limit_seconds").
  int loginLimitSeconds = 30;
  // The data source names a connection string may name with "DSN="
  // (web.config "odbc_dsns"); none by default.
  std::vector<std::string> dsns;
  // Stops the running statement when cancelled (the request's; may be null).
  QueryControl* control = nullptr;
};

// Translates a SQL Server connection string (Data Source/Server, Initial
// Catalog/Database, User ID, Password, Integrated Security, Connect Timeout,
// Encrypt, Application Name, Workstation ID) into an ODBC one for the
// configured driver. The ODBC string is built from these keys alone, each
// value in ODBC's braces where it needs them, so a request can never choose
// the library the driver manager loads or hand the driver a key of its own.
// The SQL Server keys that mean nothing to ODBC (Persist Security Info,
// Provider, Pooling, MultipleActiveResultSets, ...) are dropped. "DSN=" is
// taken only for a name listed in options.dsns (then the data source gives
// driver and server). Raises DbError for "Driver", "FileDSN", "SaveFile", a
// DSN not listed, and any other key. *loginTimeout gets the "Connect
// Timeout" value when there is one.
std::string TranslateConnectionString(std::string_view cs, const OdbcOptions& options,
                                      int* loginTimeout = nullptr);

// Opens a connection; raises DbError with every diagnostic record's message.
// A login that has not ended within loginLimitSeconds (or that the control
// cancels) is given up: DbError names the limit, and the login's thread is
// left to the driver and frees the connection when the driver returns
// (reported on standard error). While many given-up logins have not
// returned, a new login is refused at once.
std::unique_ptr<Connection> OpenOdbcConnection(const std::string& connectionString,
                                               const OdbcOptions& options);

// Logins given up on whose driver has not returned yet (each holds a
// thread inside the driver).
int AbandonedOdbcLogins();

}  // namespace dorvan::gateway
