// What dorvan-gateway does: serve one folder until it is told to stop, or
// stop the server of a folder. One server per folder (instance_lock.h); the
// port goes into the folder's port file (port_file.h).
#pragma once

#include <filesystem>
#include <string>

namespace dorvan::gateway {

struct ServeFolderOptions {
  std::filesystem::path folder;  // absolute and existing
  int preferredPort = 82;        // a free port when this one cannot be had
  std::string bindAddress = "127.0.0.1";
  // A service: the preferred port or nothing (a proxy in front reaches only
  // that port), and no joining a server that holds the folder already.
  bool exactly = false;
};

// Serves the folder's pages until SIGTERM, SIGINT or SIGHUP. When a server
// of the folder runs already, writes its port into the port file and returns
// at once (with `exactly`, fails instead). Gives the exit status: 0, or 1 with the reason on standard error.
// Takes over the process's signals: call it from main() alone.
int ServeFolder(const ServeFolderOptions& options);

// Stops the folder's server and waits for it to end; 0 also when none runs,
// 1 with the reason on standard error.
int StopFolderServer(const std::filesystem::path& folder);

}  // namespace dorvan::gateway
