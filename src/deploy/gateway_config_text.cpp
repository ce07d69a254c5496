/*
 * Edits the settings texts with plain string search rather than an XML parser.
 * WebConfigWithSetting strips every add element of the key, then puts a new one first in
 * appSettings, creating that section or a whole document when absent. CredentialsFileText writes
 * the trimmed name and the scrambled password, each followed by CR LF.
 */
#include "deploy/gateway_config_text.h"

#include "util/scramble.h"
#include "util/text.h"

namespace dorvan {

namespace {

// Removes every <add .../> element whose key is `key`.
void RemoveAddElements(std::string& xml, std::string_view key) {
  const std::string marker = "\"" + std::string(key) + "\"";
  // Each search starts again from the beginning, because the erase shifts everything after it.
  for (size_t at = xml.find(marker); at != std::string::npos; at = xml.find(marker)) {
    size_t open = xml.rfind("<add", at);
    size_t close = xml.find("/>", at);
    if (open == std::string::npos || close == std::string::npos) break;
    size_t end = close + 2;
    // The line it stood on goes with it.
    size_t lineStart = xml.find_last_not_of(" \t", open == 0 ? 0 : open - 1);
    // When only blanks and tabs separate the element from the newline before it, that newline is
    // erased too, so no empty line is left behind.
    if (lineStart != std::string::npos && xml[lineStart] == '\n') open = lineStart;
    xml.erase(open, end - open);
  }
}

}  // namespace

std::string WebConfigWithSetting(std::string_view webConfig, std::string_view key, std::string_view value) {
  const std::string element = "<add key=\"" + XmlEscaped(key) + "\" value=\"" + XmlEscaped(value) + "\"/>";
  std::string xml(webConfig);
  RemoveAddElements(xml, key);
  if (size_t at = xml.find("<appSettings/>"); at != std::string::npos) {
    xml.replace(at, 14, "<appSettings>\n    " + element + "\n  </appSettings>");
  } else if (size_t open = xml.find("<appSettings>"); open != std::string::npos) {
    // 13 is the length of "<appSettings>", so the new element becomes the first child of the
    // section.
    xml.insert(open + 13, "\n    " + element);
  } else if (size_t conf = xml.find("<configuration>"); conf != std::string::npos) {
    xml.insert(conf + 15, "\n  <appSettings>\n    " + element + "\n  </appSettings>");
  } else {
    xml = "<?xml version=\"1.0\"?>\n<configuration>\n  <appSettings>\n    " + element +
          "\n  </appSettings>\n</configuration>\n";
  }
  return xml;
}

std::string CredentialsFileText(std::string_view userName, std::string_view plainPassword, std::uint16_t scrambleKey) {
  return "[dorvan_username]\r\n" + Trim(userName) + "\r\n[dorvan_password]\r\n" + EncryptX(plainPassword, scrambleKey) +
         "\r\n";
}

}  // namespace dorvan
