/*
 * open_sql sends text that begins with "dorvan " down the structure-command path and sends any
 * other text to the result-set writer. exec_sql runs the field as a script.
 */
#include "gateway_page/modes/query_modes.h"

#include "gateway_page/request/gateway_page.h"
#include "util/text.h"

namespace dorvan::gateway {

void OpenSqlMode(GatewayPage& page) {
  if (!page.Context().RawField("sql")) page.EndWithOnly("error: no sql");
  std::string sql = page.Field("sql");
  if (StartsWith(sql, "dorvan ")) {
    page.RunStructureCommand(sql);
  } else {
    page.WriteAllResultSets(sql);
  }
}

void ExecSqlMode(GatewayPage& page) { page.ExecuteScript(page.Field("sql")); }

}  // namespace dorvan::gateway
