/*
 * Sends the table editor's load and exec requests through a dataset object on the caller's thread
 * and hands each answer to its callback before returning.
 */
#include "table_editor/dataset_requests.h"

#include "gateway_client/result_page.h"
#include "table_editor/table_changes.h"
#include "util/text.h"

namespace dorvan {

std::string DescriptorLineOf(const std::string& answer) {
  const std::string section = AnswerSectionText(answer, "table1");
  // With npos, substr takes the whole section when it has no line break.
  const size_t end = section.find_first_of("\r\n");
  return Trim(section.substr(0, end));
}

void TDatasetTableEditorRequests::LoadDefinition(const std::string& table, std::function<void(TLoadAnswer)> done) {
  ds_.AddParam("mode", "get_table_schema2");
  ds_.AddParam("table_name", CommandName(table));
  TLoadAnswer answer;
  answer.ok = ds_.ExecuteRequest();
  // On failure the descriptor line stays empty, and done runs in either case.
  if (answer.ok) answer.descriptorLine = DescriptorLineOf(ds_.AnswerText());
  done(std::move(answer));
}

void TDatasetTableEditorRequests::ExecSql(const std::string& text, std::function<void(TExecAnswer)> done) {
  ds_.MssqlCommandText = text;
  TExecAnswer answer;
  answer.ok = ds_.WebApp_ExecSql();
  done(std::move(answer));
}

}  // namespace dorvan
