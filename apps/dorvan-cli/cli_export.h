// dorvan-cli export: the first result of a statement into a file.
#pragma once

#include "cli_modes.h"

namespace dorvan::cli {

// export [--format tsv|xml|xlsx|sqlite] [--table NAME] [--replace] SQL FILE;
// answers 0 (all written as it was), 2 (written, losses named on standard
// error) or 1 (nothing written).
int ExportMode(TCliRun& run);
extern const char* const kExportUsage;

}  // namespace dorvan::cli
