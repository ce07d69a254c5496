/*
 * Reads switches from the program's arguments and picks the project to open at start-up. A switch
 * may be written bare, after "/" or after "--", and a value follows "=" or ":".
 * ChooseStartupProject takes the project named by the "project" switch, or else by a first
 * argument that is no switch. Without a known name it falls back to the last project, unless the
 * run is unattended.
 */
#include "projects/command_line.h"

#include "projects/project_store.h"
#include "util/text.h"

namespace dorvan {
namespace {

std::string_view WithoutPrefix(std::string_view arg) {
  if (StartsWith(arg, "--")) return arg.substr(2);
  if (StartsWith(arg, "/")) return arg.substr(1);
  return arg;
}

}  // namespace

bool HasSwitch(const std::vector<std::string>& args, std::string_view name) {
  for (const auto& a : args) {
    // Only these exact forms match: "x", "/x" or "--x". Neither "-x" nor "--x=1" does.
    if (a == name || (a.size() == name.size() + 1 && a[0] == '/' && a.substr(1) == name) ||
        (a.size() == name.size() + 2 && StartsWith(a, "--") && a.substr(2) == name)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> SwitchValue(const std::vector<std::string>& args, std::string_view name) {
  for (const auto& a : args) {
    const std::string_view body = WithoutPrefix(a);
    const size_t eq = body.find('=');
    const size_t colon = body.find(':');
    // Whichever of ":" and "=" comes first splits the argument: "--project=a:b" gives "a:b", and
    // "/project:a=b" gives "a=b".
    const size_t sep = colon != std::string_view::npos && (eq == std::string_view::npos || colon < eq) ? colon : eq;
    if (sep == std::string_view::npos || body.substr(0, sep) != name) continue;
    return std::string(body.substr(sep + 1));
  }
  return std::nullopt;
}

bool IsSwitchArgument(std::string_view arg) {
  if (StartsWith(arg, "/") || StartsWith(arg, "-")) return true;
  for (const char* known : kKnownSwitches) {
    const std::string_view k(known);
    if (arg == k) return true;
    if (arg.size() > k.size() && StartsWith(arg, k) && (arg[k.size()] == '=' || arg[k.size()] == ':')) return true;
  }
  return false;
}

std::vector<std::string> NewSessionArguments(std::string_view projectName) {
  return {"--project=" + std::string(projectName)};
}

bool IsUnattendedRun(const std::vector<std::string>& args) {
  return HasSwitch(args, "get_db_schema") || HasSwitch(args, "incremental_backup");
}

TStartupProject ChooseStartupProject(const std::vector<std::string>& args, const TProjectStore& store,
                                     std::string_view lastProject) {
  TStartupProject choice;
  const bool unattended = IsUnattendedRun(args);
  std::optional<std::string> named = SwitchValue(args, "project");
  // A first argument that is not a switch is taken as a project name.
  if (!named && !args.empty() && !IsSwitchArgument(args[0])) named = args[0];
  if (named) {
    choice.Index = store.IndexOfProject(*named);
    if (choice.Index >= 0) {
      choice.FromCommandLine = true;
      choice.RunUnattended = unattended;
      return choice;
    }
    // An unattended run never falls back: an unknown name is an error, and Index keeps the store's
    // not-found result.
    if (unattended) {
      choice.Error = "Project not found: " + *named;
      return choice;
    }
  }
  choice.Index = store.IndexOfProject(lastProject);
  return choice;
}

}  // namespace dorvan
