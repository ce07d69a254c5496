// A project's connection as the gateway client takes it: the connection
// settings of a request, a new session, and the settings of a stored project
// for unattended use (dorvan-cli).
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "gateway_client/gateway_session.h"
#include "gateway_client/connection_settings.h"
#include "projects/project.h"

namespace dorvan {

// The project's connection into the settings: the local gateway ("<auto>")
// or the application URL, the account with the password decoded, the default
// database and the connection string. Other settings (settings folder,
// instance id, scrambling key, local gateway) stay.
void ApplyProjectConnection(const TProject& project, TConnectionSettings& settings);

// The connection of a request of the project: the main settings with the
// project folder (when there is one) as the folder of its files.
TConnectionSettings ProjectConnection(const TConnectionSettings& mainSettings,
                                      const std::filesystem::path& projectFolder);

// A new session with the main settings and the project folder as the folder
// of its files; the caller owns it.
std::unique_ptr<TGatewaySession> NewProjectSession(const TConnectionSettings& mainSettings,
                                                   const std::filesystem::path& projectFolder);

// Thrown when a stored project is missing or the projects file unreadable.
struct EStoredProjectMissing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The stored project `name` (trimmed, any case) of the settings folder's
// projects file, which is only read. Throws EStoredProjectMissing "Project
// not found: " + name, or "Cannot read " + the file.
TProject FindStoredProject(const std::filesystem::path& settingsFolder, std::string_view name);

// The connection of the stored project `name` (trimmed, any case) from the
// projects file of the settings folder, its project folder as the folder for
// diagnostic files (created when missing). The projects file is only read.
// Throws as FindStoredProject.
TConnectionSettings LoadProjectSettingsForCli(const std::filesystem::path& settingsFolder, std::string_view name);

}  // namespace dorvan
