/*
 * Builds the gateway's files from the resources folder and writes them into the service folder or
 * a deployment folder, rewriting only files whose bytes differ. ServiceFileContents first gathers
 * every file name with the content it should have, generating the credentials text and editing
 * web.config. UpdateServiceFiles then makes the target folder private and passes each pair to
 * ReplaceFileIfDifferent. GenerateDeploymentFolder follows the same path for a fixed set of files
 * plus generated service and web server texts. Failures surface as EInstallError, whose message is
 * shown to the user.
 */
#include "install/service_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "deploy/deploy_files.h"
#include "deploy/gateway_config_text.h"
#include "projects/project.h"
#include "projects/settings_folder.h"
#include "util/files.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace dorvan {

namespace {

// Files of the resources folder that are no gateway files.
bool IsLeftOut(const std::string& name) {
  // A name is left out when it contains any of these parts anywhere, so renamed copies of the same
  // files are skipped too.
  static const char* const kLeftOut[] = {"xBUILD-RESOURCES.cmd", "Cassini-v35.exe", "web.config--ORIGINAL",
                                         "Copy of web.config", "DorvanCe.aspx.cs"};
  for (const char* part : kLeftOut) {
    if (IContains(name, part)) return true;
  }
  // Names beginning with a dot are skipped as well, whatever follows the dot.
  return IEquals(name, "README.md") || StartsWith(name, ".");
}

// Every read or write failure is reported with the same CS003 message, whatever the underlying
// exception said.
void ThrowCannotCopy() { throw EInstallError(kMsgCannotCopy); }

}  // namespace

std::string CredentialsText(std::string_view userName, std::string_view password, std::uint16_t scrambleKey) {
  // Storing and then decoding gives the plain password for either accepted form, so an empty
  // result means no usable password.
  const std::string plain = DecodeStoredPassword(StorePassword(password));
  if (plain.empty()) throw EInstallError("Please supply a password to the transport.");
  return CredentialsFileText(userName, plain, scrambleKey);
}

std::string WebConfigWithDataFolders(std::string_view webConfig, const std::vector<fs::path>& folders) {
  std::vector<std::string> names;
  // Example: folders /data/a and /data/b become the value "/data/a;/data/b"; no folders give an
  // empty value.
  for (const auto& f : folders) names.push_back(f.string());
  return WebConfigWithSetting(webConfig, "embedded_data_folders", Join(names, ";"));
}

std::vector<std::pair<std::string, std::string>> ServiceFileContents(const TServiceSetup& setup) {
  std::vector<std::pair<std::string, std::string>> files;
  bool credentials = false;
  std::error_code ec;
  std::vector<fs::path> sources;
  // Iteration errors land in ec and end the loop. They are checked after it, so an unreadable
  // folder throws CS001 instead of yielding a partial list. Entries whose type cannot be read
  // count as not regular and are skipped.
  for (const auto& entry : fs::directory_iterator(setup.ResourcesFolder, ec)) {
    std::error_code typeEc;
    if (entry.is_regular_file(typeEc) && !IsLeftOut(entry.path().filename().string())) sources.push_back(entry.path());
  }
  if (ec) throw EInstallError(kMsgResourcesMissing);
  // Sorting by path makes the order of files, and so of writes and of the changed list, the same
  // on every run.
  std::sort(sources.begin(), sources.end());
  for (const auto& source : sources) {
    const std::string name = source.filename().string();
    std::string content;
    // A credentials file shipped among the resources is never copied; its content is generated for
    // the setup's account and key instead.
    if (IEquals(name, kCredentialsFileName)) {
      content = CredentialsText(setup.Account.UserName, setup.Account.Password, setup.ScrambleKey);
      credentials = true;
    } else {
      try {
        content = ReadFileBytes(source);
      } catch (const std::exception&) {
        ThrowCannotCopy();
      }
      // Only web.config is edited; every other file keeps its bytes.
      if (IEquals(name, kWebConfigFileName)) content = WebConfigWithDataFolders(content, setup.EmbeddedDataFolders);
    }
    files.emplace_back(name, std::move(content));
  }
  // A credentials file is added last even when the resources have none. Example: resources
  // web.config and README.md give web.config, then Dorvan.config.
  if (!credentials) {
    files.emplace_back(kCredentialsFileName,
                       CredentialsText(setup.Account.UserName, setup.Account.Password, setup.ScrambleKey));
  }
  return files;
}

bool ReplaceFileIfDifferent(const fs::path& file, const std::string& content, unsigned mode) {
  std::error_code ec;
  // A file that exists but cannot be read compares as empty.
  if (fs::is_regular_file(file, ec)) {
    std::string old;
    try {
      old = ReadFileBytes(file);
    } catch (const std::exception&) {
      old.clear();
    }
    if (old == content) {
      struct stat st {};
      // Equal content still gets its permission bits corrected (07777 masks off the file type),
      // and this does not count as a change.
      if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 07777) != mode) ::chmod(file.c_str(), mode);
      return false;
    }
  }
  try {
    WriteFileBytes(file, content, TFileWriteOptions{mode, true});
    // The file is read back and compared, so a write that left different bytes still fails with
    // CS003.
    if (ReadFileBytes(file) != content) ThrowCannotCopy();
  } catch (const EInstallError&) {
    throw;
  } catch (const std::exception&) {
    ThrowCannotCopy();
  }
  return true;
}

namespace {

// Makes the folder (0700 when new, narrowed to 0700 when it is open to
// others); CS002 when it does not exist afterwards.
void MakePrivateFolder(const fs::path& folder) {
  // Creation errors are ignored here. Only whether the folder exists afterwards decides, so a
  // folder that already exists is accepted.
  try {
    CreatePrivateFolders(folder);
  } catch (const std::exception&) {
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw EInstallError(kMsgCannotCreateFolder);
  struct stat st {};
  // Any group or other bit narrows the folder to 0700. Example: 0755 & 077 = 055, which is not
  // zero, so it is narrowed; 0700 & 077 = 0 leaves it unchanged.
  if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
}

}  // namespace

std::vector<std::string> UpdateServiceFiles(const TServiceSetup& setup) {
  std::error_code ec;
  if (setup.ResourcesFolder.empty() || !fs::is_directory(setup.ResourcesFolder, ec)) {
    throw EInstallError(kMsgResourcesMissing);
  }
  // All contents are built before the folder is touched. A missing password or an unreadable
  // resource therefore throws before anything in the service folder changes.
  const auto files = ServiceFileContents(setup);
  MakePrivateFolder(setup.ServiceFolder);
  std::vector<std::string> changed;
  for (const auto& [name, content] : files) {
    // Files are replaced one by one. On a throw, the list of changed names is lost along with the
    // exception.
    if (ReplaceFileIfDifferent(setup.ServiceFolder / name, content, 0600)) changed.push_back(name);
  }
  return changed;
}

void GenerateDeploymentFolder(const fs::path& resourcesFolder, const fs::path& deploymentFolder,
                              std::string_view userName, std::string_view password) {
  std::error_code ec;
  if (resourcesFolder.empty() || !fs::is_directory(resourcesFolder, ec)) throw EInstallError(kMsgResourcesMissing);
  // The credentials text is made first, with the default scramble key, so an empty password fails
  // before the deployment folder is created.
  const std::string credentials = CredentialsText(userName, password);
  MakePrivateFolder(deploymentFolder);
  for (const char* name : {kWebConfigFileName, kPageFileName}) {
    std::string content;
    try {
      // Only these two files are read; if one is missing, CS003 is thrown and files already
      // written stay.
      content = ReadFileBytes(resourcesFolder / name);
    } catch (const std::exception&) {
      ThrowCannotCopy();
    }
    // Return values are ignored here, so nothing reports which deployment files changed.
    ReplaceFileIfDifferent(deploymentFolder / name, content, 0600);
  }
  ReplaceFileIfDifferent(deploymentFolder / kCredentialsFileName, credentials, 0600);
  // How to run the kit as a service behind the server's web server.
  const TSiteSettings site;
  ReplaceFileIfDifferent(deploymentFolder / kServiceUnitFileName, ServiceUnit("/usr/bin"), 0600);
  ReplaceFileIfDifferent(deploymentFolder / kNginxSiteFileName, NginxSite(site), 0600);
  ReplaceFileIfDifferent(deploymentFolder / kApacheSiteFileName, ApacheSite(site), 0600);
  ReplaceFileIfDifferent(deploymentFolder / kDeploymentReadmeFileName, DeploymentReadme(), 0600);
}

}  // namespace dorvan
