/*
 * Turns statements into history rows and into the History.log record format, and reads them back.
 * Add checks a statement, builds its row and appends the record made by HistoryRecord to the file.
 * Open reads the file through ParseHistoryLog, keeps the last `keep` records and renumbers them.
 * Statements reach the file only after Open has set it; Close detaches the file and empties the
 * list.
 */
#include "workspace/sql_history.h"

#include <ctime>

#include "util/files.h"
#include "util/text.h"
#include "util/word_filter.h"

namespace dorvan {

std::string OneLineForm(std::string_view text) {
  std::string s(text);
  // "a\r\nb\n" becomes "a##b#", then loses its trailing "#", then collapses to "a#b".
  for (char& c : s)
    if (c == '\r' || c == '\n') c = '#';
  while (!s.empty() && s.back() == '#') s.pop_back();
  while (s.find("##") != std::string::npos) ReplaceAllInPlace(s, "##", "#");
  return s;
}

std::string HistoryTime(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  // localtime_r fills the caller's `tm` and does not use a shared buffer.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

size_t CharCount(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string HistoryRecord(std::string_view time, std::string_view text) {
  std::string r = "----\r\n";
  // The text is appended as it is. ParseHistoryLog strips the CRLF after it and the empty line
  // that follows.
  r.append(time).append("\r\n").append(text).append("\r\n\r\n");
  return r;
}

namespace {

bool IsHistoryTime(std::string_view s) {
  // Only the shape is checked, with digits at the other positions; no range check is made on month
  // or hour.
  if (s.size() != 19) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool digit = c >= '0' && c <= '9';
    if (i == 4 || i == 7) {
      if (c != '-') return false;
    } else if (i == 10) {
      if (c != ' ') return false;
    } else if (i == 13 || i == 16) {
      if (c != ':') return false;
    } else if (!digit) {
      return false;
    }
  }
  return true;
}

// Lines with their own line breaks kept, so a statement comes back exactly.
std::vector<std::string_view> LinesWithBreaks(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    // A last line without a line break is kept as it is.
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

std::string_view WithoutBreak(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<THistoryRow> ParseHistoryLog(std::string_view text) {
  const std::vector<std::string_view> lines = LinesWithBreaks(text);
  std::vector<THistoryRow> rows;
  auto startsRecord = [&](size_t i) {
    // A record start needs a following line, so a "----" on the last line, or one not followed by
    // a time, stays part of the body.
    return i + 1 < lines.size() && WithoutBreak(lines[i]) == "----" && IsHistoryTime(WithoutBreak(lines[i + 1]));
  };
  size_t i = 0;
  while (i < lines.size() && !startsRecord(i)) ++i;
  while (i < lines.size()) {
    THistoryRow row;
    row.Time = std::string(WithoutBreak(lines[i + 1]));
    size_t j = i + 2;
    std::string body;
    while (j < lines.size() && !startsRecord(j)) body.append(lines[j++]);
    // The record ends with the statement's line break and one empty line.
    for (int k = 0; k < 2; ++k) {
      // At most two breaks are removed: a record of "select 1\n" holds "select 1\n\r\n\r\n", and
      // removing two leaves "select 1\n".
      if (EndsWith(body, "\r\n")) body.resize(body.size() - 2);
      else if (EndsWith(body, "\n")) body.pop_back();
    }
    row.Text = std::move(body);
    row.OneLine = OneLineForm(row.Text);
    row.Number = static_cast<int>(rows.size()) + 1;
    rows.push_back(std::move(row));
    i = j;
  }
  return rows;
}

void TSqlHistory::Open(const std::filesystem::path& historyFile, size_t keep) {
  rows_.clear();
  file_ = historyFile;
  if (file_.empty()) return;
  std::string text;
  // When the read fails, the list stays empty but `file_` stays set, so later Add calls still
  // append to that file.
  if (ReadTextChecked(file_, text, std::chrono::milliseconds(0)) != TFileReadOutcome::Read) return;
  std::vector<THistoryRow> rows = ParseHistoryLog(text);
  // The oldest rows are dropped; keep = 0 leaves none.
  if (rows.size() > keep) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(keep));
  for (size_t i = 0; i < rows.size(); ++i) rows[i].Number = static_cast<int>(i) + 1;
  rows_ = std::move(rows);
}

void TSqlHistory::Close() {
  rows_.clear();
  file_.clear();
}

TSqlHistory::TAddResult TSqlHistory::Add(const std::string& text, std::chrono::system_clock::time_point time) {
  if (text.empty()) return TAddResult::Empty;
  // The limit is 2000 code points, not bytes; exactly 2000 is accepted.
  if (CharCount(text) > 2000) return TAddResult::TooLong;
  const std::string oneLine = OneLineForm(text);
  // The comparison uses the one-line form, so "select 1\n" after "select 1" is SameAsLast, because
  // the trailing "#" is dropped.
  if (!rows_.empty() && rows_.back().OneLine == oneLine) return TAddResult::SameAsLast;
  THistoryRow row;
  row.Number = static_cast<int>(rows_.size()) + 1;
  row.OneLine = oneLine;
  row.Time = HistoryTime(time);
  row.Text = text;
  // The append result is not looked at; the row is added either way.
  if (!file_.empty()) AppendToLogFile(file_, HistoryRecord(row.Time, row.Text));
  rows_.push_back(std::move(row));
  return TAddResult::Added;
}

std::vector<size_t> TSqlHistory::Search(std::string_view filter) const {
  const WordFilter words(filter);
  std::vector<size_t> found;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (words.Accepts(rows_[i].Text)) found.push_back(i);
  return found;
}

}  // namespace dorvan
