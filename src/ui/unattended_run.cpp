#include "ui/unattended_run.h"

#include <iostream>

#include "compare/project_side.h"
#include "install/local_account.h"
#include "install/local_web_server.h"
#include "projects/command_line.h"
#include "projects/project_store.h"
#include "projects/settings_folder.h"
#include "util/stream_notifier.h"

namespace dorvan::ui {

namespace {

// "dorvan project=NAME get_db_schema": the project's schema script fetched
// and saved as the comparison tab saves it.
int GetDbSchema(const std::filesystem::path& folder, const std::string& project) {
  TStreamNotifier notifier(std::cerr);
  TLocalPasswordFile passwords(folder);
  TLocalWebServerConfig config = DefaultLocalWebServerConfig(folder, ProgramFolder());
  config.Notifier = &notifier;
  TLocalWebServer local(config, passwords);
  compare::TProjectSide side = compare::LoadProjectSide(folder, project);
  if (side.Settings.MssqlLocalWebserver) local.UpdateServiceFiles();
  TClientDataSetK ds;
  ds.Settings() = side.Settings;
  ds.LocalGateway = &local;
  ds.SetNotifier(&notifier);
  return compare::RunGetDbSchema(side, ds, std::cerr);
}

}  // namespace

std::optional<int> RunUnattended(const std::vector<std::string>& args) {
  if (!IsUnattendedRun(args)) return std::nullopt;
  try {
    const std::filesystem::path folder = GetSettingsFolder(ProgramFolder(), HasSwitch(args, "noinstall")).Folder;
    TProjectStore store(folder);
    store.LoadProjectsReadOnly();
    const TStartupProject start = ChooseStartupProject(args, store, {});
    if (start.Index < 0) {
      std::cerr << (start.Error.empty() ? "Name the project: project=NAME" : start.Error) << '\n';
      return compare::kUnattendedError;
    }
    const std::string name = store.Projects()[static_cast<size_t>(start.Index)].ProjectName;
    if (HasSwitch(args, "get_db_schema")) return GetDbSchema(folder, name);
    std::cerr << "The unattended modes are not part of this build.\n";
    return compare::kUnattendedError;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return compare::kUnattendedError;
  }
}

}  // namespace dorvan::ui
