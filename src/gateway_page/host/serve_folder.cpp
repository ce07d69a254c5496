#include "gateway_page/host/serve_folder.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "gateway_page/db/sqlite_connection.h"
#include "gateway_page/host/gateway_server.h"
#include "gateway_page/host/instance_lock.h"
#include "gateway_page/host/port_file.h"
#include "gateway_page/host/site_check.h"
#include "gateway_page/host/web_config.h"

namespace dorvan::gateway {

namespace {

// The running server of the folder reports its port to the new caller.
int ReportRunningServer(const InstanceLock& lock, const std::filesystem::path& folder) {
  InstanceLock::Holder holder = lock.WaitForHolder();
  if (holder.port <= 0) {
    std::fprintf(stderr, "dorvan-gateway: a server runs for this folder but reports no port\n");
    return 1;
  }
  return WritePortFile(folder, holder.port) ? 0 : 1;
}

// Blocks the stop signals in every thread to come; one waiting thread
// takes them.
sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signals;
}

// Serves until a stop signal or the server's own end; true when it ran well.
bool RunUntilStopped(GatewayServer& server, sigset_t signals) {
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    server.Stop();
  });
  bool ok = server.Run();
  // Wake the waiter when the server ended for another reason.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return ok;
}

}  // namespace

int ServeFolder(const ServeFolderOptions& options) {
  const std::filesystem::path& folder = options.folder;
  if (std::string refusal = CheckBindAllowed(folder, options.bindAddress); !refusal.empty()) {
    std::fprintf(stderr, "dorvan-gateway: %s\n", refusal.c_str());
    return 1;
  }
  std::unique_ptr<InstanceLock> lock;
  try {
    lock = std::make_unique<InstanceLock>(folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dorvan-gateway: %s\n", e.what());
    return 1;
  }
  if (!lock->TryAcquire()) return ReportRunningServer(*lock, folder);

  sigset_t signals = BlockStopSignals();
  ConfigureSqliteForServer();  // before the worker threads exist
  HostOptions host;
  host.folder = folder;
  host.bindAddress = options.bindAddress;
  ApplyHostSettings(*LoadWebConfig(folder / "web.config"), host);
  GatewayServer server(host);
  int port = server.Bind(options.preferredPort);
  if (port <= 0) {
    std::fprintf(stderr, "dorvan-gateway: cannot listen on %s\n", options.bindAddress.c_str());
    return 1;
  }
  if (!lock->Publish(port, getpid())) {
    std::fprintf(stderr, "dorvan-gateway: cannot write %s\n", kLockFileName);
    return 1;
  }
  if (!WritePortFile(folder, port)) {
    std::fprintf(stderr, "dorvan-gateway: cannot write %s\n", kPortFileName);
    return 1;
  }
  std::fprintf(stderr, "dorvan-gateway: serving %s on %s:%d\n", folder.c_str(),
               options.bindAddress.c_str(), port);
  bool ok = RunUntilStopped(server, signals);
  lock->Clear();
  std::fprintf(stderr, "dorvan-gateway: stopped\n");
  return ok ? 0 : 1;
}

int StopFolderServer(const std::filesystem::path& folder) {
  switch (StopRunningGateway(folder)) {
    case StopResult::kStopped:
    case StopResult::kNotRunning:
      return 0;
    case StopResult::kCannotSignal:
      std::fprintf(stderr, "dorvan-gateway: cannot stop the server of %s\n", folder.c_str());
      return 1;
    case StopResult::kStillRunning:
      std::fprintf(stderr, "dorvan-gateway: the server of %s did not stop\n", folder.c_str());
      return 1;
  }
  return 1;
}

}  // namespace dorvan::gateway
