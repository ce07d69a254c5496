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
  // Creates the working file of a volume named `name` ("x.db_bak") in the
  // folder: "x.db_bak.PART", made exclusively, under the first name that no
  // finished volume and no other working file holds ("x.db_bak", then
  // "x_2.db_bak", "x_3.db_bak", ...). Jobs that start in the same
  // millisecond thus never share a file, and no file is removed or replaced.
  // False when no file can be made (errno tells why).
  bool CreateFree(const std::filesystem::path& folder, const std::string& name);
  const std::filesystem::path& Path() const { return path_; }
  // The volume's name once finished: Path() without ".PART".
  std::filesystem::path FinishedPath() const;
  // After Finish: gives the working file its finished name, unless a file
  // of that name appeared meanwhile, which stays as it is.
  bool Publish(std::error_code& ec) const;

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
  static constexpr size_t kStartWritebackAt = 8 << 20;
  std::filesystem::path path_;
  std::string buffer_;
  int fd_ = -1;
  size_t written_ = 0;  // bytes in the file
  size_t started_ = 0;  // bytes whose writeback was started
};

}  // namespace dorvan::gateway
