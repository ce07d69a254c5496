// dorvan-cli modes of the schema cache.
#pragma once

#include "cli_modes.h"

namespace dorvan::cli {

// refresh-objects: the stored project's Objects.ini and MsSqlDdl.sql from
// the gateway; prints the number of objects.
int RefreshObjects(TCliRun& run);

}  // namespace dorvan::cli
