#include "cli_schema.h"

#include <chrono>
#include <filesystem>
#include <iostream>

#include "gateway_client/client_dataset.h"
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

  // The refresh's finish steps read the answers from datasets of their own.
  TClientDataSetK objects, script;
  for (TClientDataSetK* ds : {&objects, &script}) {
    ds->Settings() = r.session.Settings();
    ds->SetNotifier(&r.notifier);
  }

  objects.GetDatabaseObjects();
  std::string failure = FinishObjectsRefresh(cache, objects, objectsFile);
  if (!failure.empty()) {
    if (failure != "-") r.notifier.ShowError(failure);
    return 1;
  }
  script.GetDatabaseDDL();
  failure = FinishScriptFetch(script, folder / "MsSqlDdl.sql", std::chrono::system_clock::now());
  if (!failure.empty()) {
    if (failure != "-") r.notifier.ShowError(failure);
    return 1;
  }
  std::cout << cache.Objects.size() << std::endl;
  return 0;
}

}  // namespace dorvan::cli
