// One gateway per folder. The running server holds an exclusive lock on
// ".dorvan-gateway.lock" in the folder for as long as it serves, and keeps
// "port pid address" in that file while it serves, so a second start, a stop
// request or the workbench can find it. The lock goes with the process,
// however it ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace dorvan::gateway {

inline constexpr const char* kLockFileName = ".dorvan-gateway.lock";

// The lock file of one folder, open for as long as the object lives.
class InstanceLock {
 public:
  // Opens the folder's lock file, creating it when missing; raises
  // std::runtime_error with the reason when it cannot.
  explicit InstanceLock(const std::filesystem::path& folder);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock without waiting; false while another server holds it.
  bool TryAcquire();
  // The record of the server holding the lock, given up to 5 s to write it;
  // port 0 when it does not.
  struct Holder {
    int port = 0;
    int pid = 0;
    std::string address = "127.0.0.1";  // the address it listens on
  };
  Holder WaitForHolder() const;
  // The record as it is now; port 0 when there is none (the holder is still
  // starting, or stopping).
  Holder ReadHolder() const;
  // The holder records its port, process id and address; false when it cannot.
  bool Publish(int port, int pid, const std::string& address = "127.0.0.1");
  // The holder clears its record when it stops, keeping the port it had
  // for the next server of the folder (LastPort); no holder is read from it.
  void Clear(int lastPort = 0);
  // The port the folder's last server had (its record, or what it kept when
  // it stopped); 0 when none is known.
  int LastPort() const;

 private:
  int fd_ = -1;
};

// The server that holds a folder's lock (port 0: it has recorded none).
using RunningGateway = InstanceLock::Holder;

// The folder's running server, or nullopt when none runs. A server that is
// still starting is given up to 5 s to record its port.
std::optional<RunningGateway> FindRunningGateway(const std::filesystem::path& folder);

// True when something accepts a connection on the holder's port (at its
// address; a server listening on all addresses is reached at loopback).
bool HolderAnswers(const InstanceLock::Holder& holder);

enum class StopResult { kStopped, kNotRunning, kCannotSignal, kStillRunning };
// Asks the folder's server to stop (SIGTERM) and waits up to `patience` for
// it to release the lock (a stopping server lets its running requests end
// first); a server still holding it then is killed (SIGKILL) and given 2 s
// more.
StopResult StopRunningGateway(const std::filesystem::path& folder,
                              std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace dorvan::gateway
