// A gateway folder run as a system service beside a remote database: setting
// the folder up (pages, web.config, credentials, a record of what was
// written), the service's own checks and run, and taking the folder down
// again. The service listens on loopback behind the machine's web server,
// which holds the TLS certificate (deploy/deploy_files.h).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "deploy/deploy_files.h"

namespace dorvan::gateway {

// "sha256  name" per file the set-up wrote.
inline constexpr const char* kInstallRecordFileName = ".dorvan-install";
inline constexpr const char* kServiceAccountName = "dorvan_user1";
inline constexpr const char* kPasswordVariable = "DORVAN_PASSWORD";

struct ServiceInstallOptions {
  std::filesystem::path folder;           // absolute
  std::filesystem::path resourcesFolder;  // web.config and the page files to start from
  int port = kDefaultServicePort;
  std::string user = kServiceUserName;    // owner of the folder and its files
  std::string password;                   // empty: a new one is generated
};

struct ServiceInstallReport {
  std::string generatedPassword;   // empty when one was given or the folder's own was kept
  bool credentialsKept = false;    // the folder had credentials of its own
  std::vector<std::string> written;
  std::vector<std::string> kept;   // files edited since the last set-up, left as they are
  std::string bindAddress;         // where the service will listen (its web.config)
  int port = 0;
  int maxBodyMb = 64;
};

// Any failure; the message names the file or the setting.
struct ServiceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Sets the folder up. A new folder is made complete beside its place and
// renamed into it, so a failure leaves none; in an existing one the page
// files are replaced atomically when their content differs, web.config is
// rewritten only while it is as the last set-up left it (an edited one only
// gains the service settings it lacks), and credentials other than the
// shipped ones are kept. The credentials file is written (0600) before
// anything else; the folder becomes 0750, every file the user's. Throws
// ServiceError.
ServiceInstallReport InstallService(const ServiceInstallOptions& options);

// Where the service listens: web.config's gateway_bind (default 127.0.0.1)
// and gateway_port (default 8082).
struct ServiceAddress {
  std::string bind = "127.0.0.1";
  int port = kDefaultServicePort;
};
ServiceAddress ReadServiceAddress(const std::filesystem::path& folder);

// Empty when the folder may be served as a service; otherwise why not: no
// credentials file, credentials others may read, or the shipped password
// (whatever the bind).
std::string CheckServiceFolder(const std::filesystem::path& folder);

// dorvan-gateway --service: the checks, then serving the folder in the
// foreground on exactly its address (no other port), logging to standard
// error, until SIGTERM. The exit status.
int RunService(const std::filesystem::path& folder);

struct ServiceUninstallReport {
  std::vector<std::string> removed;
  std::vector<std::string> kept;  // recorded files changed since (removed too with force)
  bool folderRemoved = false;
};

// Removes the recorded files that are unchanged (with `force`, the changed
// ones too), the record and the server's own files, then the folder when
// empty. Backups, databases and logs stay. Throws ServiceError while a
// gateway serves the folder, or when it holds no record.
ServiceUninstallReport UninstallService(const std::filesystem::path& folder, bool force);

}  // namespace dorvan::gateway
