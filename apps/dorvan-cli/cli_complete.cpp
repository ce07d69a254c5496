/*
 * Gives completions for the complete command. It loads the object cache from OBJECTS_FILE, reads
 * SQL_FILE, parses the SQL at the byte OFFSET, and prepares the list the editor would show. It
 * prints the rows, or with --accept the whole SQL after the selected row is applied. Alerts go to
 * standard error, and the exit is 0 once the arguments are accepted.
 */
#include "cli_complete.h"

#include <filesystem>
#include <iostream>

#include "completion/completion_keys.h"
#include "completion/completion_list.h"
#include "completion/schema_lookup.h"
#include "completion/sql_context.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::cli {

int Complete(TCliRun& r) {
  std::vector<std::string> args = r.args;
  bool accept = false;
  // --accept is recognized only as the first argument.
  if (!args.empty() && args[0] == "--accept") {
    accept = true;
    args.erase(args.begin());
  }
  if (args.size() != 3) return Fail("complete needs [--accept] OBJECTS_FILE SQL_FILE OFFSET");
  long long offset = 0;
  if (!TryParseInt64(args[2], offset) || offset < 0) return Fail("OFFSET must be a number of bytes");

  std::error_code ec;
  if (!std::filesystem::is_regular_file(args[0], ec)) return Fail("cannot read " + args[0]);
  completion::TMemorySchema schema;
  schema.Cache.LoadObjectsFile(args[0]);
  std::string sql = ReadFileBytes(args[1]);
  // The offset counts the bytes of the text, not of a byte-order mark.
  if (StartsWith(sql, "\xEF\xBB\xBF")) {
    sql.erase(0, 3);
    // Moves the offset with the removed mark: 10 becomes 7, and an offset inside the mark, such as
    // 2, becomes 0.
    offset = offset >= 3 ? offset - 3 : 0;
  }

  completion::TSqlContext context;
  context.ParseSql_All(sql, static_cast<size_t>(offset), {}, schema);
  const completion::TCompletionList list = completion::PrepareAutocomplete_ListView(context, schema);
  const bool shows = completion::ListWouldShow(context, list, false);
  if (accept) {
    std::string row;
    // With no list shown or no row selected, row stays empty and the SQL is printed unchanged.
    if (shows && list.Selected >= 0) row = completion::AcceptedRowText(list.Rows[static_cast<size_t>(list.Selected)]);
    std::cout << (row.empty() ? sql : completion::ApplyEdit(sql, completion::ReplaceWordAtCaret(context, schema, row)));
  } else if (shows) {
    for (size_t i = 0; i < list.Rows.size(); ++i)
      std::cout << (static_cast<int>(i) == list.Selected ? "* " : "  ") << list.Rows[i] << '\n';
  }
  if (!list.Alert.empty()) std::cerr << list.Alert << '\n';
  std::cout << std::flush;
  return 0;
}

}  // namespace dorvan::cli
