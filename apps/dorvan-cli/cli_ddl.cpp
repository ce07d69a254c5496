/*
 * Reads schema scripts for the ddl command, from a file or from standard input. The command splits
 * the script into objects, then prints either one object's original text or every object's type
 * and name, sorted by type and then name.
 */
#include "cli_ddl.h"

#include <iostream>
#include <iterator>

#include "ddl/ddl_script.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::cli {

std::vector<std::string> ReadSchemaScriptLines(const std::string& file) {
  std::string bytes = file == "-" ? std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>())
                                  : ReadFileBytes(file);
  return SplitTextLines(DecodeTextFile(bytes));
}

int DdlMode(TCliRun& run) {
  ddl::TObjectList list;
  ddl::SplitDdl(ReadSchemaScriptLines(run.args[0]), list, true);
  if (run.args.size() == 2) {
    // Both this name and each object's name go through ddl::ObjectKey, so they match as keys do,
    // and the first match is printed.
    std::string key = ddl::ObjectKey(run.args[1]);
    for (const auto& o : list) {
      if (ddl::ObjectKey(o->ObjectName) == key) {
        std::cout << o->ObjectTextOriginal << std::flush;
        return 0;
      }
    }
    return Fail("object not found: " + run.args[1]);
  }
  std::vector<ddl::TDatabaseObjectX*> sorted;
  for (auto& o : list) sorted.push_back(o.get());
  ddl::SortObjectsByTypeAndName(sorted);
  for (const auto* o : sorted) std::cout << o->ObjectTypeLite << '\t' << o->ObjectName << '\n';
  std::cout << std::flush;
  return 0;
}

}  // namespace dorvan::cli
