// The backup transfer calls of TGatewaySession: backup jobs and single-table
// backups on the gateway, the job's progress, the list of backup files, and
// the download of one file in chunks.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gateway_client/gateway_session.h"
#include "gateway_client/result_page.h"
#include "util/notifier.h"
#include "util/sections.h"
#include "util/text.h"

namespace dorvan {

namespace {
// The bytes a resumed download asks for again, to see that its part file
// holds the start of the same file.
constexpr std::int64_t kResumeOverlap = 4096;
}  // namespace

namespace fs = std::filesystem;

namespace {

// Applies a request's limits to the HTTP client and puts the earlier ones back.
class TLimitsScope {
 public:
  // Saves the transport's four current timeouts before overwriting them, so the destructor puts
  // back exactly those whether the request returns or throws; copying is deleted so the restore
  // runs only once.
  TLimitsScope(THttpTransport& http, const TTransferLimits& limits)
      : http_(http), connect_(http.FConnectTimeout), stall_(http.FStallTimeout), total_(http.FTotalTimeout),
        send_(http.FSendTimeout) {
    http.FConnectTimeout = limits.ConnectMs;
    http.FStallTimeout = limits.StallMs;
    http.FTotalTimeout = limits.TotalMs;
    http.FSendTimeout = 0;  // the stall limit covers sending
  }
  ~TLimitsScope() {
    http_.FConnectTimeout = connect_;
    http_.FStallTimeout = stall_;
    http_.FTotalTimeout = total_;
    http_.FSendTimeout = send_;
  }
  TLimitsScope(const TLimitsScope&) = delete;
  TLimitsScope& operator=(const TLimitsScope&) = delete;

 private:
  THttpTransport& http_;
  int connect_, stall_, total_, send_;
};

// Only an exact line matches: "[name]" counts, while " [name]" or "[name] " does not.
bool HasSection(const std::vector<std::string>& lines, std::string_view name) {
  const std::string header = "[" + std::string(name) + "]";
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line == header; });
}

// One chunk answer, read and checked against the offset it was asked for.
struct TChunk {
  std::int64_t total = 0, bytesRead = 0, next = 0;
  std::string bytes;
};

// Reads a section that must hold a number; answers what is wrong, or empty.
std::string ReadNumber(const std::vector<std::string>& lines, std::string_view name, std::int64_t& out) {
  // A missing section and a value that is not a non-negative integer are both reported as text;
  // out is written only on success, so the caller's value stays as it was otherwise.
  if (!HasSection(lines, name)) return "no section [" + std::string(name) + "]";
  std::string text = GetSectionText(lines, name);
  long long value = 0;
  if (!TryParseInt64(text, value) || value < 0) {
    return "[" + std::string(name) + "] is not a size: " + Utf8Left(text, 0, 40);
  }
  out = value;
  return {};
}

// Answers what is wrong with the chunk answer, or empty when it is sound.
std::string ReadChunk(const std::vector<std::string>& lines, std::int64_t offset, TChunk& c) {
  // The three numbers every chunk answer must carry, read in this order; the first one missing or
  // malformed becomes the returned message.
  for (auto [name, target] : {std::pair<std::string_view, std::int64_t*>{"total_file_size", &c.total},
                              {"bytes_read", &c.bytesRead},
                              {"next_resume_from", &c.next}}) {
    std::string problem = ReadNumber(lines, name, *target);
    if (!problem.empty()) return problem;
  }
  // resume_from is optional; when it is present it must echo the offset that was asked for.
  if (HasSection(lines, "resume_from")) {
    std::int64_t from = 0;
    std::string problem = ReadNumber(lines, "resume_from", from);
    if (!problem.empty()) return problem;
    if (from != offset) return "[resume_from] " + std::to_string(from) + " <> " + std::to_string(offset);
  }
  if (!HasSection(lines, "chunk")) return "no section [chunk]";
  // Worked check: asked at offset 2000000 with bytes_read 1000000, next_resume_from must be
  // 3000000, and the next test requires that this not pass total_file_size.
  if (c.next != offset + c.bytesRead) {
    return "[next_resume_from] " + std::to_string(c.next) + " <> " + std::to_string(offset) + " + " +
           std::to_string(c.bytesRead);
  }
  if (c.next > c.total) {
    return "[next_resume_from] " + std::to_string(c.next) + " beyond the total size " + std::to_string(c.total);
  }
  // A chunk of zero bytes is accepted only at the end of the file; before the end, the caller
  // would otherwise ask for the same offset again and again.
  if (c.bytesRead == 0 && c.next < c.total) return "no bytes read before the end of the file";
  // Two digits per byte; an odd last digit is ignored.
  const std::string hex = Join(GetSectionLines(lines, "chunk"), "");
  c.bytes.clear();
  c.bytes.reserve(hex.size() / 2);
  // Example: the hex text "41420" gives the two bytes 0x41 and 0x42, and the last "0" is dropped;
  // the size test below then compares 2 with bytes_read.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int high = HexDigitValue(hex[i]), low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return "the chunk is not hexadecimal";
    c.bytes.push_back(static_cast<char>(high * 16 + low));
  }
  if (static_cast<std::int64_t>(c.bytes.size()) != c.bytesRead) {
    return "the chunk holds " + std::to_string(c.bytes.size()) + " bytes, [bytes_read] says " +
           std::to_string(c.bytesRead);
  }
  return {};
}

// A failed request worth repeating: no answer, or a proxy's temporary refusal.
bool IsTransient(const TGatewayError& error, int httpStatus) {
  // Any transport-level error counts as transient whatever the status; otherwise only 408, 429,
  // 502, 503 and 504 do, so for example a 500 or a 403 ends the download at once.
  if (dynamic_cast<const TGatewayTransportError*>(&error)) return true;
  return httpStatus == 408 || httpStatus == 429 || httpStatus == 502 || httpStatus == 503 || httpStatus == 504;
}

// Gives -1 when the size cannot be read, for instance when there is no such file; callers clamp it
// to 0 where they need a byte count.
std::int64_t FileLength(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace

// Examples: "db_1.db_bak" and "A_.DB_BAK" pass; "x.db_bak" fails because the name must be longer
// than the extension plus one character, "db.db_bak" fails for lack of "_", and "a..b_c.db_bak"
// and "d/e_f.db_bak" fail.
bool IsPlainVolumeName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || Contains(name, "..")) return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  const std::string_view ext = ".db_bak";
  return name.size() > ext.size() + 1 && IEndsWith(name, ext) &&
         name.substr(0, name.size() - ext.size()).find('_') != std::string_view::npos;
}

// relaxed_ is set only when asked for and is set to false afterwards, not back to an earlier
// value. Relax is built before the limits scope, so on the way out the timeouts are restored first
// and relaxed_ is cleared last.
void TGatewaySession::LimitedRequest(const TTransferLimits& limits, bool relaxed) {
  struct Relax {
    bool& flag;
    bool on;
    Relax(bool& f, bool r) : flag(f), on(r) {
      if (on) flag = true;
    }
    ~Relax() {
      if (on) flag = false;
    }
  } relax(relaxed_, relaxed);
  TLimitsScope scope(transport_, limits);
  Send();
}

// Listing, the chunk request and the three job-starting calls run relaxed; the progress,
// idle-check and cancel calls do not.
std::string TGatewaySession::ListBackupFiles(const std::string& relativePath) {
  AddFields({{"mode", "get_db_backups"}, {"backup_dir", relativePath}});
  LimitedRequest(BackupCallLimits, true);
  return AnswerText();
}

std::string TGatewaySession::RunDatabaseBackup(const std::string& relativePath, const std::string& sessionText,
                                               const std::string& workstationId) {
  AddFields({{"mode", "backup_database"},
             {"backup_dir", relativePath},
             {"workstation_id", workstationId},
             {"session_str", sessionText}});
  // The three calls that start work on the gateway share BackupJobLimits, while listing, progress,
  // cancel and chunk calls use BackupCallLimits.
  LimitedRequest(BackupJobLimits, true);
  return AnswerText();
}

std::string TGatewaySession::RunReadOnlyBackupScan(const std::string& relativePath, const std::string& sessionText,
                                                   const std::string& workstationId) {
  AddFields({{"mode", "backup_database"},
             {"backup_dir", relativePath},
             {"workstation_id", workstationId},
             {"session_str", sessionText},
             {"readonly", "1"}});
  LimitedRequest(BackupJobLimits, true);
  return AnswerText();
}

std::string TGatewaySession::RunTableBackup(const std::string& relativePath, const std::string& tableName,
                                            const std::string& condition) {
  AddFields({{"mode", "backup_table"},
             {"backup_dir", relativePath},
             {"table_name", tableName},
             {"sql_condition", condition}});
  LimitedRequest(BackupJobLimits, true);
  return AnswerText();
}

// Starts the progress stream at 0. The answer's stream_position, when it is a non-negative
// integer, becomes the position that ReadBackupProgress sends next, so this call comes first.
void TGatewaySession::OpenBackupProgress(const std::string& relativePath, const std::string& workstationId,
                                         bool custom) {
  BackupStreamPosition = 0;
  AddFields({{"mode", "init_backup_progress"},
             {"backup_dir", relativePath},
             {"workstation_id", workstationId},
             {"backup_type", BackupTypeText(custom)}});
  LimitedRequest(BackupCallLimits, false);
  long long position = 0;
  if (TryParseInt64(GetSectionText(AnswerLines(), "stream_position"), position) && position >= 0) {
    BackupStreamPosition = position;
  }
}

// Sends the position kept from the previous call and stores the new one; an answer without a
// usable stream_position leaves it unchanged, so the next call asks from the same place.
void TGatewaySession::ReadBackupProgress(const std::string& relativePath, const std::string& workstationId,
                                         bool custom) {
  AddFields({{"mode", "get_backup_progress"},
             {"backup_dir", relativePath},
             {"workstation_id", workstationId},
             {"backup_type", BackupTypeText(custom)},
             {"stream_position", std::to_string(BackupStreamPosition)}});
  LimitedRequest(BackupCallLimits, false);
  long long position = 0;
  if (TryParseInt64(GetSectionText(AnswerLines(), "stream_position"), position) && position >= 0) {
    BackupStreamPosition = position;
  }
}

// The progress lines lie between the line "[progress]" and the last line
// "[stream_position]"; they hold headers of their own ("[finalization]"), so
// they are not read as a section.
std::string TGatewaySession::BackupProgressText() const {
  // Example: the lines "[progress]", "step 1", "[finalization]", "done", "", "[stream_position]",
  // "42" give "step 1\r\n[finalization]\r\ndone". With no "[progress]" the result is empty; with
  // no later "[stream_position]" everything after "[progress]" is taken.
  const auto& lines = AnswerLines();
  auto begin = std::find(lines.begin(), lines.end(), "[progress]");
  if (begin == lines.end()) return {};
  ++begin;
  auto end = lines.end();
  // Searches backwards, so the last "[stream_position]" ends the text; the search stops at begin,
  // so such a line before "[progress]" is never used.
  for (auto it = lines.end(); it != begin;) {
    if (*--it == "[stream_position]") {
      end = it;
      break;
    }
  }
  // The answer puts an empty line before "[stream_position]".
  if (end != begin && (end - 1)->empty()) --end;
  return Join(std::vector<std::string>(begin, end), "\r\n");
}

// Returns the gateway's [result] as an integer, or -10 when that section is missing or empty and
// -11 when it is not an integer. It also resets BackupStreamPosition to 0, and of the backup calls
// it is the only one that sends the database name.
int TGatewaySession::BackupJobIdleSeconds(const std::string& relativePath, const std::string& workstationId,
                                          bool custom) {
  BackupStreamPosition = 0;
  AddFields({{"database", MssqlDatabaseName},
             {"mode", "check_backup_progress"},
             {"backup_dir", relativePath},
             {"workstation_id", workstationId},
             {"backup_type", BackupTypeText(custom)}});
  LimitedRequest(BackupCallLimits, false);
  std::string result = GetSectionText(AnswerLines(), "result");
  if (result.empty()) return -10;
  int value = 0;
  return TryParseInt(result, value) ? value : -11;
}

void TGatewaySession::CancelBackupJob(const std::string& relativePath, const std::string& workstationId,
                                      bool custom) {
  AddFields({{"mode", "cancel_backup"},
             {"backup_dir", relativePath},
             {"workstation_id", workstationId},
             {"backup_type", BackupTypeText(custom)}});
  LimitedRequest(BackupCallLimits, false);
}

// Asks for one chunk of at most kBackupChunkSize bytes starting at resumeFrom; the answer stays in
// AnswerLines for ReadChunk to check.
void TGatewaySession::RequestBackupChunk(const std::string& relativePath, const std::string& fileName,
                                         std::int64_t resumeFrom) {
  AddFields({{"mode", "download_backup_file"},
             {"backup_dir", relativePath},
             {"fn", fileName},
             {"resume_from", std::to_string(resumeFrom)},
             {"chunk_size", std::to_string(kBackupChunkSize)}});
  LimitedRequest(BackupCallLimits, true);
}

// Checks the name and the local file, opens "<local>.PART" fresh or for resuming, requests chunks
// until next_resume_from reaches the total, then renames the part file onto the local name. Every
// early end goes through stop, which sets Status and Message, logs the message and shows it.
TDownloadResult TGatewaySession::DownloadBackupFile(const std::string& relativePath, const std::string& fileName,
                                                    std::vector<std::string>& log, const std::string& localFileName,
                                                    const TDownloadOptions& options) {
  TDownloadResult result;
  // Each line is inserted at the front, so the log reads newest first.
  auto addLog = [&log](std::string line) { log.insert(log.begin(), std::move(line)); };
  auto stop = [&](TDownloadStatus status, const std::string& message) {
    result.Status = status;
    result.Message = message;
    addLog(" " + message);
    Notice(message);
    return result;
  };
  auto stopRequested = [&] { return canceled_ || (options.StopRequested && options.StopRequested()); };

  // A bad name is rejected before any file is touched or any request is sent.
  if (!IsPlainVolumeName(fileName)) return stop(TDownloadStatus::BadFileName, "not a backup file name: " + fileName);
  const fs::path local(localFileName);
  const fs::path part(localFileName + ".PART");
  std::error_code ec;
  if (fs::exists(local, ec)) return stop(TDownloadStatus::LocalFileExists, "file already exists: " + localFileName);
  // A part file an earlier attempt kept is resumed: the first answer also
  // carries the last bytes it holds, and the download starts over when they
  // differ from the server's (another file of that name).
  std::int64_t have = fs::exists(part, ec) ? std::max<std::int64_t>(FileLength(part), 0) : 0;
  // Example: a part file of 10000 bytes gives an overlap of 4096 and a first request from 5904; a
  // part file of 1000 bytes gives an overlap of 1000 and a first request from 0.
  std::int64_t overlap = std::min<std::int64_t>(have, kResumeOverlap);

  addLog(" downloading " + fileName);
  if (have > 0) addLog(" .part file already exists: " + part.string() + "; resuming from " + std::to_string(have));
  CurrentFileDownloadedBytes = 0;
  // Append mode keeps the part file's bytes for resuming; otherwise the file is truncated, so an
  // empty part file counts as none.
  std::ofstream out(part, std::ios::binary | (have > 0 ? std::ios::app : std::ios::trunc));
  if (!out) return stop(TDownloadStatus::LocalFileError, "cannot write " + part.string());
  std::string tail;  // the part file's last `overlap` bytes
  // The last overlap bytes are read before any request, so they can be compared with the start of
  // the first answer.
  if (overlap > 0) {
    std::ifstream in(part, std::ios::binary);
    in.seekg(have - overlap);
    tail.resize(static_cast<size_t>(overlap));
    if (!in.read(tail.data(), overlap)) return stop(TDownloadStatus::LocalFileError, "cannot read " + part.string());
  }
  // Closes the stream and reports how many bytes the kept part file holds; the part file is not
  // deleted on any path that uses this.
  auto kept = [&](const std::string& what) {
    out.close();
    result.StoredBytes = std::max<std::int64_t>(FileLength(part), 0);
    return what + "; " + part.string() + " kept with " + std::to_string(result.StoredBytes) + " bytes";
  };

  // While a chunk's answer arrives: an estimate from its hexadecimal length.
  struct ProgressScope {
    // Puts the transport's previous progress callback back on every return, because the callback
    // installed below captures locals of this call.
    THttpTransport& http;
    THttpDownloadProgressEvent saved;
    ~ProgressScope() { http.FOnDownloadProgress = std::move(saved); }
  } progressScope{transport_, transport_.FOnDownloadProgress};
  // Bytes held in the part file as this loop sees them: it starts at have, grows by each written
  // chunk's bytesRead, and drops to 0 when the download starts over.
  std::int64_t stored = have;
  if (options.OnProgress) {
    // Only once the size is known, and never past the chunk that arrives:
    // the answer's own lines are in what has been received.
    transport_.FOnDownloadProgress = [&](THttpTransport&, std::int64_t received, std::int64_t) {
      // Example: with a total of 2500000 and 2000000 stored, chunkBytes is min(1000000, 500000) =
      // 500000, so 1200000 hex characters received reports 2500000, not 2600000.
      if (result.TotalSize < 0 || overlap > 0) return;
      const std::int64_t chunkBytes = std::min(kBackupChunkSize, std::max<std::int64_t>(result.TotalSize - stored, 0));
      options.OnProgress(stored + std::min(received / 2, chunkBytes), result.TotalSize);
    };
  }

  std::int64_t offset = have - overlap;
  int failures = 0;
  for (;;) {
    if (stopRequested()) return stop(TDownloadStatus::Canceled, kept("download canceled"));
    addLog(" ...resuming from " + std::to_string(offset));
    ++result.Requests;
    bool ok = false;
    std::string failure;
    bool transient = false;
    try {
      RequestBackupChunk(relativePath, fileName, offset);
      ok = true;
    } catch (const TGatewayCanceled&) {
      return stop(TDownloadStatus::Canceled, kept("download canceled"));
    } catch (const TGatewayError& e) {
      // Each failed chunk request is shown as it happens; the download goes on.
      ShowGatewayError(Notifier(), e);
      failure = e.what();
      // transport_.errorCode is taken as the HTTP status that IsTransient judges.
      transient = IsTransient(e, transport_.errorCode);
    }
    TChunk chunk;
    std::string problem;
    if (ok) problem = ReadChunk(AnswerLines(), offset, chunk);
    // When the server's total is smaller than offset plus overlap, its file cannot hold the part
    // file's bytes. Any problem found in the answer is dropped and the bytes are emptied, so the
    // comparison below fails and the download starts over from 0.
    if (ok && overlap > 0 && chunk.total < offset + overlap) {
      problem.clear();  // the server's file is shorter than the part file: another file
      chunk.bytes.clear();
    }
    // TotalSize is set once a chunk has been stored, and every later answer must report that same
    // total.
    if (ok && problem.empty() && result.TotalSize >= 0 && chunk.total != result.TotalSize) {
      problem = "the total file size changed from " + std::to_string(result.TotalSize) + " to " +
                std::to_string(chunk.total);
    }
    // Judged in this order: a stop, a malformed answer, a failure that is not transient, then the
    // retry budget.
    if (!ok || !problem.empty()) {
      if (stopRequested()) return stop(TDownloadStatus::Canceled, kept("download canceled"));
      if (!problem.empty()) return stop(TDownloadStatus::BadChunk, kept("bad chunk answer: " + problem));
      if (!transient) return stop(TDownloadStatus::Refused, kept("download refused: " + failure));
      // failures counts failures in a row and is reset by each good answer; with MaxChunkRetries
      // at 5, the sixth failure in a row ends the download.
      if (++failures > options.MaxChunkRetries) {
        return stop(TDownloadStatus::RetriesExhausted,
                    kept("download failed " + std::to_string(failures) + " times at offset " +
                         std::to_string(offset) + ": " + failure));
      }
      // Pause, doubling each time, and stay open to a stop.
      auto pause = options.FirstRetryPause * (1LL << std::min(failures - 1, 20));
      // With the default options the pauses are 1, 2, 4, 8 and 16 seconds; a doubling to 32
      // seconds would be cut to 30. The shift is capped at 20 to keep the multiplier bounded.
      if (pause > options.MaxRetryPause) pause = options.MaxRetryPause;
      const auto until = std::chrono::steady_clock::now() + pause;
      // Sleeps in steps of at most 50 ms, so a stop request is noticed within about that time.
      while (std::chrono::steady_clock::now() < until && !stopRequested()) {
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(std::chrono::milliseconds(50),
                                                                       until - std::chrono::steady_clock::now()));
      }
      continue;
    }
    failures = 0;
    // Only the first good answer after a resume carries overlap bytes; overlap is cleared here, so
    // this comparison runs once.
    if (overlap > 0) {
      const bool same = static_cast<std::int64_t>(chunk.bytes.size()) >= overlap &&
                        chunk.bytes.compare(0, static_cast<size_t>(overlap), tail) == 0;
      const std::int64_t checked = overlap;
      overlap = 0;
      tail.clear();
      if (!same) {
        addLog(" ...the part file differs from the server's file; starting over");
        out.close();
        out.open(part, std::ios::binary | std::ios::trunc);
        if (!out) return stop(TDownloadStatus::LocalFileError, "cannot write " + part.string());
        stored = 0;
        offset = 0;
        continue;
      }
      // Drops the bytes asked for again, which are already in the part file, so only new bytes are
      // appended and counted.
      chunk.bytes.erase(0, static_cast<size_t>(checked));
      chunk.bytesRead -= checked;
    }
    // Taken from the first chunk actually kept; this also lets the progress estimate begin.
    result.TotalSize = chunk.total;
    out.write(chunk.bytes.data(), static_cast<std::streamsize>(chunk.bytes.size()));
    // Flushed after each chunk, so a part file kept after a later stop holds every chunk stored so
    // far.
    out.flush();
    if (!out) return stop(TDownloadStatus::LocalFileError, kept("cannot write " + part.string()));
    stored += chunk.bytesRead;
    CurrentFileDownloadedBytes += chunk.bytesRead;
    addLog(" ...downloaded bytes: " + std::to_string(chunk.bytesRead));
    addLog(" ...total file size: " + std::to_string(chunk.total));
    addLog(" ...next resume from: " + std::to_string(chunk.next));
    if (options.OnProgress) options.OnProgress(stored, chunk.total);
    // An empty file on the server (total 0, next 0) ends the loop after the first answer and gives
    // a local file of zero bytes.
    if (chunk.next >= chunk.total) break;
    offset = chunk.next;
  }

  out.close();
  const std::int64_t length = FileLength(part);
  result.StoredBytes = std::max<std::int64_t>(length, 0);
  // The part file's length on disk must equal the reported total; otherwise the part file is kept
  // and the status is SizeMismatch.
  if (length != result.TotalSize) {
    return stop(TDownloadStatus::SizeMismatch, "downloaded size " + std::to_string(length) + " <> total file size " +
                                                   std::to_string(result.TotalSize) + "; " + part.string() +
                                                   " kept");
  }
  // The local name may have appeared meanwhile; it is never replaced.
  if (fs::exists(local, ec)) {
    return stop(TDownloadStatus::LocalFileExists,
                "file already exists: " + localFileName + "; " + part.string() + " kept");
  }
  // The rename happens only after the second existence check; its failure is reported through the
  // error code rather than thrown.
  fs::rename(part, local, ec);
  if (ec) return stop(TDownloadStatus::LocalFileError, "cannot rename " + part.string() + ": " + ec.message());
  addLog(" finished downloading " + fileName);
  return result;
}

}  // namespace dorvan
