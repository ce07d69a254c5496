// A stored project's side of a comparison without a window: its connection
// and schema script from the settings folder, and fetching that script on
// the calling thread through the same fetch machine as the comparison tab
// (so it is saved the same way: MsSqlDdl.sql and a dated copy, and kept as
// it was when the fetch fails). dorvan-cli's "compare project:NAME" and the
// workbench's unattended "get_db_schema" run on it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "compare/schema_fetches.h"
#include "gateway_client/gateway_session.h"
#include "gateway_client/connection_settings.h"

namespace dorvan::compare {

struct TProjectSide {
  std::string Name;
  TConnectionSettings Settings;      // the project's connection
  std::filesystem::path ScriptFile;  // its MsSqlDdl.sql
};

// Throws std::runtime_error "Project not found: " + name.
TProjectSide LoadProjectSide(const std::filesystem::path& settingsFolder, std::string_view name);

struct TSideFetchResult {
  TSideStatus Status = TSideStatus::None;  // Ok, Error or Canceled
  std::vector<std::string> Errors;         // what a window would have shown
  std::string Answer;                      // the script, when Ok
};

// get_db_schema on the session (set to the side's connection; a failed
// request shown through its notifier) and the script saved to `scriptFile`.
TSideFetchResult FetchSideScript(TGatewaySession& session, const std::filesystem::path& scriptFile);

// Exit codes of unattended runs, the same as dorvan-cli's backup commands.
inline constexpr int kUnattendedOk = 0, kUnattendedCanceled = 1, kUnattendedError = 2;

// The unattended "get_db_schema": fetches and saves the project's schema
// script. Messages go to `log`; answers the exit code.
int RunGetDbSchema(const TProjectSide& side, TGatewaySession& session, std::ostream& log);

}  // namespace dorvan::compare
