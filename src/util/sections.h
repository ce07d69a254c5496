// Sections: texts made of header lines "[name]" and the lines after each up to
// the next header. Result pages, credentials files, backup volumes and most
// local files use them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

// The lines of one section. The name gets brackets unless it begins with "[".
// Blank lines are skipped; a header opens the section when the whole line
// equals the bracketed name (case-insensitively when asked). Collection stops
// at the first other header after at least one line was collected; a repeated
// header of the wanted name continues it. Lines are returned untrimmed.
std::vector<std::string> GetSectionLines(const std::vector<std::string>& lines,
                                         std::string_view name, bool ignoreCase = false);
// GetSectionLines joined by CR LF and trimmed.
std::string GetSectionText(const std::vector<std::string>& lines, std::string_view name,
                           bool ignoreCase = false);
// GetSectionText as a 32-bit integer; 0 when it is not a number.
int GetSectionInt(const std::vector<std::string>& lines, std::string_view name,
                  bool ignoreCase = false);

// The gateway's reading of configuration sections: exact case.
std::string GetIniSectionStr(std::string_view name, const std::vector<std::string>& lines);

// The gateway's line split: CR LF and then every LF become CR, the text is
// trimmed and split at CR. An empty text gives one empty line.
std::vector<std::string> SplitLinesTrimmed(std::string_view text);

// One line of "#"-separated fields whose fields are names (the foreign keys
// of the objects answer and of Objects.ini): "%", "#", CR and LF inside a
// field are written "%25", "%23", "%0D", "%0A", so no name can split or end
// the line.
std::string JoinSectionFields(const std::vector<std::string>& fields);
// The fields of such a line (its line end dropped), each unescaped; a "%"
// without two hex digits stays as it is.
std::vector<std::string> SplitSectionFields(std::string_view line);

}  // namespace dorvan
