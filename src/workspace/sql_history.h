// The query history of a project: the "SQL History" list and the project's
// "History.log", which every executed statement is appended to and which is
// read back when the project opens, so the history outlives the session.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

// The statement on one line: every CR and LF becomes "#", trailing "#" go,
// then "##" collapses to "#" until none is left.
std::string OneLineForm(std::string_view text);
// "yyyy-mm-dd hh:nn:ss", local time.
std::string HistoryTime(std::chrono::system_clock::time_point time);
// The number of characters (UTF-8 code points) of a text.
size_t CharCount(std::string_view text);

struct THistoryRow {
  int Number = 0;        // 1, 2, ...
  std::string OneLine;   // the statement on one line
  std::string Time;      // "yyyy-mm-dd hh:nn:ss"
  std::string Text;      // the statement exactly as executed
};

// One record of History.log: "----", the time, the statement, an empty line.
std::string HistoryRecord(std::string_view time, std::string_view text);
// The records of a History.log text, oldest first. A record begins with a
// line "----" followed by a line holding a time.
std::vector<THistoryRow> ParseHistoryLog(std::string_view text);

class TSqlHistory {
 public:
  enum class TAddResult { Added, SameAsLast, Empty, TooLong };

  // Empties the list; with a file, the list is filled from its last
  // `keep` records and later statements are appended to it.
  void Open(const std::filesystem::path& historyFile, size_t keep = 2000);
  void Close();

  // Adds a statement: nothing for an empty text, a text above 2000
  // characters (TooLong: "skipping history for long sql") or one whose
  // one-line form equals the last row's; otherwise a row and a record in the
  // file (a failed append is dropped silently).
  TAddResult Add(const std::string& text, std::chrono::system_clock::time_point time);

  const std::vector<THistoryRow>& Rows() const { return rows_; }
  // The indexes of the rows whose statements the word filter accepts.
  std::vector<size_t> Search(std::string_view filter) const;
  const std::filesystem::path& File() const { return file_; }

 private:
  std::filesystem::path file_;
  std::vector<THistoryRow> rows_;
};

}  // namespace dorvan
