/*
 * Reads and writes whole files through POSIX calls, decodes text to UTF-8 on reading and writes
 * text with a UTF-8 byte-order mark. A write goes to a temporary file next to the target, which is
 * then renamed over it, so readers see either the old content or the new. The text helpers repeat
 * failed attempts through WithRetry, which turns exceptions into a false result. ReadTextChecked
 * also tells a missing file from an unreadable one. Fd closes its descriptor on every exit path.
 */
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "util/encoding.h"
#include "util/text.h"

namespace dorvan {
namespace {

// The message holds the operation, the path and the strerror text of the errno saved by the
// caller.
std::runtime_error FileError(const char* what, const std::filesystem::path& path, int err) {
  return std::runtime_error(std::string("Cannot ") + what + " file \"" + path.string() +
                            "\": " + std::strerror(err));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor back without closing it, so the caller can close it and check the result.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part of the bytes; the loop sends the rest and repeats a call that a
    // signal interrupted.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string TempNameFor(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  // The process id and a per-process counter keep concurrent writers, in this process or another,
  // from sharing a temporary name; the name sits next to the target, so rename stays on one file
  // system.
  return path.string() + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// exactMode: the new file gets exactly options.mode, whatever the umask.
void WriteBytesReplacing(const std::filesystem::path& path, std::string_view bytes,
                         const TFileWriteOptions& options, bool exactMode) {
  const std::string temp = TempNameFor(path);
  const auto mode = static_cast<mode_t>(options.mode);
  // The umask masks open's mode, so exactMode follows with fchmod to set options.mode exactly as
  // given.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) throw FileError("write", path, errno);
  if ((exactMode && ::fchmod(fd.get(), mode) != 0) || !WriteAll(fd.get(), bytes) ||
      (options.sync && ::fsync(fd.get()) != 0)) {
    // errno is saved first because unlink may overwrite it.
    const int err = errno;
    ::unlink(temp.c_str());
    throw FileError("write", path, err);
  }
  // close comes before rename so that a close error, which can report a failed earlier write,
  // still stops the replacement.
  if (::close(fd.release()) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw FileError("write", path, err);
  }
}

template <typename Op>
bool WithRetry(std::chrono::milliseconds delay, Op op) {
  // Up to kFileRetryAttempts tries, with a sleep of delay between tries but none after the last;
  // each std::exception counts as a failed try and is not rethrown.
  for (int attempt = 1; attempt <= kFileRetryAttempts; ++attempt) {
    try {
      op();
      return true;
    } catch (const std::exception&) {
      if (attempt < kFileRetryAttempts) std::this_thread::sleep_for(delay);
    }
  }
  return false;
}

}  // namespace

std::string ReadFileBytes(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw FileError("read", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw FileError("read", path, errno);
  // open with O_RDONLY succeeds on a directory, so a directory is refused here with EISDIR.
  if (S_ISDIR(st.st_mode)) throw FileError("read", path, EISDIR);
  std::string out;
  // Only a regular file has a size worth reserving; any other file is still read until end of
  // file.
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  WriteBytesReplacing(path, bytes, TFileWriteOptions{}, false);
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes, const TFileWriteOptions& options) {
  WriteBytesReplacing(path, bytes, options, true);
}

std::string DecodeTextFile(std::string_view bytes) {
  // With a byte-order mark the rest is taken as UTF-8 without a check; without one it is kept when
  // valid UTF-8, else read as Windows-1252.
  if (HasUtf8Bom(bytes)) return std::string(bytes.substr(kUtf8Bom.size()));
  return SystemCodePageToUtf8(bytes);
}

TFileReadOutcome ReadTextChecked(const std::filesystem::path& path, std::string& text,
                                 std::chrono::milliseconds delay) {
  // The outcome stays Unreadable only when every attempt threw.
  TFileReadOutcome outcome = TFileReadOutcome::Unreadable;
  // text is cleared first, so it stays empty when the file is missing or every attempt fails.
  text.clear();
  WithRetry(delay, [&] {
    std::error_code ec;
    // A file that does not exist will not appear by waiting for it.
    if (!std::filesystem::exists(path, ec) && !ec) {
      outcome = TFileReadOutcome::Missing;
      return;
    }
    text = DecodeTextFile(ReadFileBytes(path));
    outcome = TFileReadOutcome::Read;
  });
  return outcome;
}

std::string ReadTextWithRetry(const std::filesystem::path& path, std::chrono::milliseconds delay) {
  std::string text;
  // The outcome is dropped, so a missing file and an unreadable one both give empty text.
  ReadTextChecked(path, text, delay);
  return text;
}

std::vector<std::string> ReadLinesWithRetry(const std::filesystem::path& path,
                                            std::chrono::milliseconds delay) {
  return SplitTextLines(ReadTextWithRetry(path, delay));
}

bool WriteTextWithRetry(const std::filesystem::path& path, std::string_view text,
                        std::chrono::milliseconds delay) {
  std::string bytes;
  bytes.reserve(kUtf8Bom.size() + text.size());
  bytes += kUtf8Bom;
  bytes += text;
  // The byte-order mark is added once, outside the retry, so each attempt writes the same bytes.
  return WithRetry(delay, [&] { WriteFileBytes(path, bytes); });
}

bool WriteLinesWithRetry(const std::filesystem::path& path, const std::vector<std::string>& lines,
                         std::chrono::milliseconds delay) {
  size_t count = lines.size();
  // One trailing empty line is dropped so that split text ending in a line break gains no extra
  // one; example: a, b and an empty line write a CR LF b CR LF.
  if (count > 0 && lines.back().empty()) --count;
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += lines[i];
    text += "\r\n";
  }
  return WriteTextWithRetry(path, text, delay);
}

void AppendToLogFile(const std::filesystem::path& path, std::string_view text) {
  // Creating with O_EXCL tells exactly one writer that the file is new and
  // needs the byte-order mark.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  const bool created = fd >= 0;
  // An existing file is opened for appending without the mark; when neither open works, the
  // function returns without writing or raising an error.
  if (!created) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  Fd guard(fd);
  std::string bytes;
  if (created) bytes += kUtf8Bom;
  bytes += text;
  // With O_APPEND each write lands at the current end of the file, even while other writers
  // append.
  WriteAll(fd, bytes);
}

std::string DatedFileName(std::string_view name, std::chrono::system_clock::time_point time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  long long millis = ms.count() % 1000;
  std::time_t secs = static_cast<std::time_t>(ms.count() / 1000);
  // Before the epoch the remainder is negative; example: -1 ms gives millis -1, which becomes 999
  // in second -1.
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  std::tm tm{};
  // The stamp uses local time: year, month and day, an underscore, hours, minutes and seconds, an
  // underscore, then milliseconds.
  localtime_r(&secs, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d_%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(millis));

  // The extension is the last "." of the last path component.
  const size_t slash = name.find_last_of("/\\");
  const size_t fileStart = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // A dot inside a directory name is no extension; example: dir.v2/log has none, so the stamp goes
  // at its end.
  if (dot == std::string_view::npos || dot < fileStart) dot = name.size();
  std::string_view base = name.substr(0, dot);
  std::string out(base);
  // An underscore separates name and stamp unless the name already ends with one, and an empty
  // file name part always gets one; example: log.txt becomes log_ plus stamp plus .txt, while
  // log_.txt keeps a single underscore.
  if (base.size() <= fileStart || base.back() != '_') out += '_';
  out += stamp;
  out += name.substr(dot);
  return out;
}

}  // namespace dorvan
