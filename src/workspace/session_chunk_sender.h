// The request side of a chunked script run on a gateway session: each chunk
// is one batch_update request, and a failed request is shown as the window
// shows a gateway error.
#pragma once

#include <exception>
#include <string>

#include "chunked_apply/chunked_execution.h"
#include "gateway_client/gateway_session.h"

namespace dorvan {

class TSessionChunkSender : public IChunkSender {
 public:
  explicit TSessionChunkSender(TGatewaySession& session) : session_(session) {}

  void SendBatchUpdate(const std::string& sql) override { session_.RunBatchUpdate(sql); }
  std::string LastAnswerText() const override { return session_.AnswerText(); }
  void ShowFailure(INotifier* notifier, const std::exception& failure) const override;
  void BindToCurrentThread() override { session_.BindToCurrentThread(); }

 private:
  TGatewaySession& session_;
};

}  // namespace dorvan
