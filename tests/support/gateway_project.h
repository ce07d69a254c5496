// A stored project that reaches a test gateway with its account. Header only:
// the test programs that store projects link the projects library already.
#pragma once

#include <filesystem>
#include <string>

#include "projects/project.h"
#include "projects/project_store.h"
#include "support/gateway_process.h"

namespace dorvan::test {

// The connection of `p`: the gateway (no local gateway), its account with the
// password in stored form, the SQLite file as the data source. Name and
// default database stay the caller's.
inline void PointAtGateway(TProject& p, const GatewayProcess& gateway, const std::string& databaseFile) {
  p.LocalWebServer = false;
  p.DorvanUrl = gateway.Url();
  p.DorvanUserName = GatewayProcess::kUser;
  p.DorvanPassword = StorePassword(GatewayProcess::kPassword);
  p.Type1ConnectionString = "Data Source=" + databaseFile;
}

// A new project named `name` on the database file, its default database the
// file's stem, saved with the settings folder's projects; answers a copy.
inline TProject StoreGatewayProject(const std::filesystem::path& settingsFolder, const std::string& name,
                                    const GatewayProcess& gateway, const std::string& databaseFile) {
  TProjectStore store(settingsFolder);
  store.LoadProjects();
  TProject& p = store.NewProject();
  p.ProjectName = name;
  PointAtGateway(p, gateway, databaseFile);
  p.DefaultDatabase = std::filesystem::path(databaseFile).stem().string();
  const TProject copy = p;
  store.SaveProjects();
  return copy;
}

}  // namespace dorvan::test
