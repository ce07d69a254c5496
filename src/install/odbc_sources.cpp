/*
 * Reads the unixODBC data source list through odbcinst and extracts the SQL Server each source
 * names. It makes one odbcinst call for the list and one per source.
 */
#include "install/odbc_sources.h"

#include <set>

#include "install/process.h"
#include "util/text.h"

namespace dorvan {

std::vector<std::string> IniSectionNames(std::string_view text) {
  std::vector<std::string> names;
  for (const auto& raw : SplitTextLines(text)) {
    const std::string line = Trim(raw);
    // Requiring more than two characters skips an empty "[]" header.
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') names.push_back(line.substr(1, line.size() - 2));
  }
  return names;
}

std::string ServerOfDataSource(std::string_view entries) {
  std::string server, port, servername;
  for (const auto& raw : SplitTextLines(entries)) {
    const std::string line = Trim(raw);
    size_t eq = line.find('=');
    // Lines without "=" and lines starting with "#" or ";" are ignored. Keys match without regard
    // to case, and a later key overrides an earlier one.
    if (eq == std::string::npos || StartsWith(line, "#") || StartsWith(line, ";")) continue;
    const std::string key = ToLower(Trim(line.substr(0, eq)));
    const std::string value = Trim(line.substr(eq + 1));
    if (key == "server" || key == "address") {
      server = value;
    } else if (key == "port") {
      port = value;
    } else if (key == "servername") {
      servername = value;
    }
  }
  // For example, Server=db1 and Port=1433 give "db1,1433"; Servername is used only when no Server
  // or Address was given.
  if (!server.empty()) return port.empty() ? server : server + "," + port;
  return servername;
}

std::vector<std::string> ListOdbcServers() {
  const auto timeout = std::chrono::seconds(5);
  TProgramRun list = RunProgram({"odbcinst", "-q", "-s"}, timeout);
  if (list.ExitCode != 0) return {};
  std::vector<std::string> servers;
  std::set<std::string> seen;
  for (const auto& name : IniSectionNames(list.Output)) {
    TProgramRun one = RunProgram({"odbcinst", "-q", "-s", "-n", name}, timeout);
    if (one.ExitCode != 0) continue;
    std::string server = ServerOfDataSource(one.Output);
    // The first spelling of a server is kept, and a later one that differs only in case is
    // dropped. A failed per-source query skips that source.
    if (!server.empty() && seen.insert(ToLower(server)).second) servers.push_back(server);
  }
  return servers;
}

}  // namespace dorvan
