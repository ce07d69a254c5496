// The comparison's material for the widget tests and the screenshots: a
// changed copy of the demo database and a project on it.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "projects/project_store.h"
#include "schema_cache/demo_gateway.h"
#include "support/gateway_project.h"
#include "support/recording_notifier.h"
#include "workbench_fixture.h"

namespace dorvan::test {

// The view the copy has and the demo has not: a name with blanks and quotes.
inline constexpr const char* kChangedCopyView = "Order \"Summary\" View";

// A demo database of its own (`name`) with a column less in Categories, the
// view OpenOrders less and kChangedCopyView more.
inline std::filesystem::path MakeChangedCopy(const std::string& name) {
  RecordingNotifier notifier;
  auto session = DemoSession(&notifier, name);
  for (const char* sql : {"alter table Categories drop column Description", "drop view OpenOrders",
                          "create view [Order \"Summary\" View] as select OrderId from Orders"}) {
    try {
      session->ExecSql(sql);
    } catch (const std::exception&) {
      std::throw_with_nested(std::runtime_error(std::string("the copy could not be changed: ") + sql));
    }
  }
  return DemoDatabase(name);
}

// A project on a database of the demo gateway, added to the projects file.
inline void AddProjectOn(const std::filesystem::path& settings, const std::string& name,
                         const std::filesystem::path& database) {
  TProjectStore store(settings);
  store.LoadProjects();
  TProject& p = store.NewProject();
  p.ProjectName = name;
  PointAtGateway(p, TWorkbenchSandbox::Gateway(), database.string());
  p.DefaultDatabase = "main";
  store.SaveProjects();
}

}  // namespace dorvan::test
