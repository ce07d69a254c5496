// The table editor's requests sent at once, on the caller's thread, through
// one gateway session; errors reach the user through the session's notifier.
// dorvan-cli uses it; the window sends the same requests in the background.
#pragma once

#include "gateway_client/gateway_session.h"
#include "table_editor/table_editor_controller.h"

namespace dorvan {

// The descriptor line of a get_table_schema2 answer ("" for an unknown table).
std::string DescriptorLineOf(const std::string& answer);

class TSessionTableEditorRequests : public ITableEditorRequests {
 public:
  explicit TSessionTableEditorRequests(TGatewaySession& session) : session_(session) {}
  void LoadDefinition(const std::string& table, std::function<void(TLoadAnswer)> done) override;
  void ExecSql(const std::string& text, std::function<void(TExecAnswer)> done) override;

 private:
  TGatewaySession& session_;
};

}  // namespace dorvan
