// A chunk whose request failed is shown as the window shows any gateway
// error: a cancel not at all, an outdated gateway as information.
#include "workspace/session_chunk_sender.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "gateway_client/gateway_errors.h"
#include "support/recording_notifier.h"

namespace dorvan {
namespace {

TEST(SessionChunkSender, ShowsAFailedChunkAsAGatewayError) {
  TGatewaySession session;
  TSessionChunkSender sender(session);
  const struct {
    std::function<void()> fail;
    std::vector<std::string> shown;
  } cases[] = {
      {[] { throw TGatewayRefusal("error: no such table: Big"); }, {"E:error: no such table: Big"}},
      {[] { throw TGatewayOutdated("Please update the gateway"); }, {"I:Please update the gateway"}},
      {[] { throw TGatewayCanceled(); }, {}},
      {[] { throw std::runtime_error("disk full"); }, {"E:disk full"}},
  };
  for (const auto& c : cases) {
    test::RecordingNotifier notifier;
    try {
      c.fail();
    } catch (const std::exception& e) {
      sender.ShowFailure(&notifier, e);
    }
    EXPECT_EQ(notifier.messages, c.shown);
  }
  // Without a notifier nothing is shown, and nothing breaks.
  sender.ShowFailure(nullptr, TGatewayRefusal("error"));
}

}  // namespace
}  // namespace dorvan
