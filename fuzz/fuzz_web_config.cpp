// web.config texts as the gateway reads them: the settings must survive being
// written back as a web.config and read again, and the host and page settings
// taken from them must stay in their ranges.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway_page/host/gateway_server.h"
#include "gateway_page/host/web_config.h"
#include "util/scramble.h"

using namespace dorvan;
using namespace dorvan::gateway;

namespace {

// An attribute value that reads back as exactly these bytes: markup and
// control characters as character references (tabs and line ends would
// otherwise be read as blanks), everything else as it is.
void AppendAttribute(std::string& out, const std::string& value) {
  out += '"';
  for (unsigned char c : value) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else if (c < 0x20) out += "&#" + std::to_string(c) + ";";
    else out += static_cast<char>(c);
  }
  out += '"';
}

std::string Write(const PageSettings& settings) {
  std::string xml = "<configuration><appSettings>";
  for (const auto& [key, value] : settings.appSettings) {
    xml += "<add key=";
    AppendAttribute(xml, key);
    xml += " value=";
    AppendAttribute(xml, value);
    xml += "/>";
  }
  xml += "</appSettings><connectionStrings>";
  for (const auto& [name, value] : settings.connectionStrings) {
    xml += "<add name=";
    AppendAttribute(xml, name);
    xml += " connectionString=";
    AppendAttribute(xml, value);
    xml += "/>";
  }
  xml += "</connectionStrings></configuration>";
  return xml;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const PageSettings settings = ParseWebConfig(in);

  const PageSettings again = ParseWebConfig(Write(settings));
  if (again.appSettings != settings.appSettings || again.connectionStrings != settings.connectionStrings)
    __builtin_trap();

  HostOptions options;
  ApplyHostSettings(settings, options);
  if (options.threads < 1 || options.threads > 256) __builtin_trap();
  if (options.maxBodyBytes < (std::size_t{1} << 20) || options.maxBodyBytes > (std::size_t{4096} << 20))
    __builtin_trap();
  for (int seconds : {options.headerTimeoutSeconds, options.bodyTimeoutSeconds, options.readTimeoutSeconds,
                      options.keepAliveSeconds})
    if (seconds < 1 || seconds > 86400) __builtin_trap();
  for (int count : {options.maxConnections, options.maxConnectionsPerClient, options.queueLength})
    if (count < 1 || count > 65536) __builtin_trap();

  // The key only changes when the setting is there.
  bool hasKey = false;
  for (const auto& [key, value] : settings.appSettings) hasKey = hasKey || key == "scramble_key";
  if (!hasKey && settings.ScrambleKey() != kDefaultScrambleKey) __builtin_trap();
  return 0;
}
