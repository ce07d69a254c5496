// SQL Server through unixODBC (the FreeTDS driver by default).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gateway_page/db/connection.h"

namespace dorvan::gateway {

struct OdbcOptions {
  std::string driver = "FreeTDS";  // web.config "odbc_driver"
  int loginTimeoutSeconds = 15;    // used when the string names no Connect Timeout
};

// Translates a SQL Server connection string (Data Source/Server, Initial
// Catalog/Database, User ID, Password, Integrated Security, Connect Timeout,
// Encrypt, ...) into an ODBC one for the driver. A string that already holds
// "Driver=" or "DSN=" comes back unchanged. *loginTimeout gets the
// "Connect Timeout" value when there is one.
std::string TranslateConnectionString(std::string_view cs, const OdbcOptions& options,
                                      int* loginTimeout = nullptr);

// Opens a connection; raises DbError with every diagnostic record's message.
std::unique_ptr<Connection> OpenOdbcConnection(const std::string& connectionString,
                                               const OdbcOptions& options);

}  // namespace dorvan::gateway
