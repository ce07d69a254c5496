/*
 * Makes the workstation id and keeps it. The id is the host name, "-" and a random number from
 * 1000000 to 9999999. EnsureStoredWorkstationId edits the application settings file as plain
 * lines. It finds the id's section by its header and returns the stored id when it is not blank.
 * Otherwise it writes a new id, either in place of the old section or at the end of the file.
 */
#include "projects/workstation_id.h"

#include <limits.h>
#include <unistd.h>

#include <random>

#include "projects/settings_format.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {

std::string MakeWorkstationId(std::string_view computerName, int number) {
  return std::string(computerName) + "-" + std::to_string(number);
}

int RandomWorkstationNumber() {
  // The engine is seeded once per thread from random_device.
  static thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(kWorkstationNumberMin, kWorkstationNumberMax)(engine);
}

std::string ComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  // gethostname gets one byte less than the buffer, so the zeroed last byte still ends the string
  // if the name is cut short. A failure or an empty name gives "localhost".
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

bool EnsureWorkstationId(std::string& id) {
  if (!Trim(id).empty()) return false;
  id = MakeWorkstationId(ComputerName(), RandomWorkstationNumber());
  return true;
}

std::string EnsureStoredWorkstationId(const std::filesystem::path& settingsFile) {
  static const std::string kHeader = "[edWorkStationId.Text]";
  std::error_code ec;
  std::string text = std::filesystem::exists(settingsFile, ec) ? ReadFileBytes(settingsFile) : std::string();
  const bool bom = StartsWith(text, "\xEF\xBB\xBF");
  std::vector<std::string> lines = SplitTextLines(bom ? text.substr(3) : text);
  // The section's value: the lines up to the next header (values are escaped with ">").
  size_t at = lines.size();
  // When the header occurs more than once, the last occurrence is used.
  for (size_t i = 0; i < lines.size(); ++i)
    if (Trim(lines[i]) == kHeader) at = i;
  std::vector<std::string> value;
  size_t end = at;
  if (at < lines.size()) {
    for (end = at + 1; end < lines.size() && !StartsWith(Trim(lines[end]), "["); ++end) value.push_back(lines[end]);
  }
  std::string id = Unescape(Join(value, "\r\n"));
  if (!EnsureWorkstationId(id)) return id;
  std::vector<std::string> section = {kHeader, Escape(id)};
  if (at < lines.size()) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.begin() + static_cast<std::ptrdiff_t>(end));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), section.begin(), section.end());
  } else {
    while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
    lines.insert(lines.end(), section.begin(), section.end());
  }
  std::filesystem::create_directories(settingsFile.parent_path(), ec);
  // The file is rewritten with a BOM and CR LF line ends, whether or not it had them before.
  WriteFileBytes(settingsFile, "\xEF\xBB\xBF" + Join(lines, "\r\n") + "\r\n");
  return id;
}

}  // namespace dorvan
