// The HTTP host of the gateway pages: serves POSTs to /Dorvan.aspx (SQL
// Server) and /DorvanCe.aspx (embedded database files) of one folder, each
// only while its page file exists there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "gateway_page/page_request.h"

namespace dorvan::gateway {

struct HostOptions {
  std::filesystem::path folder;
  std::string bindAddress = "127.0.0.1";
  int threads = 8;                              // web.config "gateway_threads"
  std::size_t maxBodyBytes = 256u << 20;        // "gateway_max_body_mb"
  int readTimeoutSeconds = 30;                  // "gateway_read_timeout_seconds"
  int keepAliveSeconds = 5;                     // "gateway_keep_alive_seconds"
  std::size_t keepAliveMaxCount = 100;
  bool logRequests = true;                      // one line per request on stderr
  // Tests put a fake backend here; empty means the pages' own backends.
  ConnectionOpener openConnection;
};

// Reads the host settings of web.config in the folder into options.
void ApplyHostSettings(const PageSettings& settings, HostOptions& options);

// The answer page the host sends when a page cannot answer: HTTP 500 with the
// reason in the title, in the shape the client shows as "ASPX error: ".
std::string ServerErrorPage(std::string_view reason);

class GatewayServer {
 public:
  explicit GatewayServer(HostOptions options);
  ~GatewayServer();

  // Binds to the preferred port, or to a free port when that cannot be had.
  // Returns the port, or 0 when nothing could be bound.
  int Bind(int preferredPort);
  // Serves until Stop(); returns false when listening failed.
  bool Run();
  // Safe from any thread (not from a signal handler).
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dorvan::gateway
