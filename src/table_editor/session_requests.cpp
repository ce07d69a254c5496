/*
 * Sends the table editor's load and exec requests through one gateway session and hands each
 * answer to its callback before returning. Gateway errors are shown through the session's
 * notifier.
 */
#include "table_editor/session_requests.h"

#include "gateway_client/result_page.h"
#include "table_editor/table_changes.h"
#include "util/text.h"

namespace dorvan {

std::string DescriptorLineOf(const std::string& answer) {
  const std::string section = AnswerSectionText(answer, "table1");
  const size_t end = section.find_first_of("\r\n");
  return Trim(section.substr(0, end));
}

void TSessionTableEditorRequests::LoadDefinition(const std::string& table, std::function<void(TLoadAnswer)> done) {
  session_.AddField("mode", "get_table_schema2");
  session_.AddField("table_name", CommandName(table));
  TLoadAnswer answer;
  // Only TGatewayError is caught; ok is then never set to true, and done still runs. Any other
  // exception propagates, and done is not called.
  try {
    session_.Send();
    answer.ok = true;
    answer.descriptorLine = DescriptorLineOf(session_.AnswerText());
  } catch (const TGatewayError& e) {
    ShowGatewayError(session_.Notifier(), e);
  }
  done(std::move(answer));
}

void TSessionTableEditorRequests::ExecSql(const std::string& text, std::function<void(TExecAnswer)> done) {
  TExecAnswer answer;
  // As with the load, only a gateway error is shown and absorbed, and ok becomes true only when
  // ExecSql returns.
  try {
    session_.ExecSql(text);
    answer.ok = true;
  } catch (const TGatewayError& e) {
    ShowGatewayError(session_.Notifier(), e);
  }
  done(std::move(answer));
}

}  // namespace dorvan
