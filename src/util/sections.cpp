#include "util/sections.h"

#include "util/text.h"

namespace dorvan {

std::vector<std::string> GetSectionLines(const std::vector<std::string>& lines,
                                         std::string_view name, bool ignoreCase) {
  std::string header;
  if (StartsWith(name, "[")) {
    header = name;
  } else {
    header.reserve(name.size() + 2);
    header.append("[").append(name).append("]");
  }
  std::vector<std::string> result;
  bool open = false;
  for (const auto& line : lines) {
    if (IsBlankText(line)) continue;
    if (line[0] == '[') {
      open = ignoreCase ? IEquals(line, header) : line == header;
      if (!open && !result.empty()) break;
      continue;
    }
    if (open) result.push_back(line);
  }
  return result;
}

std::string GetSectionText(const std::vector<std::string>& lines, std::string_view name,
                           bool ignoreCase) {
  return Trim(Join(GetSectionLines(lines, name, ignoreCase), "\r\n"));
}

int GetSectionInt(const std::vector<std::string>& lines, std::string_view name, bool ignoreCase) {
  int value = 0;
  return TryParseInt(GetSectionText(lines, name, ignoreCase), value) ? value : 0;
}

std::string GetIniSectionStr(std::string_view name, const std::vector<std::string>& lines) {
  return GetSectionText(lines, name, false);
}

std::vector<std::string> SplitLinesTrimmed(std::string_view text) {
  std::string s = ReplaceAll(text, "\r\n", "\r");
  ReplaceAllInPlace(s, "\n", "\r");
  return Split(Trim(s), "\r");
}

}  // namespace dorvan
