// The program's command line: switches ("name", "/name" or "--name"), switch
// values ("project=NAME", also with ":" and the same prefixes), the project
// to open at start-up and the arguments that start another instance.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

class TProjectStore;

// The switches the program knows.
inline constexpr const char* kKnownSwitches[] = {
    "project", "get_db_schema", "incremental_backup", "debug",    "debug_autocomplete",
    "sample_import", "noinstall", "uninstall", "forceinstall", "is_admin"};

// An argument equals the name, "/" + name or "--" + name (exact case).
bool HasSwitch(const std::vector<std::string>& args, std::string_view name);
// The rest of the first argument of the form name "=" value or name ":"
// value (a ":" before the first "=" is the separator), with or without "/" or
// "--" before the name.
std::optional<std::string> SwitchValue(const std::vector<std::string>& args, std::string_view name);
// True for an argument that is a switch: it begins with "/" or "-", or it is
// (or gives a value to) one of the known switches. Such an argument is never
// taken for a project name.
bool IsSwitchArgument(std::string_view arg);

// The arguments that make a new instance open the project: one argument,
// "--project=" + name (no quoting: an argument vector needs none).
std::vector<std::string> NewSessionArguments(std::string_view projectName);

// Unattended runs: "get_db_schema" or "incremental_backup".
bool IsUnattendedRun(const std::vector<std::string>& args);

struct TStartupProject {
  int Index = -1;                 // the project to open, -1: none (the project manager opens)
  bool FromCommandLine = false;   // named by "project" or the first argument
  bool RunUnattended = false;     // an unattended mode runs with it, then the program ends
  std::string Error;              // set when an unattended run names no existing project
};
// The "project" switch, else a first argument that is no switch, else the
// remembered last project. A named project that does not exist falls back to
// the remembered one, except in an unattended run, which fails instead.
TStartupProject ChooseStartupProject(const std::vector<std::string>& args, const TProjectStore& store,
                                     std::string_view lastProject);

}  // namespace dorvan
