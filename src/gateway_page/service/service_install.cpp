/*
 * Sets a gateway folder up as a service, checks and runs it, and takes it down again.
 * InstallService checks the options and then either fills an existing folder in place, or fills a
 * hidden mkdtemp staging folder beside the target and renames it in. WriteFolder works in a fixed
 * order: it settles the web.config text, writes or keeps the credentials, writes web.config,
 * copies the pages, and finally writes the install record of each name with its SHA-256.
 * UninstallService reads that record back and deletes only the files whose hash still matches,
 * unless forced. RunService serves the folder only when CheckServiceFolder finds nothing to
 * refuse.
 */
#include "gateway_page/service/service_install.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "deploy/gateway_config_text.h"
#include "deploy/random_password.h"
#include "deploy/sha256.h"
#include "gateway_page/instance/instance_lock.h"
#include "gateway_page/instance/port_file.h"
#include "gateway_page/host/serve_folder.h"
#include "gateway_page/host/site_check.h"
#include "gateway_page/host/web_config.h"
#include "util/files.h"
#include "util/sections.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace dorvan::gateway {

namespace {

constexpr const char* kWebConfig = "web.config";
constexpr const char* kPageFiles[] = {"Dorvan.aspx", "DorvanCe.aspx"};
// The credentials file names the pages read, in their order.
constexpr const char* kCredentialNames[] = {"dorvan.ini", "dorvan.config", "Dorvan.config"};
constexpr const char* kNewCredentialsName = "Dorvan.config";

// Octal modes: the folder is full for the owner and read/enter for the group, files are read/write
// for the owner and read for the group, and credentials are owner-only, which CheckServiceFolder
// later demands (no bit of 077 set).
constexpr unsigned kFolderMode = 0750;
constexpr unsigned kFileMode = 0640;
constexpr unsigned kCredentialsMode = 0600;

// Reads errno, so it must be called straight after the failing system call, before anything else
// can overwrite it.
std::string SystemError(const std::string& what, const fs::path& file) {
  return what + " " + file.string() + ": " + std::strerror(errno);
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symbolic link still counts as existing; an
  // error yields a not-found status and so false.
  return fs::exists(fs::symlink_status(p, ec));
}

// A missing file reads as empty text, just like an empty one; read failures are rethrown as
// ServiceError.
std::string ReadIfThere(const fs::path& file) {
  if (!Exists(file)) return {};
  try {
    return ReadFileBytes(file);
  } catch (const std::exception& e) {
    throw ServiceError(e.what());
  }
}

using Record = std::map<std::string, std::string>;  // name -> sha256

Record ReadRecord(const fs::path& folder) {
  Record record;
  for (const std::string& line : SplitLinesTrimmed(ReadIfThere(folder / kInstallRecordFileName))) {
    if (line.empty() || line[0] == '#') continue;
    // Record lines are a 64-digit hash, two spaces, then the name; a line whose first double space
    // is not at index 64 is ignored, so comments and malformed lines add nothing.
    const size_t gap = line.find("  ");
    if (gap == 64) record[line.substr(gap + 2)] = line.substr(0, gap);
  }
  return record;
}

std::string RecordText(const Record& record) {
  std::string text = "# Written by dorvan-gateway --install-service; --uninstall-service removes these files\n"
                     "# while their content is as recorded.\n";
  // std::map keeps the names sorted, so the same record always gives the same text.
  for (const auto& [name, hash] : record) text += hash + "  " + name + "\n";
  return text;
}

struct Owner {
  uid_t uid;
  gid_t gid;
};

Owner LookUpUser(const std::string& user) {
  errno = 0;
  const passwd* entry = ::getpwnam(user.c_str());
  if (!entry) {
    throw ServiceError("no such user: " + user + " (make it with \"useradd --system --no-create-home " + user +
                       "\", or name another with --user)");
  }
  return {entry->pw_uid, entry->pw_gid};
}

void GiveTo(const fs::path& path, const Owner& owner, const std::string& user) {
  // lchown acts on a symbolic link itself, not on what it points to.
  if (::lchown(path.c_str(), owner.uid, owner.gid) != 0) {
    throw ServiceError(SystemError("cannot give to " + user + ":", path) +
                       " (run as root, or name yourself with --user)");
  }
}

void SetMode(const fs::path& path, unsigned mode) {
  if (::chmod(path.c_str(), mode) != 0) throw ServiceError(SystemError("cannot set the mode of", path));
}

// Writes through a temporary file and a rename, then gives the file away.
void WriteOwned(const fs::path& file, const std::string& content, unsigned mode, const Owner& owner,
                const std::string& user) {
  try {
    WriteFileBytes(file, content, TFileWriteOptions{mode, true});
  } catch (const std::exception& e) {
    throw ServiceError(std::string("cannot write ") + file.string() + ": " + e.what());
  }
  // Ownership changes only after the write has succeeded; a failing chown leaves the written file
  // in place and throws.
  GiveTo(file, owner, user);
}

// The credentials file the pages read first, with its text; an empty name
// when the folder has none.
std::pair<std::string, std::string> CredentialsInUse(const fs::path& folder) {
  for (const char* name : kCredentialNames) {
    std::string text = ReadIfThere(folder / name);
    // The first name in order with non-blank text wins; a blank file is passed over as if it were
    // absent.
    if (!Trim(text).empty()) return {name, text};
  }
  return {};
}

// The service settings web.config must hold. `replace`: as the set-up wants
// them; otherwise only the missing ones are added (an administrator's values
// stay).
std::string WithServiceSettings(std::string webConfig, int port, bool replace) {
  const PageSettings current = ParseWebConfig(webConfig);
  const std::pair<const char*, std::string> settings[] = {
      {"gateway_bind", "127.0.0.1"}, {"gateway_port", std::to_string(port)}, {"backup_root", "."}};
  for (const auto& setting : settings) {
    const std::string_view key = setting.first;
    const bool present = std::any_of(current.appSettings.begin(), current.appSettings.end(),
                                     [&](const auto& kv) { return kv.first == key; });
    // Each edited text feeds the next step, so all three settings accumulate; without replace, a
    // key that is present with any value, even an empty one, is left alone.
    if (replace || !present) webConfig = WebConfigWithSetting(webConfig, setting.first, setting.second);
  }
  return webConfig;
}

int MaxBodyMb(const PageSettings& settings) {
  int mb = 64;
  int value = 0;
  // Falls back to 64 when the setting is missing, not a number, or outside 1..4096; for example
  // "8192" gives 64.
  if (TryParseInt(Trim(settings.AppSetting("gateway_max_body_mb")), value) && value >= 1 && value <= 4096) mb = value;
  return mb;
}

ServiceAddress AddressOf(const PageSettings& settings) {
  ServiceAddress address;
  const std::string bind = Trim(settings.AppSetting("gateway_bind"));
  if (!bind.empty()) address.bind = bind;
  int port = 0;
  // A blank bind keeps the default, and the port must parse and lie in 1..65535, or the default
  // stays.
  if (TryParseInt(Trim(settings.AppSetting("gateway_port")), port) && port > 0 && port < 65536) address.port = port;
  return address;
}

// Fills `target` (the folder itself, or the new folder's staging place).
// `existing` is the folder as it is (empty for a new one).
ServiceInstallReport WriteFolder(const ServiceInstallOptions& options, const fs::path& target, const fs::path& existing,
                                 const Owner& owner) {
  ServiceInstallReport report;
  // A new folder has no previous record, so nothing in it counts as unchanged.
  const Record previous = existing.empty() ? Record{} : ReadRecord(existing);
  Record record;
  // A file counts as the set-up's own only when the previous record names it with exactly this
  // content's hash.
  auto unchangedSinceRecord = [&](const std::string& name, const std::string& content) {
    auto it = previous.find(name);
    return it != previous.end() && it->second == Sha256Hex(content);
  };

  // web.config decides the scramble key of the credentials: settled first,
  // written after them.
  const std::string shipped = ReadIfThere(options.resourcesFolder / kWebConfig);
  if (shipped.empty()) throw ServiceError("missing or empty: " + (options.resourcesFolder / kWebConfig).string());
  const std::string present = existing.empty() ? std::string() : ReadIfThere(existing / kWebConfig);
  // An absent or empty web.config, or one untouched since the last set-up, is replaced by the
  // shipped one with the service settings forced; an edited one keeps its values and only gains
  // the missing keys.
  const bool ours = present.empty() || unchangedSinceRecord(kWebConfig, present);
  const std::string webConfig = ours ? WithServiceSettings(shipped, options.port, true)
                                     : WithServiceSettings(present, options.port, false);
  // Parsed from the final text, so the scramble key and the reported address match what is
  // written.
  const PageSettings settings = ParseWebConfig(webConfig);

  // Credentials first, so nothing is shown or started before they are safe.
  const auto [credentialsName, credentialsText] =
      existing.empty() ? std::pair<std::string, std::string>() : CredentialsInUse(existing);
  // Existing credentials are kept unless they hold the shipped password. When existing is
  // non-empty it is the same folder as target, so the kept file is tightened to 0600 and the
  // user's ownership in place.
  if (!credentialsName.empty() && !HoldsShippedPassword(existing)) {
    report.credentialsKept = true;
    SetMode(existing / credentialsName, kCredentialsMode);
    GiveTo(existing / credentialsName, owner, options.user);
    // A kept file enters the new record only if it was recorded unchanged, so uninstall never
    // deletes credentials it did not write.
    if (unchangedSinceRecord(credentialsName, credentialsText)) record[credentialsName] = Sha256Hex(credentialsText);
  } else {
    std::string password = Trim(options.password);
    // A password that is blank after trimming counts as none; only then is one generated and
    // reported.
    if (password.empty()) report.generatedPassword = password = NewRandomPassword();
    // The new credentials reuse the name the pages already read first, or Dorvan.config when there
    // was none.
    const std::string name = credentialsName.empty() ? kNewCredentialsName : credentialsName;
    const std::string text = CredentialsFileText(kServiceAccountName, password, settings.ScrambleKey());
    WriteOwned(target / name, text, kCredentialsMode, owner, options.user);
    record[name] = Sha256Hex(text);
    report.written.push_back(name);
  }

  // Written only when the text differs; an unchanged file just has its owner reset.
  if (webConfig != present) {
    WriteOwned(target / kWebConfig, webConfig, kFileMode, owner, options.user);
    report.written.push_back(kWebConfig);
  } else {
    GiveTo(target / kWebConfig, owner, options.user);
  }
  // Only a set-up web.config gets the new hash; an edited one keeps its previous hash, so a later
  // uninstall sees it as changed and keeps it unless forced.
  if (ours) {
    record[kWebConfig] = Sha256Hex(webConfig);
  } else {
    report.kept.push_back(kWebConfig);
    // Still named by a removal as a file of the set-up that was changed.
    if (auto it = previous.find(kWebConfig); it != previous.end()) record[kWebConfig] = it->second;
  }

  for (const char* page : kPageFiles) {
    const std::string content = ReadIfThere(options.resourcesFolder / page);
    // ReadIfThere cannot tell missing from empty, hence this separate check: an empty page file is
    // accepted and only a missing one fails.
    if (!Exists(options.resourcesFolder / page)) {
      throw ServiceError("missing: " + (options.resourcesFolder / page).string());
    }
    // A page is rewritten only when its content differs, but it is recorded in every case.
    const bool same = !existing.empty() && Exists(existing / page) && ReadIfThere(existing / page) == content;
    if (!same) {
      WriteOwned(target / page, content, kFileMode, owner, options.user);
      report.written.push_back(page);
    }
    record[page] = Sha256Hex(content);
  }

  // The record is written last, after every file it names.
  WriteOwned(target / kInstallRecordFileName, RecordText(record), kFileMode, owner, options.user);
  const ServiceAddress address = AddressOf(settings);
  report.bindAddress = address.bind;
  report.port = address.port;
  report.maxBodyMb = MaxBodyMb(settings);
  return report;
}

}  // namespace

ServiceInstallReport InstallService(const ServiceInstallOptions& options) {
  const fs::path& folder = options.folder;
  if (!folder.is_absolute()) throw ServiceError("the folder must be an absolute path: " + folder.string());
  // The options and the user are checked before anything on disk is touched.
  if (options.port <= 0 || options.port > 65535) throw ServiceError("not a port: " + std::to_string(options.port));
  const Owner owner = LookUpUser(options.user);
  std::error_code ec;
  if (Exists(folder)) {
    // symlink_status does not follow links, so a symbolic link standing in the folder's place is
    // refused.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) throw ServiceError("not a folder: " + folder.string());
    ServiceInstallReport report = WriteFolder(options, folder, folder, owner);
    // The folder's mode and owner are set only after its contents are complete.
    SetMode(folder, kFolderMode);
    GiveTo(folder, owner, options.user);
    return report;
  }

  // A new folder is made complete under a temporary name beside it.
  const fs::path parent = folder.parent_path();
  // The error is ignored here; if the parent is still missing, mkdtemp fails and reports it.
  fs::create_directories(parent, ec);
  // The hidden name ".<name>.partial-XXXXXX" sits in the same parent, so the final rename stays
  // within one directory; mkdtemp replaces the X's in the buffer.
  std::string pattern = (parent / ("." + folder.filename().string() + ".partial-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw ServiceError(SystemError("cannot make a folder in", parent));
  const fs::path staging = pattern;
  try {
    ServiceInstallReport report = WriteFolder(options, staging, {}, owner);
    SetMode(staging, kFolderMode);
    GiveTo(staging, owner, options.user);
    if (::rename(staging.c_str(), folder.c_str()) != 0) throw ServiceError(SystemError("cannot make", folder));
    return report;
  } catch (...) {
    fs::remove_all(staging, ec);
    throw;
  }
}

ServiceAddress ReadServiceAddress(const fs::path& folder) { return AddressOf(*LoadWebConfig(folder / kWebConfig)); }

std::string CheckServiceFolder(const fs::path& folder) {
  const auto [name, text] = CredentialsInUse(folder);
  if (name.empty()) {
    return "no credentials file in " + folder.string() +
           " (set the folder up with: dorvan-gateway --install-service " + folder.string() + ")";
  }
  struct stat st {};
  if (::stat((folder / name).c_str(), &st) != 0) return SystemError("cannot read", folder / name);
  // Any group or other permission bit refuses the file; the mode is shown in four octal digits,
  // such as "0644".
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "the credentials file " + (folder / name).string() + " may be read by others (mode " + mode +
           "); chmod 600 it";
  }
  if (HoldsShippedPassword(folder)) {
    return "the credentials file " + (folder / name).string() +
           " holds the password every gateway folder is set up with; give the folder its own "
           "(DORVAN_PASSWORD=... dorvan-gateway --install-service " +
           folder.string() + ")";
  }
  return {};
}

int RunService(const fs::path& given) {
  std::error_code ec;
  // canonical resolves links and relative parts, and it fails for a missing path.
  const fs::path folder = fs::canonical(given, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    std::fprintf(stderr, "dorvan-gateway: no such folder: %s\n", given.c_str());
    return 1;
  }
  std::string refusal;
  try {
    // An exception from the checks becomes a refusal, so the process exits with 1 rather than
    // letting it escape.
    refusal = CheckServiceFolder(folder);
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  if (!refusal.empty()) {
    std::fprintf(stderr, "dorvan-gateway: %s\n", refusal.c_str());
    return 1;
  }
  const ServiceAddress address = ReadServiceAddress(folder);
  ServeFolderOptions options;
  options.folder = folder;
  options.bindAddress = address.bind;
  options.preferredPort = address.port;
  // No fallback to another port: the service binds exactly the configured address or not at all.
  options.exactly = true;
  return ServeFolder(options);
}

ServiceUninstallReport UninstallService(const fs::path& folder, bool force) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) throw ServiceError("no such folder: " + folder.string());
  // Refuses while a gateway serves the folder, before any file is touched.
  if (const auto running = FindRunningGateway(folder)) {
    throw ServiceError("a gateway serves " + folder.string() + " (process " + std::to_string(running->pid) +
                       "); stop it first");
  }
  if (!Exists(folder / kInstallRecordFileName)) {
    throw ServiceError("no record of a set-up in " + folder.string() + " (" + kInstallRecordFileName + ")");
  }
  ServiceUninstallReport report;
  for (const auto& [name, hash] : ReadRecord(folder)) {
    const fs::path file = folder / name;
    // Only plain names are recorded; anything else is no file of ours.
    if (fs::path(name).filename() != fs::path(name) || !fs::is_regular_file(fs::symlink_status(file, ec))) continue;
    // A file whose content no longer matches its recorded hash is kept and listed, unless force is
    // set.
    if (Sha256Hex(ReadIfThere(file)) != hash && !force) {
      report.kept.push_back(name);
      continue;
    }
    if (!fs::remove(file, ec)) throw ServiceError("cannot remove " + file.string() + ": " + ec.message());
    report.removed.push_back(name);
  }
  // The record, lock and port files go regardless of their content; a missing one is simply passed
  // over.
  for (const char* own : {kInstallRecordFileName, kLockFileName, kPortFileName}) {
    if (Exists(folder / own) && !fs::remove(folder / own, ec)) {
      throw ServiceError("cannot remove " + (folder / own).string() + ": " + ec.message());
    }
  }
  // The folder itself goes only when nothing is left in it, such as backups or kept files.
  report.folderRemoved = fs::is_empty(folder, ec) && fs::remove(folder, ec);
  return report;
}

}  // namespace dorvan::gateway
