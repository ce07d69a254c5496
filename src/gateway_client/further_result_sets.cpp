/*
 * Lists the section names of a session's last parsed answer that read as "table" plus digits, with
 * or without brackets, after the first such section, in their parsed order.
 */
#include "gateway_client/further_result_sets.h"

#include "util/text.h"

namespace dorvan {

namespace {

// "[table1]", "table2", ...
bool IsResultSection(const std::string& name) {
  std::string n = name;
  if (StartsWith(n, "[") && EndsWith(n, "]")) n = n.substr(1, n.size() - 2);
  // The StartsWith check runs first, so substr(5) only runs on names of at least five characters;
  // "[table2]" is stripped to "table2" and passes.
  return StartsWith(n, "table") && IsDigits(n.substr(5));
}

}  // namespace

std::vector<std::string> FurtherResultSections(const TGatewaySession& session) {
  std::vector<std::string> names;
  if (!session.tablesParsed) return names;
  bool first = true;
  for (const std::string& name : session.tablesAr) {
    if (!IsResultSection(name)) continue;
    if (first) {
      first = false;
      continue;
    }
    names.push_back(name);
  }
  return names;
}

}  // namespace dorvan
