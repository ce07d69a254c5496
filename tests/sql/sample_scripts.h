// The shared sample T-SQL scripts the lexer and cut tests read whole
// (DORVAN_SAMPLES overrides the folder the build names).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace dorvan::sql::test {

inline std::filesystem::path SamplesDir() {
  if (const char* env = std::getenv("DORVAN_SAMPLES")) return env;
  return DORVAN_SAMPLES_DIR;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace dorvan::sql::test
