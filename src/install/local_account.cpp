/*
 * Keeps the local gateway password in one settings file, read without a lock and written under a
 * lock file. Ensure checks, locks, then checks again before creating a random password, so
 * concurrent callers end up with the one that was written first.
 */
#include "install/local_account.h"

#include <stdexcept>

#include "projects/project.h"
#include "projects/settings_folder.h"
#include "util/named_lock.h"
#include "util/text.h"

namespace dorvan {

namespace {
constexpr const char* kSection = "local_gateway_password";
}

TLocalPasswordFile::TLocalPasswordFile(std::filesystem::path settingsFolder) : folder_(std::move(settingsFolder)) {}

std::filesystem::path TLocalPasswordFile::File() const { return folder_ / kLocalGatewayFileName; }

std::optional<std::string> TLocalPasswordFile::Load() const {
  TSharedFileRead read = ReadSharedFile(File());
  if (read.Outcome != TFileReadOutcome::Read) return std::nullopt;
  bool inSection = false;
  for (const auto& raw : read.Lines) {
    const std::string line = Trim(raw);
    if (StartsWith(line, "[") && EndsWith(line, "]")) {
      // Section names match without regard to case, and any other section header ends the password
      // section.
      inSection = IEquals(line.substr(1, line.size() - 2), kSection);
      continue;
    }
    if (inSection && !line.empty()) {
      std::string password = DecodeStoredPassword(line);
      // The first line that decodes to a non-empty password wins; lines that decode to nothing are
      // skipped.
      if (!password.empty()) return password;
    }
  }
  return std::nullopt;
}

void TLocalPasswordFile::Save(const std::string& password) {
  if (password.empty()) throw std::runtime_error("Please supply a password to the transport.");
  CreatePrivateFolders(folder_);
  TFileLock lock(LockFileFor(File()));
  Write(password);
}

std::string TLocalPasswordFile::Ensure() {
  if (auto kept = Load()) return *kept;
  CreatePrivateFolders(folder_);
  TFileLock lock(LockFileFor(File()));
  // Another program may have made one meanwhile.
  if (auto kept = Load()) return *kept;
  std::string password = NewRandomPassword();
  Write(password);
  return password;
}

void TLocalPasswordFile::Write(const std::string& password) {
  // The whole file is rewritten with just this section, so any other content is dropped.
  WriteSharedFile(File(), {"[" + std::string(kSection) + "]", StorePassword(password)});
}

}  // namespace dorvan
