#include "cli_schema.h"

#include <chrono>
#include <filesystem>
#include <iostream>

#include "gateway_client/gateway_session.h"
#include "projects/project_details.h"
#include "schema_cache/schema_cache.h"
#include "schema_cache/schema_refresh.h"

namespace dorvan::cli {

int RefreshObjects(TCliRun& r) {
  // The files belong to a stored project: its folder is where --project
  // points the dataset's own files.
  const std::filesystem::path folder = r.session.SettingsFolder;
  if (folder.empty() || folder.parent_path().filename() != kProjectsFolderName) {
    return Fail("refresh-objects needs --project NAME");
  }
  TSchemaCache cache;
  cache.Notifier = &r.notifier;
  const std::filesystem::path objectsFile = folder / "Objects.ini";
  cache.LoadObjectsFile(objectsFile);

  TGatewaySession script(r.session.Settings());
  script.SetNotifier(&r.notifier);

  // A failure goes on to the mode runner, which shows it.
  ApplyObjectsAnswer(cache, r.session.DatabaseObjects(), objectsFile);
  const std::string ddl = script.DatabaseScript();
  if (ddl.empty()) return 1;
  SaveSchemaScript(ddl, folder / "MsSqlDdl.sql", std::chrono::system_clock::now());
  std::cout << cache.Objects.size() << std::endl;
  return 0;
}

}  // namespace dorvan::cli
