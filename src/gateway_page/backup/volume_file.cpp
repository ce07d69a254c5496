#include "gateway_page/backup/volume_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace dorvan::gateway {

VolumeFile::~VolumeFile() { Abandon(); }

bool VolumeFile::Create(const std::filesystem::path& path) {
  Abandon();
  path_ = path;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  buffer_.clear();
  buffer_.reserve(kFlushAt + (64 << 10));
  return fd_ >= 0;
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
  buffer_.clear();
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
