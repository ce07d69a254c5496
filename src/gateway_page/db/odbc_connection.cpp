#include "gateway_page/db/odbc_connection.h"

namespace dorvan::gateway {

std::string TranslateConnectionString(std::string_view cs, const OdbcOptions&, int*) { return std::string(cs); }

std::unique_ptr<Connection> OpenOdbcConnection(const std::string&, const OdbcOptions&) {
  throw DbError("ODBC connections are not available yet");
}

}  // namespace dorvan::gateway
