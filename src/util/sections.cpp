/*
 * Reads sections out of text already split into lines, and builds and parses the escaped
 * "#"-separated field lines stored in them. GetSectionText, GetSectionInt and GetIniSectionStr all
 * go through GetSectionLines, which scans the lines once.
 */
#include "util/sections.h"

#include "util/text.h"

namespace dorvan {

std::vector<std::string> GetSectionLines(const std::vector<std::string>& lines,
                                         std::string_view name, bool ignoreCase) {
  std::string header;
  // A name given with its leading "[" is used exactly as given, so it must carry its own closing
  // bracket.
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
    // Any line starting with "[" counts as a header and must equal the bracketed name as a whole
    // line. Example for "a": "[a]","x","[b]","y" gives {"x"}; "[a]","[b]","[a]","z" gives {"z"},
    // since nothing was collected when "[b]" closed it.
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
  // CR LF must become CR before single LFs do, or each CR LF would turn into two breaks and an
  // empty line.
  std::string s = ReplaceAll(text, "\r\n", "\r");
  ReplaceAllInPlace(s, "\n", "\r");
  return Split(Trim(s), "\r");
}

std::string JoinSectionFields(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '#';
    for (char c : fields[i]) {
      switch (c) {
        case '%': line += "%25"; break;
        case '#': line += "%23"; break;
        case '\r': line += "%0D"; break;
        case '\n': line += "%0A"; break;
        default: line += c;
      }
    }
  }
  return line;
}

std::vector<std::string> SplitSectionFields(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::vector<std::string> fields = Split(line, "#");
  for (auto& f : fields) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
      // Any %XX is decoded, not only the four JoinSectionFields writes: "a%23b#c" gives {"a#b",
      // "c"}.
      if (f[i] == '%' && i + 2 < f.size() && HexDigitValue(f[i + 1]) >= 0 && HexDigitValue(f[i + 2]) >= 0) {
        out += static_cast<char>(HexDigitValue(f[i + 1]) * 16 + HexDigitValue(f[i + 2]));
        i += 2;
      } else {
        out += f[i];
      }
    }
    f = std::move(out);
  }
  return fields;
}

}  // namespace dorvan
