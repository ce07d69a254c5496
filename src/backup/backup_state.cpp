/*
 * Converts between the dotted LastBackupState text and plain session text, reads table names and
 * keyless tables out of job results, renames tables and fields inside a state, and keeps the state
 * file in step with the disk. TBackupStateFile remembers the bytes, modification time and
 * existence it saw at load or save. ChangedOnDisk compares the disk against them, and Save,
 * RenameTable and RenameField consult it first, so a file changed elsewhere is reloaded instead of
 * being overwritten.
 */
#include "backup/backup_state.h"

#include <stdexcept>
#include <system_error>

#include "backup/volume_export.h"
#include "sql/quoting.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {

namespace fs = std::filesystem;

std::string CleanSessionText(std::string_view text) {
  // Markers are removed anywhere in the text, not only at line starts:
  // "...[t]\r\n...no_action_taken" becomes "[t]\r\n", and the trim leaves "[t]".
  std::string s = ReplaceAll(text, "...", "");
  ReplaceAllInPlace(s, "no_action_taken", "");
  return Trim(s);
}

std::string DottedStateText(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& line : SplitTextLines(text)) {
    // Lines that are only whitespace are dropped, and kept lines keep their own spacing after the
    // prefix.
    if (!Trim(line).empty()) out.push_back("..." + line);
  }
  return Join(out, "\r\n");
}

bool IsDottedStateText(std::string_view text) {
  bool any = false;
  for (const auto& line : SplitTextLines(text)) {
    // Only truly empty lines are skipped, so a line of spaces makes the text not dotted; a text
    // with no non-empty line answers false.
    if (line.empty()) continue;
    if (!StartsWith(line, "...")) return false;
    any = true;
  }
  return any;
}

std::vector<std::string> TablesNamedIn(std::string_view resultText) {
  std::vector<std::string> tables;
  for (auto line : SplitTextLines(resultText)) {
    line = Trim(line);
    // Only one prefix is removed and the rest is not trimmed again, so "... [t]" starts with a
    // space and is not read as a table.
    if (StartsWith(line, "...")) line = line.substr(3);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') continue;
    if (line == "[job_id]" || line == "[job_type]" || line == "[container_tables]" || line == "[max_values]" ||
        line == "[progress details]" || line == "[debug messages]") {
      continue;
    }
    // Names come back as written between the brackets, in text order and with duplicates kept:
    // "...[Orders]" gives "Orders".
    tables.push_back(line.substr(1, line.size() - 2));
  }
  return tables;
}

std::vector<std::string> TablesWithoutKeyIn(std::string_view resultText, std::string_view progressText) {
  std::vector<std::string> out;
  // Keeps each table once by comparing case-insensitively, and ignores empty names.
  auto add = [&out](const std::string& table) {
    if (table.empty()) return;
    for (const auto& t : out)
      if (IEquals(t, table)) return;
    out.push_back(table);
  };
  // A table's section: its name, whether it said "no_key", whether anything else.
  std::string table;
  bool noKey = false, other = false;
  // Ends the current section: the table is kept only when its section held "no_key" and no other
  // line, and the flags are reset for the next header.
  auto close = [&] {
    if (noKey && !other) add(table);
    table.clear();
    noKey = other = false;
  };
  for (auto line : SplitTextLines(resultText)) {
    line = Trim(line);
    if (StartsWith(line, "...")) line = Trim(line.substr(3));
    if (line.empty()) continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      close();
      // Reusing TablesNamedIn on the single line leaves the table empty for reserved headers such
      // as "[job_id]", so their sections add nothing.
      const std::vector<std::string> named = TablesNamedIn(line);
      if (!named.empty()) table = named[0];
      continue;
    }
    if (line == "no_key") noKey = true;
    else other = true;
  }
  // Closes the last section, which has no following header to close it.
  close();
  const std::vector<std::string> progress = SplitTextLines(progressText);
  for (size_t i = 0; i + 1 < progress.size(); ++i) {
    // A second source: the line "table: Orders" followed by ". ...SKIPPED" adds "Orders", which is
    // the text after the seven-character prefix, untrimmed.
    if (StartsWith(progress[i], "table: ") && Trim(progress[i + 1]) == ". ...SKIPPED") add(progress[i].substr(7));
  }
  return out;
}

std::string RenameTableInState(std::string_view state, std::string_view oldName, std::string_view newName,
                               bool& changed) {
  const std::string from = "[" + sql::UnbracketName(oldName) + "]";
  const std::string to = "[" + sql::UnbracketName(newName) + "]";
  std::string out;
  changed = false;
  size_t at = 0;
  for (;;) {
    // The search is case-insensitive and starts after the previous hit, so replaced text is never
    // searched again, even when the new name contains the old one.
    const size_t hit = IFind(state, from, at);
    if (hit == std::string_view::npos) break;
    out.append(state.substr(at, hit - at)).append(to);
    at = hit + from.size();
    changed = true;
  }
  // Copies the tail after the last hit, or the whole text when nothing matched.
  out.append(state.substr(at));
  return out;
}

std::string RenameFieldInState(std::string_view state, std::string_view table, std::string_view oldName,
                               std::string_view newName, bool& changed) {
  const std::string head = "...[" + sql::UnbracketName(table) + "]";
  const std::string from = "..." + sql::UnbracketName(oldName) + "=";
  const std::string to = "..." + sql::UnbracketName(newName) + "=";
  changed = false;
  bool inside = false;
  std::vector<std::string> lines = SplitTextLines(state);
  for (auto& line : lines) {
    // The header matches after trimming and regardless of case; the header line itself is left
    // unchanged.
    if (IEquals(Trim(line), head)) {
      inside = true;
      continue;
    }
    // Any other line containing "[" ends the section.
    if (Contains(line, "[")) {
      inside = false;
      continue;
    }
    if (!inside) continue;
    const size_t hit = IFind(line, from);
    if (hit == std::string::npos) continue;
    // Only the first occurrence on a line is replaced: renaming Qty to Amount turns "...Qty=5"
    // into "...Amount=5".
    line = line.substr(0, hit) + to + line.substr(hit + from.size());
    changed = true;
  }
  // Lines are rejoined with CR LF, whatever line breaks the input used.
  return Join(lines, "\r\n");
}

namespace {

bool ReadState(const fs::path& file, std::string& bytes, fs::file_time_type& time, bool& exists) {
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked, is the empty state with a default
  // time.
  exists = fs::exists(file, ec);
  if (!exists) {
    bytes.clear();
    time = {};
    return true;
  }
  time = fs::last_write_time(file, ec);
  bytes = ReadFileBytes(file);
  return true;
}

// Decodes the bytes and drops trailing blank lines, so the loaded Text() has the same form Save
// produces.
std::string StateTextOf(const std::string& bytes) {
  std::vector<std::string> lines = SplitTextLines(DecodeTextFile(bytes));
  while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
  return Join(lines, "\r\n");
}

}  // namespace

void TBackupStateFile::Load() {
  ReadState(file_, loadedBytes_, loadedTime_, loadedExists_);
  text_ = StateTextOf(loadedBytes_);
}

bool TBackupStateFile::Exists() const {
  std::error_code ec;
  return fs::exists(file_, ec);
}

bool TBackupStateFile::ChangedOnDisk() const {
  std::error_code ec;
  const bool exists = fs::exists(file_, ec);
  // A file appearing or disappearing since the load or save counts as a change.
  if (exists != loadedExists_) return true;
  if (!exists) return false;
  // The same modification time is taken as unchanged, without reading the file.
  if (fs::last_write_time(file_, ec) == loadedTime_) return false;
  // Touched but the same bytes: not a change.
  try {
    return ReadFileBytes(file_) != loadedBytes_;
  } catch (const std::exception&) {
    // A file that cannot be read back counts as changed.
    return true;
  }
}

TBackupStateFile::TSaveOutcome TBackupStateFile::Save(const std::string& text) {
  // The caller's text is dropped here, and Text() then holds the disk version.
  if (ChangedOnDisk()) {
    Load();
    return TSaveOutcome::ReloadedChanged;
  }
  std::vector<std::string> lines = SplitTextLines(text);
  while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
  // Byte-order mark first, then the lines joined by CR LF, with no final line break.
  const std::string bytes = "\xEF\xBB\xBF" + Join(lines, "\r\n");
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  WriteFileBytes(file_, bytes, TFileWriteOptions{0600, true});
  // Remembering the written bytes and the new time keeps ChangedOnDisk false until the file is
  // written again elsewhere.
  loadedBytes_ = bytes;
  loadedExists_ = true;
  loadedTime_ = fs::last_write_time(file_, ec);
  // The text is kept in the same normalized form as the file, without the byte-order mark.
  text_ = Join(lines, "\r\n");
  return TSaveOutcome::Saved;
}

bool TBackupStateFile::RenameTable(std::string_view oldName, std::string_view newName) {
  // The rename applies to the disk's current version; Save's outcome is not checked, because the
  // file was compared just before.
  if (ChangedOnDisk()) Load();
  bool changed = false;
  std::string renamed = RenameTableInState(text_, oldName, newName, changed);
  if (changed) Save(renamed);
  return changed;
}

bool TBackupStateFile::RenameField(std::string_view table, std::string_view oldName, std::string_view newName) {
  if (ChangedOnDisk()) Load();
  bool changed = false;
  std::string renamed = RenameFieldInState(text_, table, oldName, newName, changed);
  if (changed) Save(renamed);
  return changed;
}

}  // namespace dorvan
