/*
 * Stores import tasks as text files in a folder, one file per task name under a prefix, and lists,
 * loads and deletes them. Saving writes each property as a section of escaped value lines and
 * loading reverses it, so SaveImportTask and LoadImportTask must agree on the section and escaping
 * format.
 */
#include "import_run/import_tasks.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "projects/settings_format.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {

namespace fs = std::filesystem;

std::vector<std::string> ListImportTasks(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> files;
  std::error_code ec;
  // Directory errors end the listing silently, so a missing or unreadable folder yields no file
  // names rather than an exception.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    files.push_back(it->path().filename().string());
  std::vector<std::string> names = ImportTaskNames(files, prefix);
  std::sort(names.begin(), names.end());
  return names;
}

fs::path SaveImportTask(const fs::path& folder, const std::string& prefix, const std::string& name,
                        const TImportTask& task) {
  if (Trim(name).empty()) throw std::runtime_error("no project name");
  // Files start with this three-byte marker and use CRLF line ends; LoadImportTask strips the
  // marker again.
  std::string text = "\xEF\xBB\xBF";
  for (const auto& [property, values] : ImportTaskProperties(task)) {
    text += "[" + property + "]\r\n";
    for (const auto& v : values) text += Escape(v) + "\r\n";
  }
  const fs::path file = folder / ImportTaskFileName(prefix, name);
  WriteFileBytes(file, text);
  return file;
}

TImportTask LoadImportTask(const fs::path& folder, const std::string& prefix, const std::string& name) {
  const fs::path file = folder / ImportTaskFileName(prefix, name);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw std::runtime_error("Could not find project " + name);
  std::string bytes = ReadFileBytes(file);
  if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.erase(0, 3);
  std::map<std::string, std::vector<std::string>> properties;
  for (const auto& [header, lines] : SettingsSections(SplitTextLines(bytes))) {
    // The header is expected to carry its brackets: "[a.b]" gives property "a.b". Anything shorter
    // than two characters is skipped.
    if (header.size() < 2) continue;
    std::vector<std::string> values;
    for (const auto& line : lines) values.push_back(Unescape(line));
    properties[header.substr(1, header.size() - 2)] = values;
  }
  return ImportTaskFromProperties(properties);
}

bool DeleteImportTask(const fs::path& folder, const std::string& prefix, const std::string& name) {
  std::error_code ec;
  // True only when a file was actually removed; a missing file and a filesystem error both give
  // false.
  return fs::remove(folder / ImportTaskFileName(prefix, name), ec);
}

}  // namespace dorvan
