// The state the next incremental job starts from: the LastBackupState file of
// the project (the next-session text of the last completed incremental job,
// every line beginning with "..."), and the texts derived from it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

// Removes every "..." and every "no_action_taken" and trims: the form in which
// a state goes into a session text and in which two states are compared.
std::string CleanSessionText(std::string_view text);
// Each line of the text with "..." put before it (empty lines left out).
std::string DottedStateText(std::string_view text);
// True when the text is not empty and every non-empty line begins with "...".
bool IsDottedStateText(std::string_view text);

// The tables a job or scan result names: every "[" + name + "]" line (with or
// without the leading "...") other than "[job_id]", "[max_values]",
// "[progress details]" and "[debug messages]", and the session text's own
// "[job_type]" and "[container_tables]".
std::vector<std::string> TablesNamedIn(std::string_view resultText);

// The tables a completed job copied no row of because they have no key field
// (and were not skipped): a section of the result whose only line is "no_key",
// and, from gateways that do not name them there, a "table: " + name line of
// the progress followed by ". ...SKIPPED". In the order first named.
std::vector<std::string> TablesWithoutKeyIn(std::string_view resultText, std::string_view progressText);

// "[" + old + "]" -> "[" + new + "]" everywhere, ignoring case (both names
// unbracketed first). `changed` tells whether the text held the old name.
std::string RenameTableInState(std::string_view state, std::string_view oldName, std::string_view newName,
                               bool& changed);
// Within the table's section ("...[" + table + "]", any case, up to the next
// line holding "["), "..." + old + "=" -> "..." + new + "=", ignoring case.
std::string RenameFieldInState(std::string_view state, std::string_view table, std::string_view oldName,
                               std::string_view newName, bool& changed);

// The LastBackupState file. Loading remembers the file's modification time;
// saving replaces the file through a temporary file, but a file changed since
// it was loaded is reloaded instead of overwritten.
class TBackupStateFile {
 public:
  explicit TBackupStateFile(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& File() const { return file_; }
  // Reads the file (a missing one is the empty state). Throws
  // std::runtime_error when it exists but cannot be read.
  void Load();
  // The state as loaded or saved: lines beginning "...", CR LF between them.
  const std::string& Text() const { return text_; }
  bool Exists() const;
  // The modification time seen at the last load or save (none: default).
  std::filesystem::file_time_type LoadedTime() const { return loadedTime_; }
  // True when the file on disk is no longer the one loaded or saved.
  bool ChangedOnDisk() const;

  enum class TSaveOutcome { Saved, ReloadedChanged };
  // Writes the text (UTF-8 with byte-order mark, CR LF, no final line break).
  // When the file changed on disk since it was loaded, nothing is written: it
  // is reloaded and ReloadedChanged answered. Throws std::runtime_error when
  // the file cannot be written.
  TSaveOutcome Save(const std::string& text);

  // Renames from the table editor, written at once (reloading first when the
  // file changed meanwhile). Answer whether the state held the old name.
  bool RenameTable(std::string_view oldName, std::string_view newName);
  bool RenameField(std::string_view table, std::string_view oldName, std::string_view newName);

 private:
  std::filesystem::path file_;
  std::string text_;
  std::string loadedBytes_;
  std::filesystem::file_time_type loadedTime_{};
  bool loadedExists_ = false;
};

}  // namespace dorvan
