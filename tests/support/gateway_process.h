// Starts the real dorvan-gateway on a free loopback port with a folder of
// its own (page files, credentials for dorvan_user1 / "tulip9", web.config),
// waits for its port file and stops it when the object dies.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace dorvan::test {

class GatewayProcess {
 public:
  static constexpr const char* kUser = "dorvan_user1";
  static constexpr const char* kPassword = "tulip9";

  // webConfig: the text of web.config; empty writes a default one.
  // logFile: where the gateway's standard error goes; empty leaves it with
  // the test's.
  explicit GatewayProcess(const std::string& webConfig = {}, const std::filesystem::path& logFile = {});
  ~GatewayProcess();
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  TempDir& dir() { return dir_; }
  // "http://127.0.0.1:PORT/Dorvan.aspx" and the embedded page's URL.
  std::string Url() const;
  std::string EmbeddedUrl() const;
  // Stops the server (SIGTERM) and waits for it; true when it exited with 0.
  bool Stop();
  // Stops the server when it runs and starts it again on its folder, on
  // `port` (0: the port it had), as a gateway that went away and came back;
  // throws when it cannot have that port. Call it from a thread that lives
  // as long as the server: the server ends with the thread that started it.
  void Restart(int port = 0);
  // Stops the server when it runs and starts it again asking for no port
  // (0), as an operator restarting it does; port() is then what it took.
  void RestartAskingNoPort();
  // True while the process runs.
  bool Running();

  static std::string BinaryPath();

 private:
  // Starts the server, preferring the port, and waits for the port it reports.
  void Spawn(int preferredPort);

  TempDir dir_;
  std::filesystem::path logFile_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace dorvan::test
