// What the backup transfer calls of TGatewaySession take and give: the limits
// of their requests, and the options and outcome of a chunked download.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace dorvan {

// Limits of one request in milliseconds; 0 means none. Stall: no byte moving
// while the body is sent or the answer received (the server's working time
// before the answer begins does not count).
struct TTransferLimits {
  int ConnectMs = 0;
  int StallMs = 0;
  int TotalMs = 0;
};

// The gateway writes at most this many bytes into one chunk answer.
constexpr std::int64_t kBackupChunkSize = 1000000;

// "custom_backup" or "incremental_backup".
inline const char* BackupTypeText(bool custom) { return custom ? "custom_backup" : "incremental_backup"; }

// True for a plain file name (no folder part, no ".." or ":", no control
// character) that ends in ".db_bak" (any case) and has a "_" before it: the
// names of backup volumes. Only such names are downloaded, and local names are
// made from them.
bool IsPlainVolumeName(std::string_view name);

struct TDownloadOptions {
  // A failing chunk request is tried again this many times, after pauses that
  // double from FirstRetryPause up to MaxRetryPause. A refusal of the gateway
  // or a malformed chunk answer stops at once.
  int MaxChunkRetries = 5;
  std::chrono::milliseconds FirstRetryPause{1000};
  std::chrono::milliseconds MaxRetryPause{30000};
  // Bytes of the file so far and its total size (-1 before the first chunk),
  // on the downloading thread: after each stored chunk, and while a chunk's
  // answer arrives (then an estimate).
  std::function<void(std::int64_t done, std::int64_t total)> OnProgress;
  // Asked before each chunk and during the pauses; true stops the download.
  // The dataset's Cancel stops it too.
  std::function<bool()> StopRequested;
};

enum class TDownloadStatus {
  Completed,
  BadFileName,        // not a plain volume name; nothing requested
  LocalFileExists,    // the local file exists; nothing requested
  LocalFileError,     // the part file could not be removed, written or renamed
  Canceled,           // stopped between chunks
  Refused,            // the gateway refused a chunk request
  BadChunk,           // a chunk answer was malformed, or the total size changed
  RetriesExhausted,   // a chunk request kept failing
  SizeMismatch,       // the part file's length differs from the total size
};

struct TDownloadResult {
  TDownloadStatus Status = TDownloadStatus::Completed;
  // The message shown (empty when completed).
  std::string Message;
  std::int64_t TotalSize = -1;
  // Bytes in the local file (or in the ".PART" file that was kept).
  std::int64_t StoredBytes = 0;
  int Requests = 0;
  bool Ok() const { return Status == TDownloadStatus::Completed; }
};

}  // namespace dorvan
