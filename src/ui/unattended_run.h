// The unattended start-up modes ("get_db_schema", "incremental_backup"):
// they run with the project named on the command line, without any window,
// also where no display exists, and end the program with an exit code (0
// success, 1 cancelled, 2 failed, as dorvan-cli's backup commands).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dorvan::ui {

// The exit code of the unattended mode the arguments ask for; nothing when
// they ask for none. Messages go to standard error.
std::optional<int> RunUnattended(const std::vector<std::string>& args);

}  // namespace dorvan::ui
