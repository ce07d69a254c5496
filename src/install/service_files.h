// The gateway files: bringing the service folder (where the local gateway
// runs from) up to date with the resources folder, the credentials text of
// an account, and the deployment folder for a remote server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_client/local_gateway.h"
#include "util/scramble.h"

namespace dorvan {

inline constexpr const char* kMsgResourcesMissing =
    "Program components missing. Please reinstall the application. Error Code=CS001";
inline constexpr const char* kMsgCannotCreateFolder =
    "Could not initialize program components. Please report this error. Error Code=CS002";
inline constexpr const char* kMsgCannotCopy =
    "Could not install program components. Please make sure cassini is not running. Error Code=CS003";

// A failure of the installation steps; the message is what the user is shown.
struct EInstallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kCredentialsFileName = "Dorvan.config";
inline constexpr const char* kWebConfigFileName = "web.config";
inline constexpr const char* kPageFileName = "Dorvan.aspx";
inline constexpr const char* kEmbeddedPageFileName = "DorvanCe.aspx";

// The credentials file's text: "[dorvan_username]", the user name,
// "[dorvan_password]" and the password scrambled with the gateway's key,
// CR LF after each line. `password` may be plain or in the stored "ENC-"
// form; a plain one is scrambled like any other.
std::string CredentialsText(std::string_view userName, std::string_view password,
                            std::uint16_t scrambleKey = kDefaultScrambleKey);

// web.config with the setting "embedded_data_folders" (the folders, ";"
// between them) put first into its appSettings, replacing one it has.
std::string WebConfigWithDataFolders(std::string_view webConfig, const std::vector<std::filesystem::path>& folders);

struct TServiceSetup {
  std::filesystem::path ResourcesFolder;
  std::filesystem::path ServiceFolder;
  // The account the service folder's credentials file is written for.
  TLocalGatewayAccount Account;
  // Where the local embedded page may open database files.
  std::vector<std::filesystem::path> EmbeddedDataFolders;
  std::uint16_t ScrambleKey = kDefaultScrambleKey;
};

// The files of the service folder and what each must hold: every file of the
// resources folder (but its README and the build's leftovers), web.config
// with the data folders, the credentials file for the account.
std::vector<std::pair<std::string, std::string>> ServiceFileContents(const TServiceSetup& setup);

// The service folder brought up to date: the folder is made private (0700),
// every file whose content differs is replaced through a temporary file and
// a rename (mode 0600), files that are equal are left alone. Answers the
// names of the replaced files. Throws EInstallError: CS001 without resources
// folder, CS002 when the service folder cannot be made, CS003 when a file
// cannot be written (files replaced before it stay replaced).
std::vector<std::string> UpdateServiceFiles(const TServiceSetup& setup);

// Replaces the file when its content differs (temporary file + rename, the
// given mode); true when it was replaced. Throws EInstallError(CS003).
bool ReplaceFileIfDifferent(const std::filesystem::path& file, const std::string& content, unsigned mode);

// "Generate Resources": the deployment folder (made private when new) gets
// web.config and Dorvan.aspx of the resources folder, the credentials file of
// the account, and the service unit, the nginx and Apache sites and the
// README that put it behind a web server as a service. Throws EInstallError (CS001, CS002, CS003).
void GenerateDeploymentFolder(const std::filesystem::path& resourcesFolder,
                              const std::filesystem::path& deploymentFolder, std::string_view userName,
                              std::string_view password);

}  // namespace dorvan
