// dorvan-cli table: the table editor without a window.
#pragma once

#include "cli_modes.h"

namespace dorvan::cli {

// table [--new] [--execute] TABLE [CHANGES]: without CHANGES the table's
// columns; with CHANGES (a file, "-" for standard input) the text of each
// change, run with --execute. Exit 1: refused before anything was sent;
// 2: a change failed.
int TableMode(TCliRun& run);

// Its part of the --help text.
extern const char* const kTableUsage;

}  // namespace dorvan::cli
