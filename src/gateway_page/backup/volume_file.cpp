#include "gateway_page/backup/volume_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace dorvan::gateway {

VolumeFile::~VolumeFile() { Abandon(); }

bool VolumeFile::Create(const std::filesystem::path& path) {
  Abandon();
  path_ = path;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  buffer_.clear();
  written_ = started_ = 0;
  buffer_.reserve(kFlushAt + (64 << 10));
  return fd_ >= 0;
}

namespace {

constexpr std::string_view kWorking = ".PART";
constexpr int kMaxSuffix = 10000;

// "x.db_bak" with the suffix before its extension: "x_2.db_bak".
std::string WithSuffix(const std::string& name, int n) {
  if (n == 1) return name;
  const size_t dot = name.rfind('.');
  const std::string suffix = "_" + std::to_string(n);
  return dot == std::string::npos ? name + suffix : name.substr(0, dot) + suffix + name.substr(dot);
}

}  // namespace

bool VolumeFile::CreateFree(const std::filesystem::path& folder, const std::string& name) {
  Abandon();
  for (int n = 1; n <= kMaxSuffix; ++n) {
    const std::filesystem::path finished = folder / WithSuffix(name, n);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(finished, ec))) continue;
    std::filesystem::path working = finished;
    working += kWorking;
    const int fd = ::open(working.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // another job's working file
      return false;
    }
    // A volume finished under this name between the look and the create
    // keeps it: this working file goes and the next name is tried.
    if (std::filesystem::exists(std::filesystem::symlink_status(finished, ec))) {
      ::close(fd);
      ::unlink(working.c_str());
      continue;
    }
    fd_ = fd;
    path_ = working;
    buffer_.clear();
    written_ = started_ = 0;
    buffer_.reserve(kFlushAt + (64 << 10));
    return true;
  }
  errno = EEXIST;
  return false;
}

std::filesystem::path VolumeFile::FinishedPath() const {
  std::string p = path_.string();
  if (p.size() > kWorking.size() && p.compare(p.size() - kWorking.size(), kWorking.size(), kWorking) == 0)
    p.resize(p.size() - kWorking.size());
  return p;
}

bool VolumeFile::Publish(std::error_code& ec) const {
  const std::filesystem::path to = FinishedPath();
  ec.clear();
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  // A file system without the no-replace rename: a new link fails on a
  // name that exists.
  if (::link(path_.c_str(), to.c_str()) != 0) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  ::unlink(path_.c_str());
  return true;
}

void VolumeFile::Flush() {
  if (fd_ < 0) throw std::runtime_error("the backup file is not open: " + path_.string());
  const char* p = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
      throw std::runtime_error("cannot write " + path_.string() + ": " + reason);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  written_ += buffer_.size();
  buffer_.clear();
  // The disk gets what was written while the job goes on, so that the sync
  // at its end has little left to wait for. A hint only: Finish's sync is
  // the one that tells.
  if (written_ - started_ >= kStartWritebackAt) {
    ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
}

void VolumeFile::Finish() {
  Flush();
  if (::fsync(fd_) != 0) throw std::runtime_error("cannot write " + path_.string() + ": " + std::strerror(errno));
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw std::runtime_error("cannot write " + path_.string() + ": " + std::strerror(errno));
}

void VolumeFile::Abandon() noexcept {
  if (fd_ < 0) return;
  try {
    Flush();
  } catch (const std::exception&) {
  }
  ::close(fd_);
  fd_ = -1;
}

}  // namespace dorvan::gateway
