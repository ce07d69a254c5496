// What the host hands the page and what the page hands back. Plain data: the
// page logic never sees HTTP types.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway_page/db/connection.h"
#include "gateway_page/db/query_control.h"

namespace dorvan::gateway {

// The page's configuration (web.config): application settings and named
// connection strings, both in file order.
struct PageSettings {
  std::vector<std::pair<std::string, std::string>> appSettings;
  std::vector<std::pair<std::string, std::string>> connectionStrings;  // name, value

  // Exact, case-sensitive key lookup; fallback when the key is missing.
  std::string AppSetting(std::string_view key, std::string_view fallback = {}) const;
  // A setting that lists values separated by ";": each trimmed, empty ones left out.
  std::vector<std::string> AppSettingList(std::string_view key) const;
  // The "scramble_key" setting, kDefaultScrambleKey when missing or not a
  // number from 0 to 65535.
  std::uint16_t ScrambleKey() const;
};

enum class PageKind { kSqlServer, kEmbedded };

// Opens the request's connection; raises (DbError or another
// std::runtime_error) with the reason when it cannot.
using ConnectionOpener = std::function<std::unique_ptr<Connection>(const std::string& connectionString)>;

struct PageRequest {
  // Form fields in arrival order; names as sent (the page ignores their case).
  std::vector<std::pair<std::string, std::string>> fields;
  std::filesystem::path folder;  // the page's folder
  std::shared_ptr<const PageSettings> settings;
  // Stops the request's running query. The host keeps a copy and calls
  // Cancel(kClientGoneReason) on it when the client goes away. Empty: the
  // page makes its own (the time limit and the gateway's stop still apply).
  std::shared_ptr<QueryControl> queryControl;
  // Empty: the page kind's own backend (ODBC for the SQL Server page, SQLite
  // for the embedded page).
  ConnectionOpener openConnection;
  // The time the backup modes read (file stamps, the age of a progress
  // file); empty: the system clock. Tests put a clock of their own here.
  std::function<std::chrono::system_clock::time_point()> clock;
  // The client's address as the host saw it (the peer of the connection);
  // failed logins are counted per address. Empty: not counted.
  std::string clientAddress;
};

struct PageAnswer {
  std::string body;  // exactly the bytes to send
  std::string contentType = "text/plain; charset=utf-8";
  // Content-Length and Custom-Content-Length, and the no-cache headers.
  std::vector<std::pair<std::string, std::string>> headers;
  // Send the answer no sooner than this (a failed login from an address
  // that failed often); the host waits without holding a worker.
  std::chrono::milliseconds holdFor{0};
};

// A request the page could not answer with a result page: the host sends its
// own error response (HTTP 500, the reason in the page title). Opening the
// connection and errors while rows are read end this way.
struct PageFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace dorvan::gateway
