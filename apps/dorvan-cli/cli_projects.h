// dorvan-cli projects: the project list of the settings folder without the
// workbench (list, rename, duplicate, delete, move, export, import). Exit
// codes: 0 done, 1 refused, 2 usage.
#pragma once

#include "cli_modes.h"

namespace dorvan::cli {

int ProjectsMode(TCliRun& run);

}  // namespace dorvan::cli
