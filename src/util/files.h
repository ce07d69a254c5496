// Whole-file reading and writing. Text files of the program are UTF-8 with a
// byte-order mark and CR LF line ends; settings-type files are read and written
// with retries because other instances of the program may hold them briefly.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

inline constexpr int kFileRetryAttempts = 11;
inline constexpr std::chrono::milliseconds kFileRetryDelay{200};

// The bytes of a whole file. Throws std::runtime_error naming the file and the reason.
std::string ReadFileBytes(const std::filesystem::path& path);
// Replaces a file with the bytes: written to a temporary name in the same
// folder and renamed, so readers never see half a file and a failure leaves
// the old file as it was. Throws std::runtime_error naming the file and the reason.
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);
// How WriteFileBytes makes the new file: exactly these mode bits (the umask
// does not apply), and whether the bytes are flushed to the disk before the
// rename (files that must survive a crash).
struct TFileWriteOptions {
  unsigned mode = 0644;
  bool sync = false;
};
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes, const TFileWriteOptions& options);

// A text file's bytes as UTF-8: without its byte-order mark when it has one,
// else decoded by the system code page rule.
std::string DecodeTextFile(std::string_view bytes);

// Reads a text file (see DecodeTextFile), trying up to kFileRetryAttempts times
// `delay` apart. A missing file, or one that stays unreadable, gives an empty text.
std::string ReadTextWithRetry(const std::filesystem::path& path,
                              std::chrono::milliseconds delay = kFileRetryDelay);
// What ReadTextChecked found.
enum class TFileReadOutcome { Read, Missing, Unreadable };
// ReadTextWithRetry that tells a missing file (answered at once) from one that
// stays unreadable through every try; `text` is empty unless the file was read.
TFileReadOutcome ReadTextChecked(const std::filesystem::path& path, std::string& text,
                                 std::chrono::milliseconds delay = kFileRetryDelay);
// The lines of ReadTextWithRetry, split at CR LF, CR or LF.
std::vector<std::string> ReadLinesWithRetry(const std::filesystem::path& path,
                                            std::chrono::milliseconds delay = kFileRetryDelay);

// Writes the lines as UTF-8 with byte-order mark, each ended by CR LF; an empty
// last line is left out of the file. Tries up to kFileRetryAttempts times
// `delay` apart; when every try fails the old file stays as it was and false
// is returned (callers may ignore it: the failure is silent by design).
bool WriteLinesWithRetry(const std::filesystem::path& path, const std::vector<std::string>& lines,
                         std::chrono::milliseconds delay = kFileRetryDelay);
// Writes the byte-order mark and the text unchanged, with the same retry rule.
bool WriteTextWithRetry(const std::filesystem::path& path, std::string_view text,
                        std::chrono::milliseconds delay = kFileRetryDelay);

// Appends the text unchanged (callers end their lines) to a log file, which is
// created with the byte-order mark when missing. A failed append is dropped silently.
void AppendToLogFile(const std::filesystem::path& path, std::string_view text);

// The name with "_" and the local time stamp "yyyymmdd_hhnnss_zzz" put before
// its extension ("MsSqlDdl.sql" -> "MsSqlDdl_20240131_235959_007.sql"); no "_"
// when the part before the extension already ends with one. Folders in the
// name are kept.
std::string DatedFileName(std::string_view name, std::chrono::system_clock::time_point time);

}  // namespace dorvan
