/*
 * Progress files and the job lock, as running jobs and progress requests share them. Each append
 * opens the file, writes one whole line and closes it again, so no descriptor stays open between
 * lines. Readers open with O_NOFOLLOW and take either a ProgressState (whether the file exists,
 * its age by modification time, whether it has an end mark) or the complete CR LF lines after a
 * byte offset. JobLock keeps an flock on its own descriptor and uses the lock file's content as a
 * note. DecideInit and CheckResult turn a ProgressState into the init and check answers, measured
 * against kSilenceLimit.
 */
#include "gateway_page/backup/progress_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>

#include "util/text.h"

namespace dorvan::gateway {

namespace {

// Loops because write may take fewer bytes than asked. EINTR is retried; any other failure or a
// zero count returns false, and part of the bytes may already be in the file.
bool WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// O_APPEND puts each write at the file's current end even while others append. O_NOFOLLOW refuses
// a link at the path. A failing close also counts as a failure.
bool AppendOnce(const std::filesystem::path& file, std::string_view line) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, line);
  if (::close(fd) != 0) ok = false;
  return ok;
}

void AppendWithRetries(const std::filesystem::path& file, std::string_view text, int attempts,
                       std::chrono::milliseconds pause) {
  // CR LF is added once, before the loop, so every attempt writes the same full line. With
  // attempts of 0 or less nothing is written. A pause follows every failed attempt, the last one
  // included.
  std::string line(text);
  line.append("\r\n");
  for (int i = 0; i < attempts; ++i) {
    if (AppendOnce(file, line)) return;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace

void AppendProgressX20(const std::filesystem::path& file, std::string_view text) {
  AppendWithRetries(file, text, 20, std::chrono::milliseconds(50));
}

// 150 attempts with 200 ms pauses come to up to 30 s of sleeping, against 20 × 50 ms = 1 s for an
// ordinary line.
void AppendProgressEndMark(const std::filesystem::path& file, std::string_view text) {
  AppendWithRetries(file, text, 150, std::chrono::milliseconds(200));
}

void TouchProgress(const std::filesystem::path& file, BackupTimePoint t) {
  // Access and modification time are both set to t, split from nanoseconds since the epoch: 1.5 s
  // gives tv_sec 1 and tv_nsec 500000000. The result of utimensat is ignored.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(ns / 1000000000);
  times[0].tv_nsec = static_cast<long>(ns % 1000000000);
  times[1] = times[0];
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

ProgressState ReadProgressState(const std::filesystem::path& file, BackupTimePoint now) {
  ProgressState state;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A file that exists but cannot be opened still counts as there.
    struct stat st {};
    state.exists = ::stat(file.c_str(), &st) == 0;
    return state;
  }
  state.exists = true;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // The age is now minus the modification time, clamped at 0 when `now` lies before the write.
    // If fstat fails, the age stays 0.
    state.ageSeconds = std::max(0.0, std::chrono::duration<double>(now - written).count());
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  // The end mark counts anywhere in the text, not only on the last line.
  state.ended = text.find("<completed>") != std::string::npos || text.find("<canceled>") != std::string::npos;
  return state;
}

namespace {

// Up to maxBytes of a regular file (never through a link) from offset, which
// is set to 0 when it lies outside the file; nullopt when there is no such file.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, long long& offset, std::size_t maxBytes) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // The offset is passed by reference, so a reset here is seen by the caller. Example: offset 500
  // on a 200-byte file becomes 0. An offset equal to the size reads nothing.
  if (offset < 0 || offset > static_cast<long long>(st.st_size)) offset = 0;
  std::string data(std::min(maxBytes, static_cast<std::size_t>(st.st_size - offset)), '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(offset + static_cast<long long>(got)));
    if (n < 0 && errno == EINTR) continue;
    // If the file shrank after fstat, pread ends early and the resize below trims the unread room.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  return data;
}

}  // namespace

std::optional<std::string> ReadFileInFolder(const std::filesystem::path& file, std::size_t maxBytes) {
  // Always from the start of the file.
  long long offset = 0;
  return ReadRegularFile(file, offset, maxBytes);
}

std::optional<ProgressLines> ReadProgressLines(const std::filesystem::path& file, long long offset,
                                               std::size_t maxBytes) {
  // A new job's file is shorter than where the client had read to: from the start.
  std::optional<std::string> read = ReadRegularFile(file, offset, maxBytes);
  if (!read) return std::nullopt;
  std::string& data = *read;
  ProgressLines lines;
  // Only complete lines are given. Example: from offset 0, "a\r\nb" keeps "a\r\n" with position 3,
  // and "b" is read again next time. Without any CR LF the text is empty and the position stays at
  // the offset.
  size_t end = data.rfind("\r\n");
  if (end != std::string::npos) data.resize(end + 2);
  else data.clear();
  lines.position = offset + static_cast<long long>(data.size());
  lines.text = std::move(data);
  return lines;
}

JobLock::~JobLock() { Release(); }

// The source is set to -1, so only one object closes the descriptor.
JobLock::JobLock(JobLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

JobLock& JobLock::operator=(JobLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

JobLock JobLock::TryAcquire(const std::filesystem::path& lockFile) {
  JobLock lock;
  // Each taking opens the file anew: flock locks belong to the open file, so
  // two takings in one process exclude each other as well.
  int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return lock;
  int rc;
  do {
    // LOCK_NB fails at once while another open file holds the lock. Only EINTR is retried.
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return lock;
  }
  lock.fd_ = fd;
  return lock;
}

void JobLock::Release() {
  if (fd_ >= 0) {
    ::close(fd_);  // drops the lock
    fd_ = -1;
  }
}

std::string JobLock::Noted() const {
  std::string text;
  if (fd_ < 0) return text;
  char buffer[512];
  ssize_t n;
  off_t at = 0;
  // pread from offset 0 leaves the file position alone. The size is checked before each append, so
  // up to 511 bytes past 4096 can be read.
  while ((n = ::pread(fd_, buffer, sizeof buffer, at)) > 0 && text.size() < 4096) {
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

void JobLock::Note(std::string_view text) {
  if (fd_ < 0) return;
  // The note is truncated before it is rewritten. A failed truncate keeps the old note. The pwrite
  // result is ignored, so a short write leaves a partial note.
  if (::ftruncate(fd_, 0) != 0) return;
  [[maybe_unused]] ssize_t n = ::pwrite(fd_, text.data(), text.size(), 0);
}

std::string InProgressRefusal(const InitVerdict& verdict) {
  if (verdict.running)
    return "error: another backup is in progress. Its job is running; a new one may start as soon as it ends";
  return "error: another backup is in progress. Please try in " + std::to_string(verdict.waitSeconds) + " seconds";
}

void RemoveEmptyCrashedVolume(const std::filesystem::path& folder, std::string_view noted) {
  const std::string name(Trim(noted));
  constexpr std::string_view kEnding = ".db_bak.PART";
  // The name must be a plain file name with the ending, so folder / name stays inside the folder.
  // The bare ".db_bak.PART" fails the size check.
  if (name.size() <= kEnding.size() || !EndsWith(name, kEnding) || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    return;
  const std::filesystem::path file = folder / name;
  struct stat st {};
  // lstat does not follow a link. Only a regular file of 0 bytes is removed, and a failed remove
  // is ignored.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return;
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

InitVerdict DecideInit(const ProgressState& progress, bool lockHeld) {
  const double limit = static_cast<double>(kSilenceLimit.count());
  InitVerdict v;
  if (lockHeld) {
    v.refuse = true;
    v.running = true;
    // At least 1 s. Example: a held lock at age 75 s gives max(1, −15) = 1; at age 12.4 s it gives
    // llround(47.6) = 48.
    v.waitSeconds = std::max(1LL, std::llround(limit - progress.ageSeconds));
    return v;
  }
  // Example: an unended file 59.6 s old is refused with llround(0.4) = 0 s to wait.
  if (progress.exists && !progress.ended && progress.ageSeconds < limit) {
    v.refuse = true;
    v.waitSeconds = std::llround(limit - progress.ageSeconds);
  }
  return v;
}

long long CheckResult(const ProgressState& progress) {
  if (!progress.exists) return -1;
  if (progress.ended) return -2;
  // llround rounds halves away from zero: 12.5 s gives 13.
  return std::llround(progress.ageSeconds);
}

}  // namespace dorvan::gateway
