// The HTTP host of the gateway pages: serves POSTs to /Dorvan.aspx (SQL
// Server) and /DorvanCe.aspx (embedded database files) of one folder, each
// only while its page file exists there. Before any page runs, it refuses what
// a browser sends on behalf of another site (see site_check.h) and anything
// that is not a POST.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gateway_page/request/page_request.h"

namespace dorvan::gateway {

struct HostOptions {
  std::filesystem::path folder;
  std::string bindAddress = "127.0.0.1";
  int threads = 8;                              // web.config "gateway_threads"
  std::size_t maxBodyBytes = 64u << 20;         // "gateway_max_body_mb"
  int headerTimeoutSeconds = 10;                // "gateway_header_timeout_seconds"
  int bodyTimeoutSeconds = 30;                  // "gateway_body_timeout_seconds"
  int readTimeoutSeconds = 30;                  // "gateway_read_timeout_seconds"
  int keepAliveSeconds = 5;                     // "gateway_keep_alive_seconds"
  std::size_t keepAliveMaxCount = 100;
  int maxConnections = 256;                     // "gateway_max_connections"
  int maxConnectionsPerClient = 64;             // "gateway_max_connections_per_client" (a quarter of the total)
  std::vector<std::string> trustedProxies;      // "gateway_trusted_proxies"
  int queueLength = 64;                         // "gateway_queue_length"
  std::size_t memoryBudgetBytes = 256u << 20;   // "gateway_memory_budget_mb"
  std::size_t queryTempSpaceBytes = std::size_t{1024} << 20;  // "query_temp_space_mb": SQLite's temporary files
  int drainSeconds = 30;                        // "gateway_drain_seconds": what a stop gives running requests
  int port = 0;                                 // "gateway_port": the port to listen on (0: none set)
  bool logRequests = true;                      // one line per request on stderr
  // Tests put a fake backend here; empty means the pages' own backends.
  ConnectionOpener openConnection;
};

// Reads the host settings of web.config in the folder into options.
void ApplyHostSettings(const PageSettings& settings, HostOptions& options);

// The answer page the host sends when a page cannot answer: HTTP 500 with the
// reason in the title, in the shape the client shows as "ASPX error: ".
std::string ServerErrorPage(std::string_view reason);

// Request text as it may go into the log: control characters (C0, DEL, C1),
// bytes that are not UTF-8, and the backslash itself become \xHH, so that
// nothing a client sends reaches a terminal as an escape sequence or forges
// a log line.
std::string EscapeForLog(std::string_view text);

class GatewayServer {
 public:
  explicit GatewayServer(HostOptions options);
  ~GatewayServer();

  // Binds to exactly this port (0: any free one); returns the port, or 0
  // when it cannot be had.
  int Bind(int port);
  // Serves until Stop(); returns false when listening failed.
  bool Run();
  // Safe from any thread (not from a signal handler).
  void Stop();
  // Stops accepting; Run returns when the requests on their way have been
  // answered (see HttpServer::Drain). Safe from any thread.
  void Drain();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dorvan::gateway
