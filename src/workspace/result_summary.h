// What the workspace shows about a result: its write-back table, the status
// texts, the notice of the row cap, the line an error names, the memory of
// column widths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

// The tables a statement reads from: the names after FROM and JOIN outside
// parentheses (derived tables and subqueries left out), unquoted, parts of a
// dotted name joined by ".", each once (any case), in text order.
std::vector<std::string> ReferencedTables(std::string_view sql);
// The grid's write-back table: the first referenced table in sorted order
// (any case); empty when the text names none.
std::string WriteBackTableOf(std::string_view sql);

// A count with thousands separators: 1234567 -> "1,234,567".
std::string FormatCount(long long n);
// Rows per result table that the gateway sends at most: 3000 on the
// embedded page, 5000 on the SQL Server page.
int RowCapOf(bool embeddedPage);
// "1,234 rows" ("1 row").
std::string RowsText(long long rows);
// Elapsed time as "0.25 s", "12.3 s" or "2 min 05 s".
std::string ElapsedText(double seconds);
// The notice for a result that reached the cap; empty below it.
std::string RowCapNotice(long long rows, int cap);

// The line a server message names ("Line 3", "line 12:", "at line 4"),
// 1-based within the executed text; nothing when it names none.
std::optional<int> ErrorLineOf(std::string_view message);

// The one-cell answer of a statement without a result set ("executed ok").
bool IsExecutedOkResult(const std::vector<std::string>& fieldNames, std::string_view firstCell);

// Column widths kept from one result to the next: the same statement with
// as many columns keeps the widths the user set.
class TColumnMemory {
 public:
  // The widths to use for the new result: the remembered ones when the
  // trimmed statement equals the one last laid out from scratch and the
  // count matches; otherwise nothing (lay out afresh; the statement is
  // remembered).
  std::optional<std::vector<int>> WidthsFor(const std::string& statement, size_t columnCount);
  // The grid's widths after a result was shown or resized.
  void Remember(std::vector<int> widths) { widths_ = std::move(widths); }
  void Clear();

 private:
  std::string statement_;
  std::vector<int> widths_;
};

// The width a column starts with: never wider than 300 pixels.
inline constexpr int kMaxInitialColumnWidth = 300;

}  // namespace dorvan
