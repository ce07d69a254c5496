/*
 * Runs the "projects" commands against the project store of one settings folder. ProjectsMode
 * picks the folder: the session's SettingsFolder if set, else the program's own. It loads the
 * store and wraps it in a manager whose HeldElsewhere hook asks whether any editor page of the
 * project is locked, then dispatches on the first argument and the argument count. Names become
 * ids through IdOf, whose EProjectRefused ProjectsMode turns into exit code 1. An unknown command
 * or wrong count prints the usage and answers 2. Export and Import work on the store directly.
 */
#include "cli_projects.h"

#include <iostream>

#include "projects/project_manager.h"
#include "projects/project_store.h"
#include "projects/settings_folder.h"
#include "util/files.h"
#include "util/text.h"
#include "workspace/editor_pages.h"

namespace fs = std::filesystem;

namespace dorvan::cli {

namespace {

// Usage errors answer 2, so scripts can tell them from refusals, which answer 1.
constexpr int kUsage = 2;

int Usage(const std::string& why) {
  std::cerr << "dorvan-cli: projects " << why << "\n"
            << "usage: dorvan-cli projects list [FILTER]\n"
               "       dorvan-cli projects rename OLD NEW\n"
               "       dorvan-cli projects duplicate NAME NEW\n"
               "       dorvan-cli projects delete NAME\n"
               "       dorvan-cli projects move NAME up|down\n"
               "       dorvan-cli projects export [NAME...] [--with-passwords] [--output FILE]\n"
               "       dorvan-cli projects import FILE\n";
  return kUsage;
}

// An unknown name throws instead of answering an empty id, so every command naming a missing
// project ends in ProjectsMode's catch with exit code 1.
std::string IdOf(const TProjectManager& manager, const std::string& name) {
  std::string id = manager.IdOfName(name);
  if (id.empty()) throw EProjectRefused(kMsgProjectNotFound + name);
  return id;
}

int Export(TProjectStore& store, const TProjectManager& manager, const std::vector<std::string>& args) {
  bool withPasswords = false;
  std::string output;
  std::vector<TProject> chosen;
  // args[0] is "export" itself, so options and names start at index 1.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--with-passwords") {
      withPasswords = true;
    } else if (args[i] == "--output") {
      // "--output" as the last argument is a usage error, exit 2.
      if (++i >= args.size()) return Usage("export: --output needs a file");
      output = args[i];
    } else {
      // Each name must exist. A name given twice is exported twice.
      chosen.push_back(*manager.Find(IdOf(manager, args[i])));
    }
  }
  // With no names (only flags, or nothing), every project not marked deleted is exported.
  if (args.size() == 1 || chosen.empty()) {
    chosen.clear();
    for (const TProject& p : store.Projects())
      if (!p.Deleted()) chosen.push_back(p);
  }
  // chosen holds copies, so blanking passwords here leaves the store's projects unchanged.
  if (!withPasswords) {
    for (TProject& p : chosen) p.DorvanPassword.clear();
  }
  std::string text;
  // Each line ends in "\r\n" on every platform.
  for (const std::string& line : RenderProjectsFile(chosen)) text += line + "\r\n";
  if (output.empty()) {
    std::cout << text;
  } else {
    // A file that carries passwords is created with mode 0600, otherwise 0644.
    WriteFileBytes(output, text, TFileWriteOptions{withPasswords ? 0600u : 0644u, true});
  }
  return 0;
}

int Import(TProjectStore& store, const std::string& file) {
  const TParsedProjects parsed = ParseProjectsFile(SplitTextLines(DecodeTextFile(ReadFileBytes(file))));
  std::vector<std::string> names;
  for (const TProject& source : parsed.Projects) {
    // Deleted entries of the file are not imported.
    if (source.Deleted()) continue;
    const std::string name = store.UniqueProjectName(Trim(source.ProjectName));
    // NewProject gives a fresh id, and CopyFrom would overwrite it. The id is kept and restored,
    // so an import never reuses the file's id.
    TProject& p = store.NewProject();
    const std::string id = p.Id;
    p.CopyFrom(source);
    p.Id = id;
    p.ProjectName = name;
    names.push_back(p.ProjectName);
  }
  // Saved once after all projects are added; the new names are printed only after the save.
  store.SaveProjects();
  for (const auto& name : names) std::cout << name << "\n";
  return 0;
}

}  // namespace

int ProjectsMode(TCliRun& run) {
  const std::vector<std::string>& args = run.args;
  if (args.empty()) return Usage("needs a command");
  const std::string& command = args[0];
  const fs::path folder = run.session.SettingsFolder.empty() ? GetSettingsFolder(ProgramFolder(), false).Folder
                                                        : fs::path(run.session.SettingsFolder);
  TProjectStore store(folder);
  // Only an unreadable file stops here; any other outcome goes on with what was loaded.
  if (store.LoadProjects() == TFileReadOutcome::Unreadable) {
    std::cerr << "dorvan-cli: cannot read " << store.ProjectsFile().string() << "\n";
    return 1;
  }
  TProjectManagerHooks hooks;
  hooks.HeldElsewhere = [](const TProject& p, const fs::path& projectFolder) {
    return AnyPageLocked(projectFolder, p.Id);
  };
  TProjectManager manager(store, hooks);
  // The count includes the command: count(1, 2) for list means "list" plus an optional filter.
  auto count = [&](size_t low, size_t high) { return args.size() >= low && args.size() <= high; };
  try {
    if (command == "list" && count(1, 2)) {
      for (const TProjectRow& row : manager.Rows(args.size() > 1 ? args[1] : "")) {
        std::cout << row.Name << '\t' << row.Database << '\t' << row.Server << '\t' << row.Location << "\n";
      }
      return 0;
    }
    if (command == "rename" && count(3, 3)) {
      manager.Rename(IdOf(manager, args[1]), args[2]);
      return 0;
    }
    if (command == "duplicate" && count(3, 3)) {
      manager.Duplicate(IdOf(manager, args[1]), args[2]);
      return 0;
    }
    if (command == "delete" && count(2, 2)) {
      manager.Delete(IdOf(manager, args[1]));
      return 0;
    }
    if (command == "move" && count(3, 3)) {
      if (args[2] != "up" && args[2] != "down") return Usage("move: up or down");
      // up moves by -1, down by +1.
      manager.Move(IdOf(manager, args[1]), args[2] == "up" ? -1 : 1);
      return 0;
    }
    // export checks no count; Export parses its own arguments.
    if (command == "export") return Export(store, manager, args);
    if (command == "import" && count(2, 2)) return Import(store, args[1]);
  } catch (const EProjectRefused& e) {
    std::cerr << "dorvan-cli: " << e.what() << "\n";
    return 1;
  }
  // Reached for an unknown command or a wrong count. The count shown excludes the command, e.g.
  // "rename a" gives "does not know rename with 1 arguments".
  return Usage("does not know " + command + " with " + std::to_string(args.size() - 1) + " arguments");
}

}  // namespace dorvan::cli
