// What a page's answer holds, in short forms tests compare against.
#pragma once

#include <string>

#include "util/text.h"

namespace dorvan::test {

// The body after the preamble.
inline std::string AfterPreamble(const std::string& body) {
  const size_t p = body.find("<br>\r\n");
  return p == std::string::npos ? body : body.substr(p + 6);
}

// Every data row of every result table, cells joined by ",", rows by "|",
// tables by " / "; an error answer as itself, and an error after result
// tables after them, behind " / ".
inline std::string ResultRows(const std::string& body) {
  const std::string rest = AfterPreamble(body);
  const size_t error = rest.find("error:");
  if (error != std::string::npos && (error == 0 || rest.find("<table>") == std::string::npos))
    return rest.substr(error);
  std::string out;
  for (size_t at = rest.find("<table>"); at != std::string::npos; at = rest.find("<table>", at + 1)) {
    if (!out.empty()) out += " / ";
    const std::string table = rest.substr(at, rest.find("</table>", at) - at);
    bool firstRow = true;
    for (size_t row = table.find("<tr><td>"); row != std::string::npos; row = table.find("<tr><td>", row + 1)) {
      std::string cells = table.substr(row + 8);
      cells = cells.substr(0, cells.find("<tr>"));
      cells = cells.substr(cells.find("<td>") + 4);  // the row number goes
      ReplaceAllInPlace(cells, "<td>", ",");
      out += (firstRow ? "" : "|") + cells;
      firstRow = false;
    }
  }
  if (error != std::string::npos) out += " / " + rest.substr(error);
  return out;
}

}  // namespace dorvan::test
