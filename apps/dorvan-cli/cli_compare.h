// dorvan-cli compare: two schema scripts (files or stored projects' fetched
// schemas) compared object by object, or the script that makes one side like
// the other. Exit codes as diff's: 0 alike, 1 different, 2 trouble.
#pragma once

#include "cli_modes.h"

namespace dorvan::cli {

int CompareMode(TCliRun& run);

}  // namespace dorvan::cli
