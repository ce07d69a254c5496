/*
 * Keeps one server per folder with an exclusive flock on the folder's lock file, and finds, probes
 * and stops the server holding it. The holder writes the one-line record "port pid address" with
 * Publish and replaces it with "0 0 - lastPort" through Clear; every reader parses it from offset
 * 0. FindRunningGateway and StopRunningGateway open the file without creating it and take a
 * successful TryLock on their own descriptor to mean nobody holds it. That probe lock ends when
 * LockFd closes. The record is polled because a server may hold the lock before it has published.
 */
#include "gateway_page/instance/instance_lock.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace dorvan::gateway {

namespace {

// An open lock file, closed with the object.
class LockFd {
 public:
  explicit LockFd(int fd) : fd_(fd) {}
  ~LockFd() {
    if (fd_ >= 0) close(fd_);
  }
  LockFd(const LockFd&) = delete;
  LockFd& operator=(const LockFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// LOCK_NB makes a held lock fail at once instead of blocking; flock locks belong to the open file
// description, so a second open of the file in this same process conflicts as well.
bool TryLock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

// The record "port pid [address]" of the server holding the lock.
bool ReadRecord(int fd, RunningGateway& out) {
  char buf[256] = {0};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return false;
  std::istringstream in(std::string(buf, static_cast<size_t>(n)));
  // Clear's record "0 0 - 8080" parses to port 0 and fails here, so a stopped server's record
  // reads as no holder.
  if (!(in >> out.port >> out.pid) || out.port <= 0) return false;
  std::string address;
  if (in >> address) out.address = address;
  return true;
}

// Waits until the server holding the lock has recorded its port.
bool WaitForRecord(int fd, RunningGateway& out) {
  // 100 tries 50 ms apart give the holder about 5 s to publish.
  for (int i = 0; i < 100; ++i) {
    if (ReadRecord(fd, out)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int OpenExisting(const std::filesystem::path& folder) {
  return open((folder / kLockFileName).c_str(), O_RDWR | O_CLOEXEC);
}

}  // namespace

InstanceLock::InstanceLock(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kLockFileName;
  fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0)
    throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(errno));
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

bool InstanceLock::TryAcquire() { return TryLock(fd_); }

InstanceLock::Holder InstanceLock::WaitForHolder() const {
  Holder holder;
  if (!WaitForRecord(fd_, holder)) holder = {};
  return holder;
}

InstanceLock::Holder InstanceLock::ReadHolder() const {
  Holder holder;
  if (!ReadRecord(fd_, holder)) holder = {};
  return holder;
}

bool InstanceLock::Publish(int port, int pid, const std::string& address) {
  const std::string record = std::to_string(port) + " " + std::to_string(pid) + " " + address + "\n";
  // Truncating first keeps a shorter record from leaving the tail of a longer earlier one behind
  // it.
  return ftruncate(fd_, 0) == 0 &&
         pwrite(fd_, record.data(), record.size(), 0) == static_cast<ssize_t>(record.size());
}

void InstanceLock::Clear(int lastPort) {
  // The file itself stays: a new server may hold it already. Port 0 first:
  // no holder.
  const std::string record = "0 0 - " + std::to_string(lastPort) + "\n";
  if (ftruncate(fd_, 0) != 0 || pwrite(fd_, record.data(), record.size(), 0) < 0) {
  }
}

int InstanceLock::LastPort() const {
  char buf[256] = {0};
  const ssize_t n = pread(fd_, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  std::istringstream in(std::string(buf, static_cast<size_t>(n)));
  int port = 0, pid = 0, kept = 0;
  std::string address;
  if (!(in >> port >> pid)) return 0;
  // Port 0 marks Clear's form, where the kept port follows the placeholder address: "0 0 - 8080"
  // yields 8080.
  if (port == 0 && !(in >> address >> kept)) return 0;
  const int last = port > 0 ? port : kept;
  return last > 0 && last < 65536 ? last : 0;
}

std::optional<RunningGateway> FindRunningGateway(const std::filesystem::path& folder) {
  LockFd fd(OpenExisting(folder));
  // When TryLock succeeds here nobody held the lock.
  if (fd.get() < 0 || TryLock(fd.get())) return std::nullopt;  // no file, or nobody holds it
  RunningGateway running;
  // A holder that never publishes yields a record with port 0 rather than nullopt.
  if (!WaitForRecord(fd.get(), running)) running = {};
  return running;
}

bool HolderAnswers(const InstanceLock::Holder& holder) {
  if (holder.port <= 0) return false;
  std::string host = holder.address;
  // Wildcard listen addresses are reached at loopback.
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::" || host == "[::]") host = "::1";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(holder.port).c_str(), &hints, &found) != 0) return false;
  bool answers = false;
  for (addrinfo* a = found; a && !answers; a = a->ai_next) {
    // The socket is nonblocking so that the connect can be bounded by the one-second poll below.
    int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    if (connect(s, a->ai_addr, a->ai_addrlen) == 0) {
      answers = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // SO_ERROR holds the outcome of the pending connect; zero means it succeeded.
      answers = poll(&p, 1, 1000) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    close(s);
  }
  freeaddrinfo(found);
  return answers;
}

StopResult StopRunningGateway(const std::filesystem::path& folder, std::chrono::milliseconds patience) {
  LockFd fd(OpenExisting(folder));
  if (fd.get() < 0 || TryLock(fd.get())) return StopResult::kNotRunning;
  RunningGateway running;
  if (!WaitForRecord(fd.get(), running) || running.pid <= 0 || kill(running.pid, SIGTERM) != 0)
    return StopResult::kCannotSignal;
  auto released = [&](int tries) {
    for (int i = 0; i < tries; ++i) {
      if (TryLock(fd.get())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // Patience is spent in 50 ms tries, at least one: 10 s gives 200 tries.
  if (released(static_cast<int>(std::max<long long>(1, patience.count() / 50)))) return StopResult::kStopped;
  // The server ends its requests within its drain time; one that did not is stuck.
  // While it holds the lock, the pid is still that server's.
  kill(running.pid, SIGKILL);
  // 40 tries of 50 ms give the killed process about 2 s to release the lock.
  return released(40) ? StopResult::kStopped : StopResult::kStillRunning;
}

}  // namespace dorvan::gateway
