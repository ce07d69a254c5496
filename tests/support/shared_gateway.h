// A test suite whose tests share one real dorvan-gateway: started before the
// suite's first test, stopped after its last. Each suite has its own
// (Suite is the suite's class):
//
//   class PageTest : public SharedGateway<PageTest> { ... gw->EmbeddedUrl() ... };
//
// A suite that prepares the gateway's folder declares its own
// SetUpTestSuite, calls this one first and then uses gw.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/gateway_process.h"

namespace dorvan::test {

template <class Suite>
class SharedGateway : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    gw = new GatewayProcess();
  }
  static void TearDownTestSuite() {
    delete gw;
    gw = nullptr;
  }

  static inline GatewayProcess* gw = nullptr;
};

}  // namespace dorvan::test
