#include "gateway_page/host/serve_folder.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "gateway_page/db/odbc_connection.h"
#include "gateway_page/db/query_control.h"
#include "gateway_page/db/sqlite_confinement.h"
#include "gateway_page/db/sqlite_connection.h"
#include "gateway_page/host/gateway_server.h"
#include "gateway_page/instance/instance_lock.h"
#include "gateway_page/instance/port_file.h"
#include "gateway_page/host/site_check.h"
#include "gateway_page/host/web_config.h"

namespace dorvan::gateway {

namespace {

// How long a stopping server gives its requests to end once their drain
// time is over and their queries are stopped: a request may wait on other
// things (a login to a silent server, a slow client).
constexpr std::chrono::seconds kStopGrace{5};
// How long a stopping server's requests have, once their queries are
// stopped, to send the answer that names the stop before the server closes.
constexpr std::chrono::seconds kAnswerWait{2};
// How long a start waits for the server that holds the folder to answer on
// its port, or to let the folder go; a server that is stopping is given its
// drain time and the grace after it as well.
constexpr std::chrono::seconds kHolderWait{10};

enum class Holding { kReported, kTakenOver, kFailed };

// Another process holds the folder. Its port goes into the port file only
// once something answers there; a holder that is stopping (its record
// cleared) lets the folder go, and this start takes it over.
Holding JoinRunningServer(InstanceLock& lock, const std::filesystem::path& folder, std::chrono::seconds drain) {
  const auto deadline = std::chrono::steady_clock::now() + kHolderWait + drain + kAnswerWait + kStopGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (lock.TryAcquire()) return Holding::kTakenOver;
    InstanceLock::Holder holder = lock.ReadHolder();
    if (holder.port > 0 && HolderAnswers(holder))
      return WritePortFile(folder, holder.port) ? Holding::kReported : Holding::kFailed;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "dorvan-gateway: a server holds this folder but does not answer on its port\n");
  return Holding::kFailed;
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

// What a stop takes back before the server closes: from now on a start finds
// no port to report, and the workbench no port file of this server. The
// lock file keeps the port for the next server of the folder.
void Withdraw(InstanceLock& lock, const std::filesystem::path& folder, int port) {
  lock.Clear(port);
  if (ReadPortFile(folder) == port) {
    std::error_code ec;
    std::filesystem::remove(folder / kPortFileName, ec);
  }
}

// Serves until a stop signal or the server's own end; true when it ran well.
// A stop withdraws the port and drains the server: no new connection, and
// the requests on their way are answered. Those still running after the
// drain time have their queries stopped; what does not end within
// kStopGrace more ends with the process.
bool RunUntilStopped(GatewayServer& server, sigset_t signals, InstanceLock& lock,
                     const std::filesystem::path& folder, int port, std::chrono::seconds drain) {
  std::mutex mutex;
  std::condition_variable endedChanged;
  bool ended = false;
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (ended) return;  // woken by the server's own end
    }
    Withdraw(lock, folder, port);
    server.Drain();
    std::unique_lock<std::mutex> guard(mutex);
    if (endedChanged.wait_for(guard, drain, [&] { return ended; })) return;
    guard.unlock();
    if (drain.count() > 0)
      std::fprintf(stderr, "dorvan-gateway: requests still ran after the drain time (%d s); stopping them\n",
                   static_cast<int>(drain.count()));
    CancelAllQueries(kGatewayStoppingReason);
    // The stopped requests answer, naming the stop, and the drain ends.
    guard.lock();
    if (endedChanged.wait_for(guard, kAnswerWait, [&] { return ended; })) return;
    guard.unlock();
    server.Stop();
    guard.lock();
    if (!endedChanged.wait_for(guard, kStopGrace, [&] { return ended; })) {
      std::fprintf(stderr, "dorvan-gateway: requests did not end within %d s; stopped\n",
                   static_cast<int>(kStopGrace.count()));
      _exit(0);
    }
  });
  bool ok = server.Run();
  {
    std::lock_guard<std::mutex> guard(mutex);
    ended = true;
  }
  endedChanged.notify_all();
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
  if (!lock->TryAcquire()) {
    if (options.exactly) {
      std::fprintf(stderr, "dorvan-gateway: another gateway serves %s\n", folder.c_str());
      return 1;
    }
    HostOptions settings;
    ApplyHostSettings(*LoadWebConfig(folder / "web.config"), settings);
    switch (JoinRunningServer(*lock, folder, std::chrono::seconds(settings.drainSeconds))) {
      case Holding::kReported: return 0;
      case Holding::kFailed: return 1;
      case Holding::kTakenOver: break;
    }
  }

  sigset_t signals = BlockStopSignals();
  HostOptions host;
  host.folder = folder;
  host.bindAddress = options.bindAddress;
  ApplyHostSettings(*LoadWebConfig(folder / "web.config"), host);
  ConfigureSqliteForServer(host.memoryBudgetBytes);  // before the worker threads exist
  if (!PlaceTemporaryFiles(folder / kTemporaryFolderName, host.queryTempSpaceBytes))
    std::fprintf(stderr, "dorvan-gateway: cannot make %s: SQLite's temporary files go to the system's folder\n",
                 (folder / kTemporaryFolderName).c_str());
  GatewayServer server(host);
  if (options.exactly) {
    if (server.Bind(options.preferredPort) != options.preferredPort) {
      std::fprintf(stderr, "dorvan-gateway: cannot listen on %s:%d (the port is taken or not allowed)\n",
                   options.bindAddress.c_str(), options.preferredPort);
      return 1;
    }
  }
  // A restarted server stays where a proxy in front expects it: the
  // configured port, else the one asked for, else the one the folder's last
  // server had, else any free one.
  int port = options.exactly ? options.preferredPort : 0;
  for (int candidate : {host.port > 0 ? host.port : options.preferredPort, lock->LastPort()})
    if (port <= 0 && candidate > 0) port = server.Bind(candidate);
  if (port <= 0) port = server.Bind(0);
  if (port <= 0) {
    std::fprintf(stderr, "dorvan-gateway: cannot listen on %s\n", options.bindAddress.c_str());
    return 1;
  }
  // The port is bound and listening: connections wait for the workers.
  if (!lock->Publish(port, getpid(), options.bindAddress)) {
    std::fprintf(stderr, "dorvan-gateway: cannot write %s\n", kLockFileName);
    return 1;
  }
  if (!WritePortFile(folder, port)) {
    std::fprintf(stderr, "dorvan-gateway: cannot write %s\n", kPortFileName);
    lock->Clear();
    return 1;
  }
  std::fprintf(stderr, "dorvan-gateway: serving %s on %s:%d\n", folder.c_str(),
               options.bindAddress.c_str(), port);
  bool ok = RunUntilStopped(server, signals, *lock, folder, port, std::chrono::seconds(host.drainSeconds));
  Withdraw(*lock, folder, port);
  std::fprintf(stderr, "dorvan-gateway: stopped\n");
  // A thread still inside the driver must not meet the process's exit
  // handlers tearing the driver down.
  if (AbandonedOdbcLogins() > 0) _exit(ok ? 0 : 1);
  return ok ? 0 : 1;
}

int StopFolderServer(const std::filesystem::path& folder) {
  // The server drains first: it is given its drain time and the grace after.
  HostOptions host;
  ApplyHostSettings(*LoadWebConfig(folder / "web.config"), host);
  const auto patience = std::chrono::seconds(host.drainSeconds) + kAnswerWait + kStopGrace + std::chrono::seconds(5);
  switch (StopRunningGateway(folder, patience)) {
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
