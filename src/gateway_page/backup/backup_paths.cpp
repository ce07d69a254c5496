/*
 * Turns a request's backup_dir into a server folder and names the files that backups use.
 * BackupRoot fixes the highest folder allowed. ServerPathFromRelative walks the relative parts
 * from the page folder and refuses malformed parts, folders outside the root and links below its
 * base. FileNamePart strips separators and control characters from names built from request text,
 * and GenerateFilenames derives a workstation's job files.
 */
#include "gateway_page/backup/backup_paths.h"

#include <sys/stat.h>

#include "util/text.h"

namespace dorvan::gateway {

namespace fs = std::filesystem;

namespace {

// Makes the path absolute, falling back to it unchanged if that fails, then normalizes it, so
// "/srv/site/./" and "/srv/site" compare equal.
fs::path AbsoluteFolder(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) a = p;
  a = a.lexically_normal();
  // "a/b/" and "a/b" name the same folder; compare without the trailing empty part.
  if (!a.has_filename() && a.has_parent_path() && a != a.root_path()) a = a.parent_path();
  return a;
}

// True only strictly below root. The folder /srv/b under /srv gives "b", which is true; /srv
// itself gives ".", and /etc gives "../etc", both false.
bool IsBelow(const fs::path& folder, const fs::path& root) {
  fs::path rel = folder.lexically_relative(root);
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

// True when a part of below, from base down, is a link; parts that do not
// exist yet are none.
bool HoldsLink(const fs::path& base, const fs::path& below) {
  fs::path at = base;
  for (const auto& part : below) {
    at /= part;
    struct stat st {};
    // A part that cannot be examined ends the walk, since nothing deeper can exist.
    if (::lstat(at.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

[[noreturn]] void Refuse(std::string_view relative) {
  throw BackupRefusal("error: backup_dir names no backup folder this page may use: " + std::string(relative));
}

}  // namespace

// Without a setting the root is the page folder's parent. A relative setting such as "..\bak"
// under page folder /srv/site becomes /srv/bak.
fs::path BackupRoot(const PageSettings* settings, const fs::path& pageFolder) {
  fs::path page = AbsoluteFolder(pageFolder);
  std::string setting = settings ? Trim(settings->AppSetting("backup_root")) : std::string();
  if (setting.empty()) return page.parent_path();
  fs::path root(ReplaceAll(setting, "\\", "/"));
  if (root.is_relative()) root = page / root;
  return AbsoluteFolder(root);
}

fs::path ServerPathFromRelative(const fs::path& pageFolder, std::string_view relative, const fs::path& root) {
  fs::path folder = AbsoluteFolder(pageFolder);
  bool named = false;
  for (const std::string& part : Split(ReplaceAll(relative, "\\", "/"), "/")) {
    if (part.empty() || part == ".") continue;
    for (unsigned char c : part)
      if (c < 0x20 || c == ':' || c == 0x7F) Refuse(relative);
    if (part == "..") {
      // ".." is allowed only before any name and while there is a folder to climb to, so
      // "..\backups" from /srv/site gives /srv/backups, while "backups\.." is refused.
      if (named || !folder.has_relative_path()) Refuse(relative);
      folder = folder.parent_path();
      continue;
    }
    // Parts made only of dots, such as "...", are refused; "." was skipped and ".." handled above.
    if (part.find_first_not_of('.') == std::string::npos) Refuse(relative);
    folder /= part;
    named = true;
  }
  // The page folder itself is always allowed; any other result must lie strictly below the root.
  if (folder != AbsoluteFolder(pageFolder) && !IsBelow(folder, AbsoluteFolder(root))) Refuse(relative);
  // Below the page folder (or else root), no part may be a link: the check
  // above sees names, and a link would lead anywhere.
  const fs::path base = IsBelow(folder, AbsoluteFolder(pageFolder)) ? AbsoluteFolder(pageFolder) : AbsoluteFolder(root);
  if (folder != AbsoluteFolder(pageFolder) && HoldsLink(base, folder.lexically_relative(base)))
    throw BackupRefusal("error: backup_dir names no backup folder this page may use: " + std::string(relative) +
                        " (a link, which the gateway does not follow)");
  return folder;
}

std::string FileNamePart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) continue;
    out.push_back(c);
  }
  return out;
}

// Comparing with FileNamePart shows that nothing would be stripped: "a/b.db_bak" becomes
// "ab.db_bak", which differs, so it is refused.
bool IsPlainBackupFileName(std::string_view name) {
  constexpr std::string_view kEnding = ".db_bak";
  if (!EndsWith(name, kEnding)) return false;
  std::string_view stem = name.substr(0, name.size() - kEnding.size());
  if (stem.empty() || stem.find_first_not_of('.') == std::string_view::npos) return false;
  return FileNamePart(name) == name;
}

BackupType BackupTypeOf(std::string_view text) {
  return text == "custom_backup" ? BackupType::kCustom : BackupType::kIncremental;
}

BackupFileNames GenerateFilenames(const fs::path& folder, BackupType type, std::string_view workstation) {
  // The workstation text passes through FileNamePart, so it cannot add folder parts to these
  // names.
  const std::string base = (type == BackupType::kCustom ? "custom_" : "backupsession_") + FileNamePart(workstation);
  BackupFileNames names;
  names.progress = folder / (base + ".log");
  names.cancel = folder / (base + ".cancel");
  names.nextJob = folder / (base + ".nextjob.ini");
  names.lock = folder / (base + ".lock");
  return names;
}

}  // namespace dorvan::gateway
