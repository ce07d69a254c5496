// The local web server: dorvan-gateway serving the service folder on
// 127.0.0.1, started by the program when a project uses the local gateway,
// stopped from the Tools menu. It outlives the program (the next start of the
// program finds it running through its port file).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gateway_client/connection_settings.h"
#include "gateway_client/local_gateway.h"
#include "install/local_account.h"

namespace dorvan {

class INotifier;

inline constexpr const char* kPortFileName = "DorvanPortRequest.ini";
// Serialises starts of the local web server across threads and programs.
inline constexpr const char* kStartLockFileName = ".dorvan-start.lock";
// Where the server's standard error (one line per request) goes.
inline constexpr const char* kGatewayLogFileName = "gateway.log";

inline constexpr const char* kMsgResourcesMissingLocal = "Some local resources are missing. Error Code=CAS101";
inline constexpr const char* kMsgStartTimeout = "Timeout waiting for local webserver";

struct TLocalWebServerConfig {
  std::filesystem::path ServiceFolder;
  std::filesystem::path ResourcesFolder;
  std::filesystem::path GatewayProgram;
  // Where the local embedded page may open database files.
  std::vector<std::filesystem::path> EmbeddedDataFolders;
  int PreferredPort = 82;
  // How long a start waits for the port file (checked every 100 ms).
  std::chrono::milliseconds StartTimeout{10000};
  // How long a start waits for another start (thread or program) to finish.
  std::chrono::milliseconds StartLockWait{30000};
  // Messages of starts and stops; shown after the start lock is released.
  INotifier* Notifier = nullptr;
};

// The program's set-up: the service folder in the settings folder, the
// resources folder and dorvan-gateway found from the program's folder, the
// user's home folder and the settings folder as the embedded page's data
// folders.
TLocalWebServerConfig DefaultLocalWebServerConfig(const std::filesystem::path& settingsFolder,
                                                  const std::filesystem::path& programFolder);

// The port the folder's port file holds (the number alone, blanks around it
// allowed); nullopt when it is missing or holds no port.
std::optional<int> ReadPortFile(const std::filesystem::path& folder);

// True when an HTTP server on 127.0.0.1:port answers like the gateway: a GET
// of its page is refused with 405. Waits at most `timeout`.
bool GatewayAnswers(int port, std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));

// What "Test DorvanService" found.
struct TLocalServerTest {
  bool Succeeded = false;
  // The local application URL (with the port), empty when no port was had.
  std::string Url;
};

class TLocalWebServer : public ILocalGateway {
 public:
  // The password store gives the account's password (made at random on first
  // use); it must outlive the server object.
  TLocalWebServer(TLocalWebServerConfig config, ILocalPasswordStore& passwords);

  const TLocalWebServerConfig& Config() const { return config_; }

  // Brings the service folder up to date (UpdateServiceFiles). When a file
  // changed and the server runs, it is stopped before and started again
  // after. Answers the names of the replaced files. Throws EInstallError
  // (CS001, CS002, CS003).
  std::vector<std::string> UpdateServiceFiles();

  // The port of the running server; starts it when the recorded one does not
  // answer. 0 when it could not be started (the reason was shown). Safe from
  // any thread; one start at a time across threads and programs.
  int StartLocalGateway() override;
  // "dorvan_user1" and the kept password. Safe from any thread.
  TLocalGatewayAccount Account() const override;

  // "Stop DorvanService": stops the folder's server and waits for it; true
  // when none runs afterwards.
  bool StopLocalGateway();

  // "Test DorvanService": a scratch request with the main connection's
  // settings (the open project stays as it is) is sent to the local server
  // (started when needed) with test_http.
  TLocalServerTest TestLocalGateway(const TConnectionSettings& mainSettings);

  // The user's own password for the local account: kept, written into the
  // service folder's credentials file (the server reads it with the next
  // request). Throws std::runtime_error or EInstallError.
  void SetPassword(const std::string& password);

 private:
  int StartLocked(std::vector<std::string>& messages);
  void Show(const std::vector<std::string>& messages) const;

  TLocalWebServerConfig config_;
  ILocalPasswordStore& passwords_;
};

}  // namespace dorvan
