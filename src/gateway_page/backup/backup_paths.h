// Where the backup modes read and write: the backup folder a request names,
// the files of a workstation's jobs in it, and the names a client may ask for.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "gateway_page/request/page_request.h"

namespace dorvan::gateway {

// A request field the backup modes refuse; what() is the whole error answer.
struct BackupRefusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The highest folder a backup folder may lie in: the web.config setting
// "backup_root" (absolute, or relative to the page folder), by default the
// page folder's parent.
std::filesystem::path BackupRoot(const PageSettings* settings, const std::filesystem::path& pageFolder);

// The folder "backup_dir" names, relative to the page folder: names below it
// ("backups", ".\backups", "\backups"), "." and empty parts ignored, "\" and
// "/" both separators; leading ".." parts climb out of it ("..\backups", the
// folder beside it). The result must be the page folder itself or lie below
// root. Raises BackupRefusal for any other form (a drive or ":", ".." after a
// name, a part of dots only, control characters) and for a folder outside root.
std::filesystem::path ServerPathFromRelative(const std::filesystem::path& pageFolder, std::string_view relative,
                                             const std::filesystem::path& root);

// The text as part of a file name: "/", "\", ":" and control characters
// removed.
std::string FileNamePart(std::string_view text);

// True for a plain file name ending in ".db_bak": no folder parts, no ":",
// no control characters, not only dots before the ending.
bool IsPlainBackupFileName(std::string_view name);

enum class BackupType { kIncremental, kCustom };
// kCustom for exactly "custom_backup", kIncremental for any other text.
BackupType BackupTypeOf(std::string_view text);

// The files of one workstation's jobs of one type in the backup folder.
struct BackupFileNames {
  std::filesystem::path progress;  // "backupsession_<ws>.log" / "custom_<ws>.log"
  std::filesystem::path cancel;    // "backupsession_<ws>.cancel" / "custom_<ws>.cancel"
  std::filesystem::path nextJob;   // "backupsession_<ws>.nextjob.ini" (incremental jobs only)
  std::filesystem::path lock;      // "backupsession_<ws>.lock" / "custom_<ws>.lock": held while a job runs
};
BackupFileNames GenerateFilenames(const std::filesystem::path& folder, BackupType type,
                                  std::string_view workstation);

}  // namespace dorvan::gateway
