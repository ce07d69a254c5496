// dorvan-cli ddl: a schema script's objects, or one object's text.
#pragma once

#include <string>
#include <vector>

#include "cli_modes.h"

namespace dorvan::cli {

// The lines of a schema script file ("-" reads standard input).
std::vector<std::string> ReadSchemaScriptLines(const std::string& file);

int DdlMode(TCliRun& run);

}  // namespace dorvan::cli
