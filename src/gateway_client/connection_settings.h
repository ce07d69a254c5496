// The connection settings of a gateway request: where the gateway is, the
// account, the SQL Server connection string. One value type, so copying the
// settings of one dataset into another (or from a project into a dataset)
// cannot miss a field added later.
#pragma once

#include <cstdint>
#include <string>

#include "gateway_client/local_gateway.h"
#include "util/scramble.h"

namespace dorvan {

struct TConnectionSettings {
  std::string MssqlApplicationUrl;
  bool MssqlLocalWebserver = false;
  std::uint8_t fMssqlConnectionMethod = 0;
  std::string MssqlConnectionString;
  std::string DorvanUserName;
  std::string DorvanPassword;
  std::string MssqlDatabaseName;
  std::string SettingsFolder;
  std::string DorvanInstanceId;
  std::uint16_t ScrambleKey = kDefaultScrambleKey;
  // Starts the local gateway when MssqlLocalWebserver is set; not owned.
  ILocalGateway* LocalGateway = nullptr;
};

}  // namespace dorvan
