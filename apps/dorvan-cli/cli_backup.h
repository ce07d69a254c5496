// The backup commands of dorvan-cli: jobs followed to their end with the
// state kept in the project, the definitions, the volumes, their download and
// their extraction into SQLite.
#pragma once

#include "cli_modes.h"

namespace dorvan::cli {

int BackupRun(TCliRun& run);
int BackupCancel(TCliRun& run);
int BackupDefinitions(TCliRun& run);
int BackupDefine(TCliRun& run);
int BackupTakeOver(TCliRun& run);
int BackupVolumes(TCliRun& run);
int BackupDownload(TCliRun& run);
int BackupExtract(TCliRun& run);

}  // namespace dorvan::cli
