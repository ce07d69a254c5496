// The local gateway's account. Any user of the machine can reach 127.0.0.1,
// and the password every gateway folder is set up with is public, so the
// local account gets a password of its own: made at random when the service
// folder is first set up, kept in the user's settings (and so through every
// update of the service folder), replaceable by one the user chooses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "deploy/random_password.h"

namespace dorvan {

// Where the local account's password is kept.
class ILocalPasswordStore {
 public:
  virtual ~ILocalPasswordStore() = default;
  // The kept password; when none was kept yet, a new random one
  // (NewRandomPassword), kept before it is answered. Two programs asking at
  // once get the same password. Throws std::runtime_error when a new one
  // cannot be kept.
  virtual std::string Ensure() = 0;
  // The user's own password replaces the kept one. Throws
  // std::runtime_error when it is empty or cannot be kept.
  virtual void Save(const std::string& password) = 0;
};

inline constexpr const char* kLocalGatewayFileName = "LocalGateway.ini";

// "LocalGateway.ini" in the settings folder: the section
// "[local_gateway_password]" with the password in the stored "ENC-" form,
// written as the settings files are (lock file, temporary file, mode 0600).
class TLocalPasswordFile : public ILocalPasswordStore {
 public:
  explicit TLocalPasswordFile(std::filesystem::path settingsFolder);
  std::string Ensure() override;
  void Save(const std::string& password) override;
  std::filesystem::path File() const;
  // The kept password; nullopt when none is kept.
  std::optional<std::string> Load() const;

 private:
  void Write(const std::string& password);
  std::filesystem::path folder_;
};

}  // namespace dorvan
