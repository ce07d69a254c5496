/*
 * Drives the table editor controller from a file of change lines, without a window. TableMode
 * reads options, then either prints the table's columns or parses the changes, joins consecutive
 * add lines into one group and runs each group through RunAction. With --execute the controller
 * talks to the gateway through TSessionTableEditorRequests. Without it, TDryRunRequests answers
 * loads from a local copy of the columns and applies each group to that copy when its SQL is
 * "sent", so later texts see earlier changes. TCliTableEvents prints each generated text, and the
 * group pointer set around each action lets it tag errors with their line numbers.
 */
#include "cli_table.h"

#include <filesystem>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "backup/backup_state.h"
#include "schema_cache/schema_names.h"
#include "table_editor/change_lines.h"
#include "table_editor/session_requests.h"
#include "table_editor/table_editor_controller.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::cli {

const char* const kTableUsage =
    "\n"
    "table: CHANGES holds one action a line; NAME is plain (up to the next blank) or\n"
    "bracketed ([Unit Price], \"]]\" for a \"]\" inside):\n"
    "  add NAME TYPE [null|not null] [default TEXT]   rename NAME NEW\n"
    "  type NAME TYPE [identity] [null|not null]      default NAME TEXT\n"
    "  drop-default NAME   drop NAME   nulls NAME TEXT   key [COL,COL...]\n"
    "  foreign-key NAME TABLE.COLUMN   rename-table NEW   drop-table\n"
    "Blank lines and lines beginning \"--\" are skipped. Consecutive add lines are one\n"
    "change; with --new they create the table. It prints the text of each change,\n"
    "\"--new command\" between them; --execute sends each, stops at the first failure\n"
    "and prints an empty line and the columns after. Exit code: 0 done, 1 refused\n"
    "before anything was sent, 2 a change failed (named on standard error).\n";

namespace {

// Prints each memo text, "--new command" between them; errors and notices
// go to standard error.
struct TCliTableEvents : ITableEditorEvents {
  // Counts texts printed so far; the separator goes before every text but the first.
  int memos = 0;
  bool closed = false;
  // The lines of the action running: its refusals and notices name them.
  const std::vector<TChangeLine>* group = nullptr;
  void Busy(const std::string&) override {}
  void DefinitionLoaded() override {}
  void MemoChanged(const std::string& text) override {
    if (memos++ > 0) std::cout << kNewCommand << "\n";
    std::cout << ReplaceAll(text, "\r\n", "\n") << "\n";
  }
  // No one is there to ask, so every confirmation answers yes.
  bool Confirm(const std::string&) override { return true; }
  void ShowError(const std::string& text) override { std::cerr << "dorvan-cli: " << Where(text) << text << "\n"; }
  void ShowNotice(const std::string& text) override { std::cerr << "dorvan-cli: " << Where(text) << text << "\n"; }
  // "line N: ", the line of a run of add lines whose column the text names, or "lines N-M: ".
  std::string Where(const std::string& text) const {
    if (!group || group->empty()) return {};
    if (group->size() > 1) {
      for (const auto& line : *group) {
        const std::string name = RefusedName(line.column.name);
        if (!name.empty() && (EndsWith(text, ": " + name) || Contains(text, " " + name + " ")))
          return "line " + std::to_string(line.lineNumber) + ": ";
      }
      return "lines " + std::to_string(group->front().lineNumber) + "-" + std::to_string(group->back().lineNumber) +
             ": ";
    }
    return "line " + std::to_string(group->front().lineNumber) + ": ";
  }
  void NameChanged(const std::string&) override {}
  void Closed() override { closed = true; }
};

// Without --execute nothing is sent: the changes are applied to a copy of
// the columns, so later texts see the earlier changes.
struct TDryRunRequests : ITableEditorRequests {
  // Starts as the table's real columns, or empty with --new. exists turns false on drop-table, and
  // false for --new until the first group runs.
  std::vector<TEditorColumn> columns;
  bool exists = true;
  std::vector<const TChangeLine*> running;
  // Answers the copy's descriptor line, or an empty one when the table does not exist.
  void LoadDefinition(const std::string&, std::function<void(TLoadAnswer)> done) override {
    done({true, "", exists ? FormatColumnDescriptors(columns) : std::string()});
  }
  // The SQL text is ignored; every line of the running group is applied to the copy. A drop-table
  // line marks the table gone.
  void ExecSql(const std::string&, std::function<void(TExecAnswer)> done) override {
    for (const TChangeLine* c : running) {
      if (c->kind == TChangeKind::DropTable) exists = false;
      ApplyChangeLine(*c, columns);
    }
    done({true, ""});
  }
};

std::string ReadChanges(const std::string& file) {
  // "-" reads all of standard input.
  if (file == "-") return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  // The exception is caught in TableMode and becomes Fail's exit code 1.
  if (!std::filesystem::exists(file)) throw std::runtime_error("File not found: " + file);
  return ReadFileBytes(file);
}

// Runs one action (a run of add lines is one); false when it was refused
// before anything was sent. `ok` tells how it ended.
bool RunAction(TTableEditorController& editor, ITableEditorEvents& events, const std::vector<TChangeLine>& group,
               bool createTable, const std::string& table, bool& ok) {
  // ok stays false unless the controller calls done.
  ok = false;
  auto done = [&ok](bool result) { ok = result; };
  const TChangeLine& c = group.front();
  if (c.kind == TChangeKind::Add) {
    std::vector<TNewColumn> rows;
    for (const auto& line : group) rows.push_back(line.column);
    // With createTable the add group creates the table; otherwise its columns are added to the
    // existing one.
    return createTable ? editor.CreateNewTable(table, rows, done) : editor.SaveNewColumns(rows, done);
  }
  if (c.kind == TChangeKind::Key)
    return c.keys.empty() ? editor.DropPrimaryKey(done) : editor.SetPrimaryKey(Join(c.keys, ","), done);
  if (c.kind == TChangeKind::RenameTable) return editor.RenameTable(c.name, done);
  if (c.kind == TChangeKind::DropTable) return editor.DropTable(done);
  // Names are compared through EditorNameKey. If several columns match, the last one wins.
  int index = -1;
  for (size_t i = 0; i < editor.Columns().size(); ++i)
    if (EditorNameKey(editor.Columns()[i].name) == EditorNameKey(c.name)) index = static_cast<int>(i);
  // An unknown column counts as refused before sending, with the line prefix from Where.
  if (index < 0) {
    events.ShowError("No such field: " + c.name);
    return false;
  }
  editor.Select(index);
  const TEditorColumn column = *editor.SelectedColumn();
  switch (c.kind) {
    case TChangeKind::Rename: return editor.RenameField(c.other, done);
    case TChangeKind::Type:
      // A negative nulls keeps the column's current nullability; 1 makes it nullable; any other
      // value makes it not nullable.
      return editor.ChangeType(c.type, c.identity, c.nulls < 0 ? column.nullable : c.nulls == 1, done);
    case TChangeKind::Default: return editor.SetDefault(c.text, done);
    case TChangeKind::DropDefault: return editor.DropDefault(done);
    case TChangeKind::Drop: return editor.DeleteField(done);
    case TChangeKind::Nulls: return editor.ConvertNulls(c.text, done);
    case TChangeKind::ForeignKey: return editor.CreateForeignKey(c.other, c.text, done);
    default: return false;
  }
}

}  // namespace

int TableMode(TCliRun& r) {
  bool newTable = false, execute = false;
  std::vector<std::string> rest;
  for (const auto& a : r.args) {
    if (a == "--new") {
      newTable = true;
    } else if (a == "--execute") {
      execute = true;
    } else if (StartsWith(a, "--") && a != "-") {
      return Fail("unknown table option " + a);
    } else {
      rest.push_back(a);
    }
  }
  // One or two positional arguments: TABLE and optional CHANGES.
  if (rest.empty() || rest.size() > 2) return Fail("table needs TABLE [CHANGES]");
  const std::string table = PlainName(rest[0]);
  const TTablePage page = UsesEmbeddedPage(r.session.MssqlConnectionString) ? TTablePage::Embedded : TTablePage::SqlServer;
  TSessionTableEditorRequests gateway(r.session);

  if (rest.size() == 1) {
    if (newTable) return Fail("table --new needs CHANGES");
    TLoadAnswer answer;
    gateway.LoadDefinition(table, [&](TLoadAnswer a) { answer = std::move(a); });
    // A failed load answers 1 with no message of its own.
    if (!answer.ok) return 1;
    if (answer.descriptorLine.empty()) return Fail("No such Table or View");
    std::cout << DefinitionText(ParseColumnDescriptors(answer.descriptorLine));
    return 0;
  }

  std::vector<TChangeLine> changes;
  try {
    changes = ParseChangeLines(ReadChanges(rest[1]));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  // Consecutive add lines are one Save.
  std::vector<std::vector<TChangeLine>> groups;
  for (const auto& c : changes) {
    // e.g. add, add, rename, add gives three groups: [add, add], [rename], [add].
    if (c.kind == TChangeKind::Add && !groups.empty() && groups.back().front().kind == TChangeKind::Add) {
      groups.back().push_back(c);
    } else {
      groups.push_back({c});
    }
  }
  if (groups.empty()) return Fail("No changes detected");
  if (newTable && groups.front().front().kind != TChangeKind::Add)
    return Fail("table --new begins with add lines (the new table's columns)");

  TTableEditorContext context;
  context.page = page;
  // The lock is taken only when changes are really sent.
  context.takeLock = execute;
  const std::filesystem::path projectFolder = r.session.SettingsFolder;
  // With --project the id is the project folder's name; otherwise it is the url and connection
  // string joined by "|".
  context.projectId = !r.projectName.empty() ? projectFolder.filename().string()
                                             : r.session.MssqlApplicationUrl + "|" + r.session.MssqlConnectionString;
  std::unique_ptr<TBackupStateFile> state;
  // The callbacks reload the state file before each rename, so each rename builds on what is on
  // disk. state outlives them because it lives until TableMode returns.
  if (execute && !r.projectName.empty()) {
    // Renames reach the state of the next incremental backup, as the window's do.
    state = std::make_unique<TBackupStateFile>(projectFolder / "LastBackupState.ini");
    context.renameTable = [&state](const std::string& a, const std::string& b) {
      state->Load();
      state->RenameTable(a, b);
    };
    context.renameField = [&state](const std::string& t, const std::string& a, const std::string& b) {
      state->Load();
      state->RenameField(t, a, b);
    };
  }

  TDryRunRequests dry;
  ITableEditorRequests* requests = &gateway;
  if (!execute) {
    requests = &dry;
    if (newTable) {
      dry.exists = false;
    } else {
      TLoadAnswer answer;
      // The dry run starts from the table's real columns.
      gateway.LoadDefinition(table, [&](TLoadAnswer a) { answer = std::move(a); });
      if (!answer.ok) return 1;
      if (answer.descriptorLine.empty()) return Fail("No such Table or View");
      dry.columns = ParseColumnDescriptors(answer.descriptorLine);
    }
  }

  TCliTableEvents events;
  TTableEditorController editor(context, *requests, events);
  if (newTable) {
    editor.OpenNewTable();
  } else {
    std::string refusal = editor.OpenTable(table);
    if (!refusal.empty()) return Fail(refusal);
    // OpenTable can close the editor without a refusal text; that answers 1.
    if (editor.ClosedDown()) return 1;
  }

  size_t ran = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    dry.running.clear();
    for (const auto& c : group) dry.running.push_back(&c);
    // For --new, set before the creating action, so loads during or after it answer the new
    // columns.
    if (newTable && g == 0) dry.exists = true;
    bool ok = false;
    events.group = &group;
    const bool sent = RunAction(editor, events, group, newTable && g == 0, table, ok);
    events.group = nullptr;
    // A refusal of the very first action means nothing was sent: exit 1. Any later failure answers
    // 2.
    if (!sent && ran == 0) return 1;
    if (!sent || !ok) {
      std::cerr << "dorvan-cli: action failed at line " << group.front().lineNumber << ": " << group.front().source
                << " (" << ran << " action" << (ran == 1 ? "" : "s") << " before it)\n";
      return 2;
    }
    // ran counts change lines, not groups. A group of three adds adds 3, and the failure message
    // counts lines the same way.
    ran += group.size();
    // Once the editor closes down, the remaining groups are skipped and the run still answers 0.
    if (editor.ClosedDown()) break;
  }
  if (execute && !editor.ClosedDown()) {
    std::cout << "\n" << DefinitionText(editor.Columns());
  }
  return 0;
}

}  // namespace dorvan::cli
