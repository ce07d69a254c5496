// One real dorvan-gateway per test program with the demo database made from
// data/demo/demo.sql in its folder, and sessions pointed at it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "gateway_client/gateway_session.h"
#include "support/gateway_process.h"
#include "util/notifier.h"

namespace dorvan::test {

// The gateway, started at the first call; the demo database is made afresh
// for each name (a test that changes objects takes a name of its own).
GatewayProcess& DemoGateway();
std::filesystem::path DemoDatabase(const std::string& name = "demo.sqlite");

// A session on the demo database `name` whose messages go to the notifier.
std::unique_ptr<TGatewaySession> DemoSession(INotifier* notifier, const std::string& name = "demo.sqlite",
                                             const std::filesystem::path& diagnostics = {});

}  // namespace dorvan::test
