// A stored project that reaches a test gateway with its account. Header only:
// the test programs that store projects link the projects library already.
#pragma once

#include <string>

#include "projects/project.h"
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

}  // namespace dorvan::test
