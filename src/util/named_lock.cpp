/*
 * Implements named locks as exclusive flock locks on files in a private per-user folder, plus
 * waiting lock files. A name is normalised, escaped into a file name and put in the folder from
 * LockFolder. TryAcquire and MutexExists only try flock without blocking, so neither waits on a
 * holder. A TNamedLock owns the descriptor carrying the flock, and closing it frees the lock;
 * TFileLock instead polls until a deadline and holds its lock for its lifetime.
 */
#include "util/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "util/text.h"

namespace dorvan {
namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";
// An escaped name longer than this is cut to at most 150 kept characters, "~" and 16 hex digits,
// 167 in all.
constexpr size_t kMaxLockFileName = 200;
constexpr size_t kKeptNamePart = 150;

std::runtime_error LockError(const std::string& what, int err) {
  return std::runtime_error(what + ": " + std::strerror(err));
}

// A 64-bit xor-then-multiply hash over every byte, written as 16 upper-case hex digits, most
// significant first.
std::string Hash64Hex(std::string_view s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  static const char* digits = "0123456789ABCDEF";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<size_t>(i)] = digits[h & 15];
  return out;
}

// Makes the folder (mode 0700) and checks that it is ours alone.
void EnsurePrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw LockError("Cannot create the lock folder " + folder.string(), errno);
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &st) != 0) throw LockError("Cannot use the lock folder " + folder.string(), errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    throw std::runtime_error("The lock folder " + folder.string() + " is not a folder of this user");
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    throw LockError("Cannot protect the lock folder " + folder.string(), errno);
  }
}

int OpenLockFile(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    // O_NOFOLLOW refuses a symbolic link as the lock file, a created file gets mode 0600, and an
    // open interrupted by a signal is retried.
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// flock without blocking; true when taken, false when another holder has it.
bool TryFlock(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    throw LockError("flock failed", errno);
  }
}

}  // namespace

std::string NormalizeLockName(std::string_view name) {
  // IStartsWith matches the prefix in any case; lower-casing then turns "Global" into "global",
  // which the next step undoes. The backslash is later escaped as "%5C".
  std::string out = IStartsWith(name, kGlobalPrefix) ? std::string(name) : std::string(kGlobalPrefix) + std::string(name);
  out = ToLower(out);
  out[0] = 'G';
  return out;
}

std::string LockFileName(std::string_view name) {
  const std::string normalized = NormalizeLockName(name);
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : normalized) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  // Example: a 201-character escaped name keeps its first 150 characters, or fewer when the cut
  // would split an escape, then "~" and a hash of the whole unescaped normalised name, so names
  // sharing their first part still get different files.
  if (out.size() > kMaxLockFileName) {
    // Never cut inside a "%XX" escape.
    size_t keep = kKeptNamePart;
    while (keep > 0 && (out[keep - 1] == '%' || (keep > 1 && out[keep - 2] == '%'))) --keep;
    out = out.substr(0, keep) + "~" + Hash64Hex(normalized);
  }
  return out;
}

std::filesystem::path LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path folder;
  if (runtime && *runtime) {
    folder = std::filesystem::path(runtime) / "dorvan";
  } else {
    folder = std::filesystem::path("/tmp") / ("dorvan-" + std::to_string(::getuid()));
  }
  EnsurePrivateFolder(folder);
  return folder;
}

TNamedLock::~TNamedLock() { Release(); }

TNamedLock::TNamedLock(TNamedLock&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) {
  other.fd_ = -1;
  other.name_.clear();
}

TNamedLock& TNamedLock::operator=(TNamedLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
    other.name_.clear();
  }
  return *this;
}

void TNamedLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the flock
  fd_ = -1;
  name_.clear();
}

TNamedLock TNamedLock::TryAcquire(std::string_view name) {
  if (name.empty()) throw std::runtime_error("Mutex name cannot be empty.");
  const std::filesystem::path path = LockFolder() / LockFileName(name);
  // Each open makes a new open file description, and flock locks conflict between descriptions, so
  // a second TryAcquire in this same process fails while a handle holds the lock.
  const int fd = OpenLockFile(path, O_RDWR | O_CREAT);
  if (fd < 0) throw LockError("Cannot open the lock file " + path.string(), errno);
  // MutexExists holds a shared lock for a moment: a shared lock that can be
  // had means no holder, only probes, so try again; one that cannot means the
  // lock is held.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  try {
    for (;;) {
      if (TryFlock(fd, LOCK_EX)) {
        TNamedLock lock;
        lock.fd_ = fd;
        lock.name_ = NormalizeLockName(name);
        return lock;
      }
      if (!TryFlock(fd, LOCK_SH)) break;
      ::flock(fd, LOCK_UN);
      // Probes hold their shared lock only for a moment, so retrying 1 ms apart for up to one
      // second outlasts them.
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (...) {
    ::close(fd);
    // The descriptor is closed before the exception goes on, so a failing flock leaves no open
    // file behind.
    throw;
  }
  ::close(fd);
  return {};
}

bool MutexExists(std::string_view name) {
  if (name.empty()) return false;
  const std::filesystem::path path = LockFolder() / LockFileName(name);
  const int fd = OpenLockFile(path, O_RDONLY);
  if (fd < 0) return false;  // a lock that was never taken has no file
  // A shared probe conflicts with a holder's exclusive lock but not with
  // other probes.
  bool free = false;
  try {
    free = TryFlock(fd, LOCK_SH);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  // The shared lock taken when the lock was free has already been dropped by the close above, so
  // the probe never outlives this call.
  return !free;
}

TNamedLock SetMutex(std::string_view name) { return TNamedLock::TryAcquire(name); }

TFileLock::TFileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds wait) {
  fd_ = OpenLockFile(lockFile, O_RDWR | O_CREAT);
  if (fd_ < 0) throw LockError("Cannot open the lock file " + lockFile.string(), errno);
  // With the default 2200 ms the lock is tried about every 20 ms, some 110 times, before giving
  // up.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // A constructor that throws never reaches the destructor, so the handler must close the
  // descriptor itself.
  try {
    while (!TryFlock(fd_, LOCK_EX)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        throw std::runtime_error("The lock file " + lockFile.string() + " is held by another process");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
}

TFileLock::~TFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace dorvan
