/*
 * Gives the tests one gateway process shared by the whole test program. It also builds SQLite demo
 * databases in the gateway's folder from data/demo/demo.sql, and makes sessions pointed at them.
 * DemoDatabase runs the script once per name and remembers the path. DemoSession calls
 * DemoDatabase, so asking for a session also creates its database.
 */
#include "schema_cache/demo_gateway.h"

#include <sqlite3.h>

#include <map>
#include <stdexcept>

#include "util/files.h"

namespace dorvan::test {

namespace fs = std::filesystem;

GatewayProcess& DemoGateway() {
  // A function-local static: it is built on the first call and shared by every later call.
  static GatewayProcess gateway;
  return gateway;
}

fs::path DemoDatabase(const std::string& name) {
  static std::map<std::string, fs::path> made;
  auto it = made.find(name);
  // A name already built returns its path without running the script again, so changes made by an
  // earlier test remain.
  if (it != made.end()) return it->second;
  const fs::path file = DemoGateway().folder() / name;
  const std::string script = ReadFileBytes(fs::path(DORVAN_SOURCE_DIR) / "data" / "demo" / "demo.sql");
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + file.string());
  char* err = nullptr;
  const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err);
  // The message is copied before sqlite3_free releases it, and the handle is closed before any
  // throw.
  const std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("demo.sql: " + message);
  // A name is remembered only after the script succeeded, so a failed build is tried again on the
  // next call.
  made[name] = file;
  return file;
}

std::unique_ptr<TGatewaySession> DemoSession(INotifier* notifier, const std::string& name,
                                             const fs::path& diagnostics) {
  auto session = std::make_unique<TGatewaySession>();
  session->MssqlApplicationUrl = DemoGateway().Url();
  session->DorvanUserName = GatewayProcess::kUser;
  session->DorvanPassword = GatewayProcess::kPassword;
  session->MssqlConnectionString = "Data Source=" + DemoDatabase(name).string();
  // Diagnostics go to the given folder, or to the gateway's folder when none is given.
  session->SettingsFolder = (diagnostics.empty() ? DemoGateway().folder() : diagnostics).string();
  session->SetNotifier(notifier);
  return session;
}

}  // namespace dorvan::test
