/*
 * Compares two schema scripts for the compare command. CompareMode reads its options and exactly
 * two sides, turns each side into lines through SideLines (a script file, or a stored project's
 * schema fetched through the gateway), and runs TDdlComparison on them. It prints either one state
 * line per merged object or the sync script in the chosen direction. Differences give exit 1, and
 * option errors and exceptions give kTrouble.
 */
#include "cli_compare.h"

#include <iostream>

#include "cli_ddl.h"
#include "compare/compare_engine.h"
#include "compare/project_side.h"
#include "compare/update_script.h"
#include "projects/settings_folder.h"
#include "util/text.h"

namespace dorvan::cli {

namespace {

constexpr int kTrouble = 2;

// Thrown when a project's schema cannot be fetched. CompareMode's std::exception handler catches
// it.
struct TCompareError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "project:NAME": the project's side as the comparison tab fetches it (its
// MsSqlDdl.sql and a dated copy saved); anything else is a script file.
std::vector<std::string> SideLines(TCliRun& run, const std::string& side) {
  if (!StartsWith(side, "project:")) return ReadSchemaScriptLines(side);
  // 8 is the length of "project:", so "project:Sales" names the project "Sales".
  std::string name = side.substr(8);
  compare::TProjectSide project = compare::LoadProjectSide(GetSettingsFolder(ProgramFolder(), false).Folder, name);
  // The project's own settings, but the scramble key and local gateway of the running session, so
  // the fetch goes the same way as this run's requests.
  TGatewaySession session(project.Settings);
  session.ScrambleKey = run.session.ScrambleKey;
  session.LocalGateway = run.session.LocalGateway;
  session.SetNotifier(&run.notifier);
  compare::TSideFetchResult fetched = compare::FetchSideScript(session, project.ScriptFile);
  // Every status other than Ok counts as a failure, so no partial answer is compared.
  if (fetched.Status != compare::TSideStatus::Ok)
    throw TCompareError("the schema of project " + name + " could not be fetched");
  return SplitTextLines(fetched.Answer);
}

}  // namespace

int CompareMode(TCliRun& run) {
  ddl::TCompareOptions options;
  enum { kList, kToRight, kToLeft } output = kList;
  // Naming any of the options that are on by default turns the others off.
  bool namedDefault = false;
  ddl::TCompareOptions named;
  named.SortFields = named.Trim = named.IgnoreComments = named.IgnoreCollations = named.SpSingleLine = false;
  std::vector<std::string> sides;
  const auto& a = run.args;
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string& o = a[i];
    // The chained assignment sets the option and namedDefault together.
    if (o == "--ignore-field-order") named.SortFields = namedDefault = true;
    else if (o == "--trim") named.Trim = namedDefault = true;
    else if (o == "--ignore-comments") named.IgnoreComments = namedDefault = true;
    else if (o == "--ignore-collations") named.IgnoreCollations = namedDefault = true;
    else if (o == "--sp-single-line") named.SpSingleLine = namedDefault = true;
    else if (o == "--case-sensitive") options.CaseSensitive = true;
    else if (o == "--keep-owners") options.IgnoreOwners = false;
    else if (o == "--script-to-right") output = kToRight;
    else if (o == "--script-to-left") output = kToLeft;
    else if (o == "--ignore-lines" || StartsWith(o, "--ignore-lines=")) {
      // "--ignore-lines" has 14 characters, so a longer argument is "--ignore-lines=TEXT", and
      // substr(15) skips the "=". "--ignore-lines=" gives an empty text.
      if (o.size() > 14) {
        options.IgnoreLines = o.substr(15);
      } else if (i + 1 < a.size()) {
        options.IgnoreLines = a[++i];
      } else {
        Fail("--ignore-lines needs a text");
        return kTrouble;
      }
    } else if (StartsWith(o, "--") && o.size() > 2) {
      Fail("unknown compare option " + o + " (see --help)");
      return kTrouble;
    } else {
      sides.push_back(o);
    }
  }
  if (sides.size() != 2) {
    Fail("compare needs LEFT and RIGHT (schema script files or project:NAME)");
    return kTrouble;
  }
  if (namedDefault) {
    options.SortFields = named.SortFields;
    options.Trim = named.Trim;
    options.IgnoreComments = named.IgnoreComments;
    options.IgnoreCollations = named.IgnoreCollations;
    options.SpSingleLine = named.SpSingleLine;
  }
  try {
    compare::TDdlComparison comparison;
    comparison.Options = options;
    auto left = SideLines(run, sides[0]);
    auto right = SideLines(run, sides[1]);
    comparison.Compare(left, right);
    bool differ = false;
    // The sides differ when any object is neither identical nor empty in both.
    for (const auto* o : comparison.Merged()) {
      compare::TObjectState s = compare::StateOf(*o);
      if (s != compare::TObjectState::Identical && s != compare::TObjectState::EmptyInBoth) differ = true;
    }
    if (output == kList) {
      for (const auto* o : comparison.Merged()) {
        compare::TObjectState s = compare::StateOf(*o);
        // An object that is empty on both sides is listed as identical.
        if (s == compare::TObjectState::EmptyInBoth) s = compare::TObjectState::Identical;
        std::cout << compare::StateName(s) << '\t' << o->ObjectTypeLite << '\t' << o->ObjectName << '\n';
      }
    } else {
      auto script = compare::BuildSyncScript(
          comparison, output == kToRight ? compare::TScriptDirection::ToRight : compare::TScriptDirection::ToLeft);
      std::cout << script.Script;
      for (const auto& n : script.NotScripted) std::cerr << "not scripted: " << n << '\n';
    }
    std::cout << std::flush;
    // Exit 1 for differences applies in script mode too.
    return differ ? 1 : 0;
  } catch (const std::exception& e) {
    Fail(e.what());
    return kTrouble;
  }
}

}  // namespace dorvan::cli
