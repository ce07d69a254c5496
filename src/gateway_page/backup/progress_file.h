// The files a running job shares with the progress requests: the progress
// file (appended to, read by byte offset), the cancel file, and the job lock
// that keeps one job per workstation and job type, with the rules the
// progress modes decide by.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gateway_page/backup/backup_time.h"

namespace dorvan::gateway {

// Appends text and CR LF to the progress file (created when missing) in one
// write. A failing write is tried again, 20 attempts in all, then the line is
// given up: progress never fails a job.
void AppendProgressX20(const std::filesystem::path& file, std::string_view text);
// The same for an end mark ("<completed>", "<canceled>"), tried for much
// longer (about 30 seconds), since a job without one reads as dead.
void AppendProgressEndMark(const std::filesystem::path& file, std::string_view text);

// Gives the progress file the time t as its last write, so a job that is busy
// inside one long statement does not look silent. Missing file: nothing.
void TouchProgress(const std::filesystem::path& file, BackupTimePoint t);

// A progress file as the progress modes see it.
struct ProgressState {
  bool exists = false;
  bool ended = false;            // holds "<completed>" or "<canceled>"
  double ageSeconds = 0;         // since its last write, by the given clock
};
ProgressState ReadProgressState(const std::filesystem::path& file, BackupTimePoint now);

// Complete lines of the progress file from a byte offset: everything up to
// and including the last CR LF, and the offset after it. An offset past the
// end reads from 0. At most maxBytes are read. nullopt when the file cannot
// be opened.
struct ProgressLines {
  std::string text;
  long long position = 0;
};
std::optional<ProgressLines> ReadProgressLines(const std::filesystem::path& file, long long offset,
                                               std::size_t maxBytes = 1 << 20);

// A small file of the backup folder (the next job's details), up to
// maxBytes; nullopt when it is missing, no regular file, or a link (never
// followed).
std::optional<std::string> ReadFileInFolder(const std::filesystem::path& file, std::size_t maxBytes = 1 << 20);

// The job lock: an exclusive lock on the workstation's lock file, held for a
// job's life. The kernel drops it with its holder, so a job that died never
// keeps it. Also excludes a second holder in the same process.
class JobLock {
 public:
  JobLock() = default;
  ~JobLock();
  JobLock(JobLock&& other) noexcept;
  JobLock& operator=(JobLock&& other) noexcept;
  JobLock(const JobLock&) = delete;
  JobLock& operator=(const JobLock&) = delete;

  // Takes the lock, or an empty handle when someone holds it. An empty handle
  // also when the lock file cannot be made (the folder is then unusable anyway
  // and the caller's file work reports it).
  static JobLock TryAcquire(const std::filesystem::path& lockFile);
  bool Held() const { return fd_ >= 0; }
  void Release();
  // The lock file's text: what the holder noted, kept after it ends (a job
  // notes its working volume file, so the next one finds it after a crash).
  std::string Noted() const;
  void Note(std::string_view text);

 private:
  int fd_ = -1;
};

// What init_backup_progress does with the workstation's previous job.
struct InitVerdict {
  bool refuse = false;
  bool running = false;       // a job holds the lock: it frees as soon as the job ends
  long long waitSeconds = 0;  // for the refusal's message
};
// The refusal's answer: a running job is said to be running (no wait helps),
// a silent one with the seconds left of its minute.
std::string InProgressRefusal(const InitVerdict& verdict);
// Removes the working volume file a crashed job of the folder left empty:
// `noted` as the lock file names it, a plain "*.db_bak.PART" name of 0 bytes.
void RemoveEmptyCrashedVolume(const std::filesystem::path& folder, std::string_view noted);
// A job holding the lock is alive whatever its file's age. Without the lock,
// a job whose progress file has no end mark and was written less than 60
// seconds ago is pending (between init and its start, or just died); older
// ones count as dead.
InitVerdict DecideInit(const ProgressState& progress, bool lockHeld);
// check_backup_progress: -1 no progress file, -2 ended, else the age in whole
// seconds, rounded.
long long CheckResult(const ProgressState& progress);

inline constexpr std::chrono::seconds kSilenceLimit{60};
// How often a running job's progress file is touched.
inline constexpr std::chrono::seconds kHeartbeatInterval{5};

}  // namespace dorvan::gateway
