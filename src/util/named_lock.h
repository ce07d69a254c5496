// Named locks shared by the program's instances of one user (the instance
// number, editor pages, objects and tables being edited, settings files, the
// project manager), and lock files that serialise writers of a shared file.
//
// A named lock is an exclusive flock on a file in a per-user runtime folder.
// The kernel drops it when its holder closes it or the process ends, so a
// crashed instance never leaves a lock behind. Lock files are left in place:
// removing one would race with a process that has just opened it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace dorvan {

// "Global\" put in front unless the name already begins with it (in any
// case), then the whole name lower-cased (ASCII letters), then its first
// character made "G" again: "Dorvan1" -> "Global\dorvan1".
std::string NormalizeLockName(std::string_view name);

// The file name of a lock: the normalised name with every byte other than
// ASCII letters, digits, "-", "_" and "." written as "%" and two upper-case
// hexadecimal digits. Names too long for a file name keep their first part
// and get a hash of the whole name after "~".
std::string LockFileName(std::string_view name);

// $XDG_RUNTIME_DIR/dorvan, or /tmp/dorvan-<uid> when that variable is unset
// or empty; created with mode 0700. Throws std::runtime_error when the folder
// cannot be made, or when it is a symbolic link, is owned by another user or
// can be entered by others (a folder we own is narrowed to 0700).
std::filesystem::path LockFolder();

// One held named lock; releases it when it dies. Move-only.
class TNamedLock {
 public:
  TNamedLock() = default;
  ~TNamedLock();
  TNamedLock(TNamedLock&& other) noexcept;
  TNamedLock& operator=(TNamedLock&& other) noexcept;
  TNamedLock(const TNamedLock&) = delete;
  TNamedLock& operator=(const TNamedLock&) = delete;

  // Takes the lock, or answers an empty handle when it is held: by another
  // process, or by another handle of this process (as a second creation of a
  // named system lock fails). Throws std::runtime_error for an empty name and
  // when the lock folder or file cannot be made.
  static TNamedLock TryAcquire(std::string_view name);

  bool Held() const { return fd_ >= 0; }
  explicit operator bool() const { return Held(); }
  // The normalised name; empty for an empty handle.
  const std::string& Name() const { return name_; }
  void Release();

 private:
  int fd_ = -1;
  std::string name_;
};

// True when the lock is held by anyone, this process included. Never takes
// the lock in a way that could make a concurrent TryAcquire fail.
bool MutexExists(std::string_view name);
// TryAcquire under the name the rest of the program knows it by.
TNamedLock SetMutex(std::string_view name);

// An exclusive lock on a lock file beside a shared data file (for example
// "DorvanProjects.ini.lock"), held while one writer reloads, merges and
// replaces the data file. Waits for another holder up to `wait`.
class TFileLock {
 public:
  // Throws std::runtime_error when the lock file cannot be opened or the lock
  // is still held elsewhere after `wait`.
  explicit TFileLock(const std::filesystem::path& lockFile,
                     std::chrono::milliseconds wait = std::chrono::milliseconds(2200));
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace dorvan
