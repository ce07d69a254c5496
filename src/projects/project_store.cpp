/*
 * Keeps the list of projects and the INI-style projects file it is read from and saved to: a
 * "[projects]" section naming the projects in order, then one section per name with its keys.
 * Loading parses the file and repairs names, ids and stray sections in memory, writing the repair
 * back only under the file's lock. Saving re-reads the file under the lock and merges three ways,
 * base_ (the list as last read or saved), projects_ (this instance's list) and the file now, so
 * that changes of other instances survive. Files and folders of an older layout, named by host and
 * database, are moved into the GUID folders on request.
 */
#include "projects/project_store.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "projects/settings_folder.h"
#include "util/named_lock.h"
#include "util/text.h"

namespace dorvan {
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- sections

struct TSection {
  std::string Name;    // the text between the brackets
  bool Named = false;  // the header line ends with "]"
  std::vector<std::string> Lines;  // non-blank lines up to the next "[" line
};

// Lines before the first header belong to no section and are dropped, as are blank lines anywhere.
std::vector<TSection> ReadSections(const std::vector<std::string>& lines) {
  std::vector<TSection> sections;
  bool open = false;
  for (const auto& line : lines) {
    if (IsBlankText(line)) continue;
    if (line[0] == '[') {
      TSection s;
      // Example: "[abc" opens a section that is not Named, so its lines are collected but never
      // matched by name; "[]" is Named with an empty name.
      s.Named = line.size() >= 2 && line.back() == ']';
      if (s.Named) s.Name = line.substr(1, line.size() - 2);
      sections.push_back(std::move(s));
      open = true;
      continue;
    }
    if (open) sections.back().Lines.push_back(line);
  }
  return sections;
}

// The rest of the first line that begins with key + "=", not trimmed.
std::string KeyValue(const std::vector<std::string>& lines, std::string_view key) {
  // Keys are matched at the start of the line with no blanks before "="; a missing key gives "".
  const std::string prefix = std::string(key) + "=";
  for (const auto& line : lines) {
    if (StartsWith(line, prefix)) return line.substr(prefix.size());
  }
  return {};
}

bool HasKey(const std::vector<std::string>& lines, std::string_view key) {
  const std::string prefix = std::string(key) + "=";
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return StartsWith(l, prefix); });
}

TProject ProjectFromSection(const std::string& name, const std::vector<std::string>& lines) {
  TProject p;
  p.ProjectName = name;
  p.Id = KeyValue(lines, "id");
  p.LocalWebServer = KeyValue(lines, "local_web_server") == "true";
  p.DorvanUrl = KeyValue(lines, "app_url");
  // A URL without a scheme is taken as http; "https://" stays as it is.
  if (!p.DorvanUrl.empty() && p.DorvanUrl.find("://") == std::string::npos) p.DorvanUrl = "http://" + p.DorvanUrl;
  p.ConnectionType = KeyValue(lines, "connection_id");
  // A section without connection_id, or a project with no section at all, reads as "2".
  if (p.ConnectionType.empty()) p.ConnectionType = "2";
  p.Type1ConnectionString = KeyValue(lines, "connection_string");
  p.DorvanUserName = KeyValue(lines, "dorvan_username");
  p.DorvanPassword = KeyValue(lines, "dorvan_password");
  p.DefaultDatabase = KeyValue(lines, "default_database");
  return p;
}

// A name the file can hold, made from one it cannot.
std::string AcceptableName(std::string_view name) {
  std::string s;
  for (char c : name) {
    // Example: "[Sales]" becomes "Sales" and "Projects" becomes "Projects (2)"; text that still
    // fails the rule gives "<recovered project>".
    if (c != '\0' && c != '\r' && c != '\n') s += c;
  }
  s = Trim(s);
  while (!s.empty() && s[0] == '[') s = Trim(s.substr(1));
  if (!s.empty() && s.back() == ']') s = Trim(s.substr(0, s.size() - 1));
  if (IEquals(s, "projects")) s += " (2)";
  if (!IsAcceptableProjectName(s)) s = "<recovered project>";
  return s;
}

int IndexOfName(const std::vector<TProject>& projects, std::string_view name, int skipIndex,
                std::string_view exceptId = {}) {
  // A blank name matches nothing, so blank names are never seen as taken.
  if (Trim(name).empty()) return -1;
  for (size_t i = 0; i < projects.size(); ++i) {
    // skipIndex leaves out one project by position; exceptId leaves out the edited one by Id.
    if (static_cast<int>(i) == skipIndex) continue;
    if (!exceptId.empty() && projects[i].Id == exceptId) continue;
    if (SameProjectName(projects[i].ProjectName, name)) return static_cast<int>(i);
  }
  return -1;
}

// A trailing " (n)" with a whole number of at most nine digits.
bool SplitNumberedName(const std::string& name, std::string& base, int& n) {
  if (name.size() < 3 || name.back() != ')') return false;
  const size_t open = name.rfind('(');
  if (open == std::string::npos) return false;
  const std::string digits = name.substr(open + 1, name.size() - open - 2);
  // At most nine digits keep std::stoi within int. Example: "Sales (12)" gives base "Sales" and
  // 12; "Sales(3)" splits too, since the base is trimmed.
  if (!IsDigits(digits) || digits.size() > 9) return false;
  base = Trim(name.substr(0, open));
  n = std::stoi(digits);
  return true;
}

std::string UniqueNameAmong(const std::vector<TProject>& projects, std::string_view name, int skipIndex) {
  if (IndexOfName(projects, name, skipIndex) < 0) return std::string(name);
  std::string base = Trim(name);
  int n = 0;
  std::string numberedBase;
  int numbered = 0;
  if (SplitNumberedName(base, numberedBase, numbered)) {
    base = numberedBase;
    n = numbered;
  }
  // Example: with "Sales" taken, the first candidate is "Sales" again (taken) and the next "Sales
  // (2)"; from a taken "Sales (3)" the first candidate is "Sales (4)".
  const bool plainFirst = n == 0;
  for (bool first = true;; first = false) {
    ++n;
    const std::string candidate = first && plainFirst ? base : base + " (" + std::to_string(n) + ")";
    if (IndexOfName(projects, candidate, skipIndex) < 0) return candidate;
  }
}

bool HasLineBreak(const TProject& p) {
  for (const std::string* v : {&p.Id, &p.ProjectName, &p.DorvanUrl, &p.DorvanUserName, &p.DorvanPassword,
                                &p.ConnectionType, &p.Type1ConnectionString, &p.DefaultDatabase}) {
    // The view is given its length 3 so that NUL is one of the characters searched for.
    if (v->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return true;
  }
  return false;
}

// Only projects the file will list are checked; a deleted one goes unchecked.
void RefuseUnsavable(const std::vector<TProject>& projects) {
  for (const auto& p : projects) {
    if (p.Deleted()) continue;
    if (!IsAcceptableProjectName(p.ProjectName)) throw EProjectRefused(UnacceptableNameMessage(p.ProjectName));
    if (HasLineBreak(p)) {
      throw EProjectRefused("The project " + Trim(p.ProjectName) + " cannot be saved: a value holds a line break");
    }
    if (!IsGuid(p.Id)) throw EProjectRefused("The project " + Trim(p.ProjectName) + " has an invalid id: " + p.Id);
  }
}

// ---------------------------------------------------------------- older files

std::string LegacyPrefix(const TProject& p) { return TunnelHostOfUrl(p.DorvanUrl) + "_" + DatabaseIdOf(p.DefaultDatabase); }

// The new name of a file of the older layout that belongs to the prefix, or nothing.
std::optional<std::string> LegacyNewName(const std::string& name, const std::string& prefix) {
  // Example with prefix "db_local_Sales": "mssql_db_local_Sales.sql" gives "MsSqlDdl.sql";
  // "db_local_Sales_History.log" and "db_local_Sales.History.log" both give "History.log".
  const std::string ddl = "mssql_" + prefix;
  if (IStartsWith(name, ddl) && IEndsWith(name, ".sql")) {
    std::string n = "mssql_" + name.substr(ddl.size());
    ReplaceAllInPlace(n, "__", "_");
    return "MsSqlDdl" + n.substr(6);
  }
  for (const char* sep : {"_", "."}) {
    const std::string head = prefix + sep;
    // A name that is the head alone has nothing left to become, so it is not claimed.
    if (IStartsWith(name, head) && name.size() > head.size()) return name.substr(head.size());
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- settings.ini edits

// Applies `change` to every line of the section; true when one changed.
template <typename Change>
bool EditSection(std::vector<std::string>& lines, std::string_view name, Change change) {
  // The header is matched exactly, case included; any other "[" line closes the section, and a
  // later copy of the same header opens it again.
  const std::string header = "[" + std::string(name) + "]";
  bool open = false, changed = false;
  std::vector<std::string> out;
  for (auto& line : lines) {
    if (!line.empty() && line[0] == '[') {
      open = line == header;
    } else if (open && !IsBlankText(line)) {
      std::optional<std::string> replaced = change(line);
      // nullopt drops the line, which counts as a change.
      if (!replaced) {
        changed = true;
        continue;
      }
      if (*replaced != line) changed = true;
      out.push_back(*replaced);
      continue;
    }
    out.push_back(line);
  }
  lines = std::move(out);
  return changed;
}

}  // namespace

// ---------------------------------------------------------------- file format

std::vector<std::string> RenderProjectsFile(const std::vector<TProject>& projects) {
  // The list gives the order; each section header repeats the trimmed name. A deleted project,
  // whose name is empty, leaves a blank list line and an "[]" section, both of which parsing
  // skips, so it is gone when the file is next read.
  std::vector<std::string> lines{"[projects]"};
  for (const auto& p : projects) lines.push_back(Trim(p.ProjectName));
  lines.emplace_back();
  for (const auto& p : projects) {
    lines.push_back("[" + Trim(p.ProjectName) + "]");
    lines.push_back("id=" + p.Id);
    lines.push_back(std::string("local_web_server=") + (p.LocalWebServer ? "true" : "false"));
    lines.push_back("app_url=" + p.DorvanUrl);
    lines.push_back("connection_id=" + p.ConnectionType);
    lines.push_back("connection_string=" + p.Type1ConnectionString);
    lines.push_back("dorvan_username=" + p.DorvanUserName);
    // StorePassword keeps an already stored form, so passwords written again are not encoded
    // twice.
    lines.push_back("dorvan_password=" + StorePassword(p.DorvanPassword));
    lines.push_back("default_database=" + p.DefaultDatabase);
    lines.emplace_back();
  }
  return lines;
}

TParsedProjects ParseProjectsFile(const std::vector<std::string>& lines) {
  TParsedProjects parsed;
  const std::vector<TSection> sections = ReadSections(lines);
  std::vector<bool> used(sections.size(), false);
  const std::vector<std::string>* names = nullptr;
  for (size_t i = 0; i < sections.size(); ++i) {
    // Only the first "[projects]" section with at least one line is the list; the header is
    // matched exactly, in lower case.
    if (sections[i].Named && sections[i].Name == "projects" && !sections[i].Lines.empty()) {
      names = &sections[i].Lines;
      used[i] = true;
      break;
    }
  }
  if (names) {
    for (const auto& line : *names) {
      const std::string name = Trim(line);
      const std::vector<std::string>* own = nullptr;
      for (size_t i = 0; i < sections.size(); ++i) {
        // Each list line takes the first unused section of its name, so two equal list lines take
        // two sections in file order; a name without a section gives a project with only its name,
        // whose empty id is replaced below.
        if (!used[i] && sections[i].Named && sections[i].Name == name && !sections[i].Lines.empty()) {
          used[i] = true;
          own = &sections[i].Lines;
          break;
        }
      }
      parsed.Projects.push_back(ProjectFromSection(name, own ? *own : std::vector<std::string>{}));
    }
  }
  // Sections that hold a project but are not reached through the list (a
  // name line that looked like a header cut the list short, or a hand edit).
  for (size_t i = 0; i < sections.size(); ++i) {
    // Only named, non-blank sections holding an id line count here; other leftover sections are
    // dropped.
    if (used[i] || !sections[i].Named || Trim(sections[i].Name).empty() || !HasKey(sections[i].Lines, "id")) continue;
    parsed.Projects.push_back(ProjectFromSection(sections[i].Name, sections[i].Lines));
    parsed.Repaired = true;
  }

  std::set<std::string> ids;
  for (auto& p : parsed.Projects) {
    if (!IsAcceptableProjectName(p.ProjectName)) {
      p.ProjectName = AcceptableName(p.ProjectName);
      parsed.Repaired = true;
    }
    // Ids compare upper-cased, so a later copy of an id in any case gets a new GUID, as does a
    // malformed one; the first copy keeps its id.
    if (!IsGuid(p.Id) || ids.count(ToUpper(p.Id))) {
      p.Id = NewGuid();
      parsed.Repaired = true;
    }
    ids.insert(ToUpper(p.Id));
  }
  // Runs after the name repairs, which can themselves make two names equal.
  if (MakeProjectNamesUnique(parsed.Projects)) parsed.Repaired = true;
  return parsed;
}

bool MakeProjectNamesUnique(std::vector<TProject>& projects) {
  bool changed = false;
  for (size_t i = 0; i < projects.size(); ++i) {
    if (projects[i].Deleted()) continue;
    bool earlier = false;
    for (size_t j = 0; j < i && !earlier; ++j) earlier = SameProjectName(projects[j].ProjectName, projects[i].ProjectName);
    if (!earlier) continue;
    // The first of equal names keeps it; later ones get the next free numbered name, checked
    // against every other project. Example: "Sales", "sales" give "Sales", "sales (2)".
    projects[i].ProjectName = UniqueNameAmong(projects, projects[i].ProjectName, static_cast<int>(i));
    changed = true;
  }
  return changed;
}

std::vector<TProject> MergeProjects(const std::vector<TProject>& base, const std::vector<TProject>& mine,
                                    const std::vector<TProject>& disk) {
  auto byId = [](const std::vector<TProject>& list) {
    std::map<std::string, const TProject*> m;
    // emplace keeps the first of equal ids; lookups are exact, case included.
    for (const auto& p : list) m.emplace(p.Id, &p);
    return m;
  };
  const auto inBase = byId(base), inMine = byId(mine), inDisk = byId(disk);

  // The order: this instance's when it moved projects, else the file's.
  std::vector<std::string> mineKnown, baseKnown;
  for (const auto& p : mine)
    if (inBase.count(p.Id)) mineKnown.push_back(p.Id);
  for (const auto& p : base)
    if (inMine.count(p.Id)) baseKnown.push_back(p.Id);
  std::vector<std::string> order;
  // Example: base A, B and mine B, A give different sequences, so this instance moved projects and
  // its order wins, with projects only the file has appended.
  if (mineKnown != baseKnown) {
    for (const auto& p : mine) order.push_back(p.Id);
    for (const auto& p : disk)
      if (!inMine.count(p.Id)) order.push_back(p.Id);
  } else {
    for (const auto& p : disk) order.push_back(p.Id);
    // A project the file lost but this instance keeps goes back after its
    // neighbour; projects added here go to the end.
    for (size_t i = 0; i < mine.size(); ++i) {
      // A project here that the file lacks: when base had it (the file lost it) it goes right
      // after the nearest earlier project of mine already placed, or first when there is none;
      // when it is new here it goes to the end.
      if (inDisk.count(mine[i].Id)) continue;
      auto at = order.end();
      if (inBase.count(mine[i].Id)) {
        at = order.begin();
        for (size_t j = i; j-- > 0;) {
          auto found = std::find(order.begin(), order.end(), mine[j].Id);
          if (found != order.end()) {
            at = found + 1;
            break;
          }
        }
      }
      order.insert(at, mine[i].Id);
    }
  }

  std::vector<TProject> merged;
  std::set<std::string> done;
  for (const auto& id : order) {
    // An id may appear twice in order; only its first place counts.
    if (!done.insert(id).second) continue;
    auto b = inBase.find(id), m = inMine.find(id), d = inDisk.find(id);
    const bool hasBase = b != inBase.end(), hasMine = m != inMine.end(), hasDisk = d != inDisk.end();
    if (hasMine && hasDisk) {
      // Present here and in the file but not in base: this instance's version is taken whole.
      if (!hasBase) {
        merged.push_back(*m->second);
        continue;
      }
      // Field by field: what this instance changed, else what the file holds.
      const TProject& pb = *b->second;
      const TProject& pm = *m->second;
      TProject r = *d->second;
      auto pick = [](auto& out, const auto& base, const auto& mineValue) {
        // Example: base URL X; mine X and file Y give Y; mine Z and file Y give Z, so a field
        // changed on both sides takes this instance's value.
        if (mineValue != base) out = mineValue;
      };
      pick(r.ProjectName, pb.ProjectName, pm.ProjectName);
      pick(r.LocalWebServer, pb.LocalWebServer, pm.LocalWebServer);
      pick(r.DorvanUrl, pb.DorvanUrl, pm.DorvanUrl);
      pick(r.DorvanUserName, pb.DorvanUserName, pm.DorvanUserName);
      pick(r.DorvanPassword, pb.DorvanPassword, pm.DorvanPassword);
      pick(r.ConnectionType, pb.ConnectionType, pm.ConnectionType);
      pick(r.Type1ConnectionString, pb.Type1ConnectionString, pm.Type1ConnectionString);
      pick(r.DefaultDatabase, pb.DefaultDatabase, pm.DefaultDatabase);
      merged.push_back(std::move(r));
    } else if (hasMine) {
      // Gone from the file: added here (kept), deleted here (dropped), or
      // deleted elsewhere (kept only when edited here since).
      const TProject& pm = *m->second;
      if (pm.Deleted()) continue;
      // Unchanged since it was read, it was deleted by another instance and stays deleted; any
      // edit here brings it back.
      if (!hasBase || !(pm == *b->second)) merged.push_back(pm);
    } else if (hasDisk && !hasBase) {
      merged.push_back(*d->second);  // added by another instance
    }
  }
  // A project in base and the file but no longer in this list, or one only in base, is left out.
  return merged;
}

// ---------------------------------------------------------------- the store

TProjectStore::TProjectStore(fs::path settingsFolder) : settingsFolder_(std::move(settingsFolder)) {}

fs::path TProjectStore::ProjectsFile() const { return settingsFolder_ / kProjectsFileName; }

void TProjectStore::PrepareProjectsFile() {
  const fs::path older = settingsFolder_ / kOlderProjectsFileName;
  std::error_code ec;
  // The older file is renamed only when no file of the current name exists; errors leave both as
  // they are.
  if (fs::exists(older, ec) && !fs::exists(ProjectsFile(), ec)) fs::rename(older, ProjectsFile(), ec);
}

TFileReadOutcome TProjectStore::LoadProjects() { return Load(true); }

TFileReadOutcome TProjectStore::LoadProjectsReadOnly() { return Load(false); }

TFileReadOutcome TProjectStore::Load(bool mayRepair) {
  const fs::path file = ProjectsFile();
  // Under the lock, so that two instances repairing the same file agree.
  std::optional<TFileLock> lock;
  // A lock that cannot be taken turns this load read-only instead of failing it.
  if (mayRepair) {
    try {
      lock.emplace(LockFileFor(file), LockWait);
    } catch (const std::exception&) {
      mayRepair = false;
    }
  }
  const TSharedFileRead read = ReadSharedFile(file, RetryDelay);
  // Both lists are emptied before the outcome is checked, so any outcome but Read leaves an empty
  // store.
  projects_.clear();
  base_.clear();
  if (read.Outcome != TFileReadOutcome::Read) return read.Outcome;
  TParsedProjects parsed = ParseProjectsFile(read.Lines);
  projects_ = parsed.Projects;
  // base_ starts equal to the list so the next save merges from what was read, repairs included.
  base_ = parsed.Projects;
  if (parsed.Repaired && mayRepair) {
    try {
      // A repair that fails to write is kept only in memory.
      WriteSharedFile(file, RenderProjectsFile(projects_), RetryDelay);
    } catch (const std::exception&) {
      // Saved with the next change; the list is complete in memory.
    }
  }
  return read.Outcome;
}

void TProjectStore::SaveProjects() {
  // Refused before the file is touched and outside the try below, so an EProjectRefused reaches
  // the caller as it is.
  RefuseUnsavable(projects_);
  const fs::path file = ProjectsFile();
  try {
    CreatePrivateFolders(settingsFolder_);
    TFileLock lock(LockFileFor(file), LockWait);
    const TSharedFileRead read = ReadSharedFile(file, RetryDelay);
    // Only Unreadable stops the save; any other outcome is parsed from the lines read.
    if (read.Outcome == TFileReadOutcome::Unreadable) throw std::runtime_error("Cannot read " + file.string());
    const std::vector<TProject> disk = ParseProjectsFile(read.Lines).Projects;
    std::vector<TProject> merged = MergeProjects(base_, projects_, disk);
    // Names made equal by two instances are numbered apart after the merge.
    MakeProjectNamesUnique(merged);
    WriteSharedFile(file, RenderProjectsFile(merged), RetryDelay);
    // Both lists take the merged result, so the next save's base is what this one wrote.
    projects_ = merged;
    base_ = std::move(merged);
  } catch (const std::exception& e) {
    // The user is shown the one message; the cause travels nested in it.
    const std::string message = SavingFailedMessage(file);
    // An exception already carrying this message is passed on as is, so it is not wrapped twice.
    if (e.what() == message) throw;
    std::throw_with_nested(std::runtime_error(message));
  }
}

int TProjectStore::IndexOfProject(std::string_view name, std::string_view exceptId) const {
  return IndexOfName(projects_, name, -1, exceptId);
}

int TProjectStore::IndexOfId(std::string_view id) const {
  for (size_t i = 0; i < projects_.size(); ++i) {
    // Ids match in any case; an empty id matches nothing.
    if (!id.empty() && IEquals(projects_[i].Id, id)) return static_cast<int>(i);
  }
  return -1;
}

TProject& TProjectStore::NewProject() {
  TProject p;
  p.Id = NewGuid();
  // Example: with "<new project>" taken, the new one is "<new project> (2)".
  p.ProjectName = UniqueProjectName(kNewProjectName);
  // A new project uses the local gateway with its account; its password is held as given and put
  // in stored form when the file is written.
  p.ConnectionType = "0";
  p.LocalWebServer = true;
  p.DorvanUserName = kDefaultGatewayUser;
  p.DorvanPassword = kLocalGatewayPassword;
  projects_.push_back(std::move(p));
  return projects_.back();
}

std::string TProjectStore::UniqueProjectName(std::string_view name) const { return UniqueNameAmong(projects_, name, -1); }

std::vector<std::string> TProjectStore::GatewayAccountLines() const {
  std::vector<std::string> lines;
  std::set<std::string> seen;
  for (const auto& p : projects_) {
    // One line per gateway URL, compared trimmed and in any case; the first project of that URL
    // gives its spelling and account.
    if (!seen.insert(ToLower(Trim(p.DorvanUrl))).second) continue;
    lines.push_back(p.DorvanUrl + "##" + p.DorvanUserName + "##");
  }
  return lines;
}

void TProjectStore::GetProjectDetails(int index, TProjectDetails& details) const {
  // at() throws std::out_of_range for a bad index.
  const TProject& project = projects_.at(static_cast<size_t>(index));
  FillProjectDetails(project, settingsFolder_, details);

  const std::string prefix = LegacyPrefix(project);
  // Example: prefix "db_local_Sales" and another project's "db_local_Sales_Test": the file
  // "db_local_Sales_Test_History.log" matches both, so it is left for the other project.
  std::vector<std::string> longer;  // prefixes of other projects that would claim a file first
  for (const auto& p : projects_) {
    const std::string other = LegacyPrefix(p);
    if (other.size() > prefix.size()) longer.push_back(other);
  }
  const fs::path folder = details.ProjectFolder();
  std::error_code ec;
  // Errors while listing or moving are ignored: a file that cannot be moved stays where it is.
  for (const auto& entry : fs::directory_iterator(settingsFolder_, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::string name = entry.path().filename().string();
    const std::optional<std::string> newName = LegacyNewName(name, prefix);
    if (!newName) continue;
    if (std::any_of(longer.begin(), longer.end(), [&](const std::string& p) { return LegacyNewName(name, p).has_value(); })) {
      continue;
    }
    const fs::path target = folder / *newName;
    std::error_code moveEc;
    if (fs::exists(target, moveEc)) continue;  // never over a file of the project folder
    fs::rename(entry.path(), target, moveEc);
  }
}

void TProjectStore::MigrateProjectFolders() const {
  for (const auto& p : projects_) {
    if (p.Deleted() || !IsGuid(p.Id)) continue;
    // The older folder is named by host and database; the project's folder is named by its GUID.
    const fs::path older = settingsFolder_ / kProjectsFolderName / LegacyPrefix(p);
    const fs::path folder = ProjectFolderOf(settingsFolder_, p);
    std::error_code ec;
    // Nothing to move when the older folder is absent or already is the project folder.
    if (!fs::is_directory(older, ec) || fs::equivalent(older, folder, ec)) continue;
    if (fs::exists(folder, ec)) {
      // Only an empty folder gives way; a folder with subfolders is not empty.
      if (!fs::is_empty(folder, ec) || ec) continue;
      // The GUID folder may exist empty, since ProjectFolder creates it on demand.
      fs::remove(folder, ec);
      if (ec) continue;
    }
    fs::rename(older, folder, ec);
  }
}

void TProjectStore::RenameInSimilarProjects(std::string_view oldName, std::string_view newName) const {
  const std::string n(newName);
  // Passed as a pointer so that nullptr can mean removal.
  ChangeSimilarProjects(oldName, &n);
}

void TProjectStore::RemoveFromSimilarProjects(std::string_view name) const { ChangeSimilarProjects(name, nullptr); }

void TProjectStore::ChangeSimilarProjects(std::string_view oldName, const std::string* newName) const {
  for (const auto& p : projects_) {
    // Every project's own settings.ini is searched, since any of them may name the changed
    // project.
    if (p.Deleted() || !IsGuid(p.Id)) continue;
    const fs::path file = ProjectFolderOf(settingsFolder_, p) / "settings.ini";
    std::error_code ec;
    if (!fs::exists(file, ec)) continue;
    try {
      TFileLock lock(LockFileFor(file), LockWait);
      TSharedFileRead read = ReadSharedFile(file, RetryDelay);
      if (read.Outcome != TFileReadOutcome::Read) continue;
      const bool changed = EditSection(read.Lines, kSimilarProjectsEntry, [&](const std::string& line) -> std::optional<std::string> {
        // Example: with oldName "Sales", ">sales" is matched (any case) and becomes ">" plus the
        // trimmed new name, or is dropped on removal; other lines stay.
        if (line[0] != '>' || !SameProjectName(line.substr(1), oldName)) return line;
        if (!newName) return std::nullopt;
        return ">" + Trim(*newName);
      });
      // Written only when a line changed, under the same lock as the read.
      if (changed) WriteSharedFile(file, read.Lines, RetryDelay);
    } catch (const std::exception&) {
      // A project whose settings cannot be changed now keeps the old name in
      // its list; the list only offers names that exist.
    }
  }
}

}  // namespace dorvan
