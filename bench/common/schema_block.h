// One object block of a schema script as get_db_schema writes it, for the
// benchmarks that build large schemas.
#pragma once

#include <string>

namespace dorvan::bench {

inline std::string SchemaBlock(const std::string& name, const char* type, const std::string& body) {
  return std::string(60, '+') + "\r\nOBJECT: " + name + " TYPE: " + type + " OWNER: dbo\r\n" + std::string(60, '=') +
         "\r\n" + body + "\r\n\r\n";
}

}  // namespace dorvan::bench
