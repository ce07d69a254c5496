// dorvan-gateway FOLDER [PORT] [EXTRA] [--bind ADDR]
// dorvan-gateway --stop FOLDER
//
// Serves the gateway pages of FOLDER, writes the port it listens on into
// FOLDER/DorvanPortRequest.ini, and keeps one server per folder: started
// again while one runs, it reports that server's port and exits 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gateway_page/db/sqlite_connection.h"
#include "gateway_page/host/gateway_server.h"
#include "gateway_page/host/web_config.h"
#include "util/text.h"

namespace fs = std::filesystem;
using namespace dorvan;
using namespace dorvan::gateway;

namespace {

constexpr const char* kPortFile = "DorvanPortRequest.ini";
constexpr const char* kLockFile = ".dorvan-gateway.lock";

void Usage() {
  std::fprintf(stderr,
               "usage: dorvan-gateway FOLDER [PORT] [EXTRA] [--bind ADDR]\n"
               "       dorvan-gateway --stop FOLDER\n"
               "Serves /Dorvan.aspx and /DorvanCe.aspx of FOLDER (each while its page file exists)\n"
               "on ADDR (default 127.0.0.1), port PORT (default 82, else a free port), and writes\n"
               "the port into FOLDER/%s.\n",
               kPortFile);
}

bool WritePortFile(const fs::path& folder, int port) {
  fs::path tmp = folder / (std::string(kPortFile) + ".tmp" + std::to_string(getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << port;
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, folder / kPortFile, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

// The lock file holds "port pid" of the running server.
bool ReadLockInfo(int fd, int& port, int& pid) {
  char buf[64] = {0};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return false;
  std::istringstream in(std::string(buf, static_cast<size_t>(n)));
  return static_cast<bool>(in >> port >> pid) && port > 0;
}

// Waits until the running server has put its port into the lock file.
bool WaitForLockInfo(int fd, int& port, int& pid) {
  for (int i = 0; i < 100; ++i) {
    if (ReadLockInfo(fd, port, pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int Stop(const fs::path& folder) {
  int fd = open((folder / kLockFile).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;  // nothing runs
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    close(fd);
    return 0;  // not held: nothing runs
  }
  int port = 0, pid = 0;
  if (!WaitForLockInfo(fd, port, pid) || pid <= 0 || kill(pid, SIGTERM) != 0) {
    std::fprintf(stderr, "dorvan-gateway: cannot stop the server of %s\n", folder.c_str());
    close(fd);
    return 1;
  }
  for (int i = 0; i < 200; ++i) {  // up to 10 s
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      close(fd);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "dorvan-gateway: the server of %s did not stop\n", folder.c_str());
  close(fd);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "127.0.0.1";
  std::vector<std::string> positional;
  bool stop = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else if (a == "--bind" && i + 1 < argc) {
      bind = argv[++i];
    } else if (a == "--stop") {
      stop = true;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty()) {
    Usage();
    return 2;
  }
  std::error_code ec;
  fs::path folder = fs::absolute(positional[0], ec);
  if (ec || !fs::is_directory(folder, ec)) {
    std::fprintf(stderr, "dorvan-gateway: no such folder: %s\n", positional[0].c_str());
    return 2;
  }
  folder = fs::canonical(folder, ec);
  if (stop) return Stop(folder);

  int preferred = 82;
  if (positional.size() > 1) {
    int p = 0;
    if (TryParseInt(positional[1], p) && p > 0 && p < 65536) preferred = p;
  }
  // positional[2] (EXTRA, the literal "{2}") carries nothing.

  int lockFd = open((folder / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) {
    std::fprintf(stderr, "dorvan-gateway: cannot create %s: %s\n", (folder / kLockFile).c_str(), std::strerror(errno));
    return 1;
  }
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    int port = 0, pid = 0;
    if (!WaitForLockInfo(lockFd, port, pid)) {
      std::fprintf(stderr, "dorvan-gateway: a server runs for this folder but reports no port\n");
      return 1;
    }
    return WritePortFile(folder, port) ? 0 : 1;
  }

  // Signals go to one waiting thread, which stops the server.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  ConfigureSqliteForServer();  // before the worker threads exist
  HostOptions options;
  options.folder = folder;
  options.bindAddress = bind;
  ApplyHostSettings(*LoadWebConfig(folder / "web.config"), options);
  GatewayServer server(options);
  int port = server.Bind(preferred);
  if (port <= 0) {
    std::fprintf(stderr, "dorvan-gateway: cannot listen on %s\n", bind.c_str());
    return 1;
  }
  std::string info = std::to_string(port) + " " + std::to_string(getpid()) + "\n";
  if (ftruncate(lockFd, 0) != 0 || pwrite(lockFd, info.data(), info.size(), 0) != static_cast<ssize_t>(info.size())) {
    std::fprintf(stderr, "dorvan-gateway: cannot write %s\n", kLockFile);
    return 1;
  }
  if (!WritePortFile(folder, port)) {
    std::fprintf(stderr, "dorvan-gateway: cannot write %s\n", kPortFile);
    return 1;
  }
  std::fprintf(stderr, "dorvan-gateway: serving %s on %s:%d\n", folder.c_str(), bind.c_str(), port);

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    server.Stop();
  });
  bool ok = server.Run();
  // Wake the waiter when the server ended for another reason.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  // Leave the lock file (it may be held by a new server already), clear our info.
  if (ftruncate(lockFd, 0) != 0) {
  }
  close(lockFd);
  std::fprintf(stderr, "dorvan-gateway: stopped\n");
  return ok ? 0 : 1;
}
