// dorvan-cli modes of the schema cache.
#pragma once

#include "cli_modes.h"

namespace dorvan::cli {

// refresh-objects: the stored project's Objects.ini and MsSqlDdl.sql from
// the gateway; prints the number of objects.
int RefreshObjects(TCliRun& run);

// diagram [--tables T1,T2,...] [--views] FILE.svg: the objects refreshed
// from the gateway (the stored project's Objects.ini too with --project),
// the schema diagram written as SVG; prints the numbers of tables, foreign
// keys and arrows. More than kDiagramAskAbove tables without --tables: the
// largest group joined by foreign keys, the rest named on standard error.
int DiagramMode(TCliRun& run);

}  // namespace dorvan::cli
