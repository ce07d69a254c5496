// A backup file being written: appended through a buffer of bounded size,
// so rows go from the reader to the disk without the file being held in
// memory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dorvan::gateway {

class VolumeFile {
 public:
  VolumeFile() = default;
  ~VolumeFile();
  VolumeFile(const VolumeFile&) = delete;
  VolumeFile& operator=(const VolumeFile&) = delete;

  // Creates the file empty (mode 0644); false when it cannot be made.
  bool Create(const std::filesystem::path& path);
  const std::filesystem::path& Path() const { return path_; }

  void Write(std::string_view s) {
    buffer_.append(s);
    if (buffer_.size() >= kFlushAt) Flush();
  }
  // Appends directly to the buffer; call Written() afterwards.
  std::string& Buffer() { return buffer_; }
  void Written() {
    if (buffer_.size() >= kFlushAt) Flush();
  }

  // Writes out the buffer. Raises std::runtime_error naming the file and the
  // reason (a full disk, for example).
  void Flush();
  // Flush, then the file's bytes to the disk, then closed.
  void Finish();
  // Closed as it is; what was buffered is written when possible.
  void Abandon() noexcept;

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  std::filesystem::path path_;
  std::string buffer_;
  int fd_ = -1;
};

}  // namespace dorvan::gateway
