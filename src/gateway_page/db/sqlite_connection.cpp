#include "gateway_page/db/sqlite_connection.h"

namespace dorvan::gateway {

std::filesystem::path SqliteDatabasePath(std::string_view cs, const std::filesystem::path& folder) {
  return folder / std::string(cs);
}

std::unique_ptr<Connection> OpenSqliteConnection(const std::string&, const SqliteOptions&) {
  throw DbError("SQLite connections are not available yet");
}

}  // namespace dorvan::gateway
