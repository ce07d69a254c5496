/*
 * Implements the backup request modes other than the database job: preparing, checking, reading
 * and cancelling a workstation's job progress files, listing and downloading backup volumes, and
 * backing up a single table. Each mode first resolves the backup folder through BackupFolderOf,
 * which ends the request when backup_dir is refused. The progress modes then derive the
 * workstation's file names through ProgressFilesOf, which also stores them on the page context.
 * init_backup_progress clears the previous job's progress and cancel files before a job starts,
 * and cancel_backup writes the cancel file. RegisterBackupModes binds each mode name to its
 * function.
 */
#include "gateway_page/backup/backup_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "gateway_page/backup/backup_job.h"
#include "gateway_page/backup/progress_file.h"
#include "gateway_page/backup/volume_file.h"
#include "gateway_page/request/gateway_page.h"
#include "gateway_page/request/mode_registry.h"
#include "gateway_page/text/name_quoting.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace fs = std::filesystem;

// The largest chunk of a download, in bytes.
inline constexpr long long kDownloadChunk = 1000000;

// Resolves backup_dir from the request's folder, bounded by the page's backup root. The text of a
// BackupRefusal becomes the whole answer through EndWithOnly.
fs::path BackupFolderOf(GatewayPage& page) {
  const PageRequest& request = page.Context().Request();
  std::string relative = page.Field("backup_dir");
  try {
    return ServerPathFromRelative(request.folder, relative, BackupRoot(request.settings.get(), request.folder));
  } catch (const BackupRefusal& e) {
    page.EndWithOnly(e.what());
  }
}

// The connection's database name with separators, ':' and control characters removed, so it can
// start volume names such as "<db>_TABLE_...".
std::string BackupDatabaseName(GatewayPage& page) { return FileNamePart(page.SqlConn().Database()); }

// Returns the job type through the out parameter and records the progress, cancel and next-job
// paths on the page context, so later code in the same request sees this workstation's files. The
// lock path is only returned.
BackupFileNames ProgressFilesOf(GatewayPage& page, const fs::path& folder, BackupType& type) {
  type = BackupTypeOf(page.Field("backup_type"));
  BackupFileNames names = GenerateFilenames(folder, type, page.Field("workstation_id"));
  auto& common = page.Context();
  common.ProgressFilename = names.progress.string();
  common.CancelFilename = names.cancel.string();
  common.NextJobDetailsFilename = names.nextJob.string();
  return names;
}

namespace {

// Uses the request's clock when it has one, otherwise the system clock.
BackupTimePoint Now(GatewayPage& page) { return BackupNow(page.Context().Request()); }

// A byte offset field: empty is 0; anything but a whole number from 0 up is
// refused with an error answer.
long long OffsetField(GatewayPage& page, std::string_view name) {
  std::string text = Trim(page.Field(name));
  if (text.empty()) return 0;
  long long v = 0;
  if (!TryParseInt64(text, v)) page.EndWithOnly("error: " + std::string(name) + " is not a number: " + text);
  // Only offsets from 0 up reach callers, so the download's offset arithmetic never starts below
  // the file's beginning.
  if (v < 0) page.EndWithOnly("error: " + std::string(name) + " must not be negative: " + text);
  return v;
}

// Writes two uppercase hex digits per byte, high nibble first, into space grown once; the byte
// 0x3C appends "3C".
void AppendHex(std::string& out, const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  size_t at = out.size();
  out.resize(at + 2 * n);
  char* p = out.data() + at;
  for (size_t i = 0; i < n; ++i) {
    *p++ = kDigits[bytes[i] >> 4];
    *p++ = kDigits[bytes[i] & 0x0F];
  }
}

// Line breaks of a text as "<br>".
std::string BreaksAsBr(std::string_view s) {
  // "\r\n" is replaced before the single characters, so a CR LF pair yields one "<br>" and not
  // two.
  std::string out = ReplaceAll(s, "\r\n", "<br>");
  ReplaceAllInPlace(out, "\r", "<br>");
  ReplaceAllInPlace(out, "\n", "<br>");
  return out;
}

}  // namespace

void InitBackupProgressMode(GatewayPage& page) {
  fs::path folder = BackupFolderOf(page);
  BackupType type;
  BackupFileNames files = ProgressFilesOf(page, folder, type);
  std::error_code ec;
  // Any error is ignored here; an unusable folder shows up in the later file steps.
  fs::create_directories(folder, ec);
  // Held while the previous job's files are replaced, so no job starts meanwhile.
  JobLock lock = JobLock::TryAcquire(files.lock);
  // A job counts as running only when this request could not take the lock and the lock file
  // exists.
  const bool running = !lock.Held() && fs::exists(files.lock, ec);
  // DecideInit weighs the previous job's progress state together with the running flag; a refusal
  // ends the request before any file is touched.
  InitVerdict verdict = DecideInit(ReadProgressState(files.progress, Now(page)), running);
  if (verdict.refuse) page.EndWithOnly(InProgressRefusal(verdict));
  // Each file is removed and then checked, so a file that could not be deleted ends the request
  // with its own numbered error instead of leaving old progress or a stale cancel behind.
  fs::remove(files.progress, ec);
  if (fs::exists(files.progress, ec)) page.EndWithOnly("error: could not initialize backup (1)");
  fs::remove(files.cancel, ec);
  if (fs::exists(files.cancel, ec)) page.EndWithOnly("error: could not initialize backup (2)");
  AppendProgressX20(files.progress, "initializing backup type: " + page.Field("backup_type"));
  // Only incremental jobs return the last next-job state; a missing or unreadable file gives an
  // empty section rather than an error.
  if (type == BackupType::kIncremental) {
    std::string state;
    try {
      state = ReadFileInFolder(files.nextJob).value_or(std::string());
    } catch (const std::exception&) {
    }
    page.Write("[last incremental state]\r\n");
    page.Write(state);
  }
}

void CheckBackupProgressMode(GatewayPage& page) {
  fs::path folder = BackupFolderOf(page);
  BackupType type;
  BackupFileNames files = ProgressFilesOf(page, folder, type);
  page.Write("[result]\r\n");
  page.Write(std::to_string(CheckResult(ReadProgressState(files.progress, Now(page)))));
}

void GetBackupProgressMode(GatewayPage& page) {
  fs::path folder = BackupFolderOf(page);
  BackupType type;
  BackupFileNames files = ProgressFilesOf(page, folder, type);
  long long offset = OffsetField(page, "stream_position");
  // Reads from the client's last position; when there is nothing to report the answer stays empty.
  auto lines = ReadProgressLines(files.progress, offset);
  if (!lines) return;
  page.Write("\r\n[progress]\r\n");
  page.Write(lines->text);
  page.Write("\r\n[stream_position]\r\n");
  // The position where the next poll should continue, so each progress line is delivered once.
  page.WriteLine(std::to_string(lines->position));
}

void CancelBackupMode(GatewayPage& page) {
  fs::path folder = BackupFolderOf(page);
  BackupType type;
  BackupFileNames files = ProgressFilesOf(page, folder, type);
  try {
    // Any content works, because the file's existence is the request; a write failure ends the
    // request with its message.
    WriteFileBytes(files.cancel, "requesting cancel");
  } catch (const std::exception& e) {
    page.EndWithOnly(std::string("error: ") + e.what());
  }
}

// Lists only regular files that are not links, named "<db>_" followed by JOB=, CUSTOM_ or TABLE_
// and ending in ".db_bak". An entry whose type or size cannot be read is skipped, and a folder
// that cannot be opened gives an empty list.
void GetDbBackupsMode(GatewayPage& page) {
  fs::path folder = BackupFolderOf(page);
  const std::string prefix = BackupDatabaseName(page) + "_";
  page.Write("\r\n[backup_files]\r\n");
  std::vector<std::pair<std::string, std::uintmax_t>> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code fileError;
    if (entry.is_symlink(fileError) || !entry.is_regular_file(fileError)) continue;
    std::string name = entry.path().filename().string();
    if (!StartsWith(name, prefix) || !EndsWith(name, ".db_bak")) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    if (!StartsWith(rest, "JOB=") && !StartsWith(rest, "CUSTOM_") && !StartsWith(rest, "TABLE_")) continue;
    std::uintmax_t size = entry.file_size(fileError);
    if (fileError) continue;
    files.emplace_back(std::move(name), size);
  }
  // Pairs sort by name first, so the listing comes out in name order.
  std::sort(files.begin(), files.end());
  for (const auto& [name, size] : files) page.WriteLine(name + "|" + std::to_string(size));
}

void DownloadBackupFileMode(GatewayPage& page) {
  fs::path folder = BackupFolderOf(page);
  const std::string fn = page.Field("fn");
  if (!IsPlainBackupFileName(fn))
    page.EndWithOnly("error: fn must be the plain name of a backup file (*.db_bak): " + fn);
  const long long offset = OffsetField(page, "resume_from");
  const fs::path path = folder / fn;
  // O_NOFOLLOW makes open fail with ELOOP when the final name is a link, which gets its own error;
  // any other failure is reported as not found.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP)
    page.EndWithOnly("error: the backup file is a link, which the gateway does not follow: " + fn);
  struct stat st {};
  // Anything other than a regular file, such as a folder, is treated as not found.
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) page.EndWithOnly("error: backup file not found: " + fn);
  const long long total = static_cast<long long>(st.st_size);
  // For a total of 2500000 bytes, offset 2000000 gives 500000 bytes and offset 0 gives 1000000. An
  // offset at or past the end reads nothing but still answers every header.
  const long long want = offset >= total ? 0 : std::min(kDownloadChunk, total - offset);
  std::string bytes(static_cast<size_t>(want), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    // Loops over partial reads and retries EINTR. A read returning 0 means the file ended early,
    // so only the bytes actually read are sent.
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + static_cast<long long>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      page.EndWithOnly("error: cannot read backup file " + fn + ": " + std::error_code(errno, std::generic_category()).message());
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  // Written straight into the page buffer; the reserve covers two hex characters per byte plus the
  // headers.
  std::string& out = page.Buffer().text();
  out.reserve(out.size() + 2 * got + 160);
  out += "\r\n[total_file_size]\r\n" + std::to_string(total) + "\r\n";
  out += "\r\n[resume_from]\r\n" + std::to_string(offset);
  out += "\r\n[bytes_read]\r\n" + std::to_string(got);
  // The offset the client sends as resume_from to fetch the next chunk.
  out += "\r\n[next_resume_from]\r\n" + std::to_string(offset + static_cast<long long>(got));
  out += "\r\n[chunk]\r\n";
  AppendHex(out, reinterpret_cast<const unsigned char*>(bytes.data()), got);
}

void BackupTableMode(GatewayPage& page) {
  fs::path folder = BackupFolderOf(page);
  const std::string table = page.Field("table_name");
  const std::string name = BackupDatabaseName(page) + "_TABLE_" + FileNamePart(table) + "_" +
                           FileStampText(Now(page)) + ".db_bak";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A name of its own: another request may back the table up in the same millisecond.
  VolumeFile volume;
  if (!volume.CreateFree(folder, name))
    page.EndWithOnly("error: permission denied, while initializing file: " + (folder / name).string() + ".PART");
  const fs::path working = volume.Path();
  // A backup that did not complete leaves no file behind.
  struct RemoveUnlessDone {
    // Refers to working, which lives until the function returns, so the destructor can still
    // remove the file.
    const fs::path& file;
    bool done = false;
    ~RemoveUnlessDone() {
      std::error_code e;
      if (!done) fs::remove(file, e);
    }
  } cleanup{working};

  std::string condition = Trim(page.Field("sql_condition"));
  if (!condition.empty()) condition = " where " + condition;
  volume.Write("[" + table + "]\r\n");
  auto reader = page.QueryOrEnd("select * from " + QuoteBracket(table) + " " + condition + " ");
  long long rows = 0;
  // An empty JobWatch means no progress lines and no cancel checks, so the section cannot stop
  // early and its result is not needed.
  OutputResultSetTsvEx(*reader, {"condition: " + BreaksAsBr(condition)}, volume, JobWatch{}, rows);
  reader->Close();
  page.tsvRowsWritten = rows;
  volume.Write("\r\n");
  // A volume that cannot be finished is abandoned and the request ends with the error.
  try {
    volume.Finish();
  } catch (const std::exception& e) {
    volume.Abandon();
    page.EndWithOnly(std::string("error: ") + e.what());
  }
  // If publishing fails, cleanup removes the working file because done is still false.
  if (!volume.Publish(ec)) page.EndWithOnly("error: could not rename " + working.string() + ": " + ec.message());
  // Set only after publishing succeeds, so every earlier exit removes the working file.
  cleanup.done = true;
}

// The database mode captures catalog by reference, so the catalog must outlive the registry.
void RegisterBackupModes(ModeRegistry& r, const BackupCatalog& catalog) {
  r.AddMode("backup_database", [&catalog](GatewayPage& page) { BackupDatabaseMode(page, catalog); });
  r.AddMode("backup_table", BackupTableMode);
  r.AddMode("get_db_backups", GetDbBackupsMode);
  r.AddMode("download_backup_file", DownloadBackupFileMode);
  r.AddMode("init_backup_progress", InitBackupProgressMode);
  r.AddMode("check_backup_progress", CheckBackupProgressMode);
  r.AddMode("get_backup_progress", GetBackupProgressMode);
  r.AddMode("cancel_backup", CancelBackupMode);
}

}  // namespace dorvan::gateway
