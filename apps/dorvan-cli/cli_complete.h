// dorvan-cli complete: completion for scripts and other editors.
#pragma once

#include "cli_modes.h"

namespace dorvan::cli {

// complete [--accept] OBJECTS_FILE SQL_FILE OFFSET: the list rows at the
// byte offset, the pre-selected one marked "* "; with --accept the SQL text
// after accepting that row.
int Complete(TCliRun& run);

}  // namespace dorvan::cli
