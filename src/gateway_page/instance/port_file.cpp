/*
 * Writes and reads the one-number port file in a folder. WritePortFile writes the number to a
 * temporary file whose name carries the process id, so two processes never share one, and then
 * renames it onto the port file. ReadPortFile reads the whole file and accepts only a trimmed
 * integer from 1 to 65535.
 */
#include "gateway_page/instance/port_file.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "util/text.h"

namespace dorvan::gateway {

bool WritePortFile(const std::filesystem::path& folder, int port) {
  std::filesystem::path tmp =
      folder / (std::string(kPortFileName) + ".tmp" + std::to_string(getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << port;
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, folder / kPortFileName, ec);
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
}

std::optional<int> ReadPortFile(const std::filesystem::path& folder) {
  std::ifstream in(folder / kPortFileName, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  int port = 0;
  // Out-of-range numbers are refused like text that does not parse; for example, "0" or "70000"
  // give nullopt.
  if (!TryParseInt(Trim(text.str()), port) || port <= 0 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace dorvan::gateway
