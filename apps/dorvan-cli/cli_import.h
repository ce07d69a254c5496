// dorvan-cli import: a file's rows into a table through the gateway.
#pragma once

#include "cli_modes.h"

namespace dorvan::cli {

// import [OPTIONS] FILE [TABLE]; answers the exit code (0 all rows in, 1
// nothing changed, 2 whole chunks in before a chunk failed).
int ImportMode(TCliRun& run);

extern const char* const kImportUsage;

}  // namespace dorvan::cli
