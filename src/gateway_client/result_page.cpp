/*
 * Checks and parses the gateway's result pages. CheckReply scans an answer for error texts and
 * raises the first failing one, and CheckPageVersion reads the version from the fourth dot piece
 * of the second line. Table markup becomes lines in one of two ways. ParsePage first tries a
 * single in-place pass that yields views into the answer. Only when that pass meets markup it
 * cannot handle does it run the replace-based NormalizeHtmlTablesText and read views into that
 * output instead. Both ways feed the same collector, which groups lines under their bracketed
 * headers.
 */
#include "gateway_client/result_page.h"

#include <string.h>  // memmem

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "gateway_client/gateway_errors.h"
#include "util/notifier.h"
#include "util/text.h"

namespace dorvan {

namespace {

// Byte search with memmem, so embedded NUL bytes match like any other. A start past the end
// answers npos, and a hit is an offset into the whole text, not into the part searched.
size_t FindBytes(std::string_view text, std::string_view part, size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  const void* hit = memmem(text.data() + from, text.size() - from, part.data(), part.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
}

bool Has(std::string_view text, std::string_view part) { return FindBytes(text, part) != std::string_view::npos; }

// One replace-all pass; leaves the text untouched (no copy) when nothing matches.
void ReplaceEvery(std::string& text, std::string_view from, std::string_view to) {
  size_t hit = FindBytes(text, from);
  if (hit == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (hit != std::string::npos) {
    out.append(text, start, hit - start);
    out.append(to);
    // The search continues after the match, so overlapping matches are replaced once: "aa" in
    // "aaa" is replaced only at the start.
    start = hit + from.size();
    hit = FindBytes(text, from, start);
  }
  // The tail after the last match is appended, and the swap hands the built text back without
  // another copy.
  out.append(text, start, std::string::npos);
  text.swap(out);
}

// Calls f(line) for each line of the text, split at CR LF, CR or LF. The next
// CR and the next LF are each looked up with memchr, and again only once passed.
template <typename F>
void ForEachLine(std::string_view s, F&& f) {
  // Each break ends one line, with CR LF counting as one: "a\r\nb\rc\n" gives "a", "b", "c". Two
  // breaks in a row give an empty line, and a final break adds no empty last line.
  if (s.empty()) return;
  const char* p = s.data();
  const char* end = p + s.size();
  auto next = [end](const char* from, char c) {
    const void* hit = std::memchr(from, c, static_cast<size_t>(end - from));
    return hit ? static_cast<const char*>(hit) : end;
  };
  const char* cr = next(p, '\r');
  const char* lf = next(p, '\n');
  while (p < end) {
    // Whichever break comes first ends the line; the other stays cached for a later line.
    const char* brk = cr < lf ? cr : lf;
    if (brk == end) break;
    f(std::string_view(p, static_cast<size_t>(brk - p)));
    p = brk + 1;
    if (*brk == '\r' && p < end && *p == '\n') ++p;
    // Only a break position the cursor has passed is searched again, so each byte is scanned at
    // most once per character.
    if (cr < p) cr = next(p, '\r');
    if (lf < p) lf = next(p, '\n');
  }
  // Text after the last break is the last line.
  if (p < end) f(std::string_view(p, static_cast<size_t>(end - p)));
}

}  // namespace

// Counts characters by stepping over one lead byte and then skipping continuation bytes
// (10xxxxxx): from pos 0 of "héllo" with count 2 it takes 'h' and the two bytes of 'é', three
// bytes in all. A pos inside a character counts its stray continuation bytes as one character.
std::string Utf8Left(std::string_view text, size_t pos, size_t count) {
  if (pos >= text.size()) return {};
  size_t i = pos;
  size_t chars = 0;
  while (i < text.size() && chars < count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(text.substr(pos, i - pos));
}

std::string AspxErrorFromTitle(std::string_view text) {
  size_t open = FindBytes(text, "<title>");
  size_t close = FindBytes(text, "</title>");
  if (open == std::string_view::npos || close == std::string_view::npos) return std::string(text);
  // Seven is the length of "<title>". When "</title>" comes before the end of the opening tag, the
  // title is empty rather than a negative length.
  size_t from = open + 7;
  std::string title = close >= from ? std::string(text.substr(from, close - from)) : std::string();
  ReplaceEvery(title, "&quot;", "\"");
  return "ASPX error: " + title;
}

std::string NormalizeHtmlTablesText(std::string_view input) {
  std::string text(input);
  // Header rows first become plain "<tr>", so the next replacement turns every row opening into a
  // line break, header or not; the order of these replacements matters.
  ReplaceEvery(text, "<tr bgcolor=aaaaff>", "<tr>");
  ReplaceEvery(text, "<tr style='background-color: #aaaaff'>", "<tr>");
  ReplaceEvery(text, "<tr><td>", "\r\n");
  ReplaceEvery(text, "<table>", "");
  ReplaceEvery(text, "</table>", "");
  // Checked before the leftover markup, so a server error page is reported by its title even when
  // it also holds table markup.
  if (Has(text, "<span><H1>Server Error")) throw TGatewayRefusal(AspxErrorFromTitle(text));
  // Any "<tr" or "<table" left means the layout is not the expected one: rows or tables with other
  // attributes, or a row not directly followed by "<td>".
  if (Has(text, "<table") || Has(text, "<tr")) {
    throw TGatewayAnswerError("parsing failed. elements table, tr, td still present. html=" + text);
  }
  return text;
}

std::vector<std::string> NormalizeHtmlTables(std::string_view text) {
  return SplitAnswerLines(NormalizeHtmlTablesText(text));
}

std::vector<std::string> SplitAnswerLines(std::string_view text) {
  std::vector<std::string> lines;
  ForEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

namespace {

constexpr std::string_view kRowPlain = "<tr><td>";
constexpr std::string_view kRowBgcolor = "<tr bgcolor=aaaaff><td>";
constexpr std::string_view kRowStyle = "<tr style='background-color: #aaaaff'><td>";
constexpr std::string_view kTableOpen = "<table>";
constexpr std::string_view kTableClose = "</table>";

// The length of the row opening at p ("<tr><td>" or a header row's), 0 when none.
size_t RowOpening(std::string_view rest) {
  // Exact prefixes only. A row with any other attributes or spacing answers 0, and in the in-place
  // pass that makes the page fall back to the full normalisation.
  if (rest.starts_with(kRowPlain)) return kRowPlain.size();
  if (rest.starts_with(kRowStyle)) return kRowStyle.size();
  if (rest.starts_with(kRowBgcolor)) return kRowBgcolor.size();
  return 0;
}

// The normalised lines of a page in one pass, as views into it: a row opening
// ends a line, "<table>" before a row opening and "</table>" before a line
// break (or the end) are dropped. Anything else the normalisation would
// change or refuse ("<tr" or "<table" otherwise, "</table>" inside a line, a
// server error heading) answers false: the full normalisation must run.
template <typename F>
bool ForEachPageLineInPlace(std::string_view text, F&& onLine) {
  const char* base = text.data();
  const size_t n = text.size();
  size_t lineStart = 0;
  size_t p = 0;
  // The next '<', CR and LF, each looked up again only once passed.
  auto next = [&](size_t from, char c) {
    const void* hit = from < n ? std::memchr(base + from, c, n - from) : nullptr;
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - base) : n;
  };
  // Each of the three positions is the next occurrence at or after the cursor, or n when there is
  // none.
  size_t lt = next(0, '<'), cr = next(0, '\r'), lf = next(0, '\n');
  while (p < n) {
    // The next byte that can matter: '<', CR or LF.
    if (lt < p) lt = next(p, '<');
    if (cr < p) cr = next(p, '\r');
    if (lf < p) lf = next(p, '\n');
    // Whichever of '<', CR and LF comes first decides the step. With none left, the rest of the
    // text is the last line.
    const size_t q = std::min({lt, cr, lf});
    if (q == n) break;
    const char c = base[q];
    // A CR or LF ends the line, with CR LF counting as one break, as in ForEachLine.
    if (c != '<') {
      onLine(text.substr(lineStart, q - lineStart));
      p = q + 1;
      if (c == '\r' && p < n && base[p] == '\n') ++p;
      lineStart = p;
      continue;
    }
    std::string_view rest = text.substr(q);
    // Cells ("<td>") and value escapes are most of the markup: passed at once.
    if (rest.size() < 3 || (rest[1] != 't' && rest[1] != '/' && rest[1] != 's') ||
        (rest[1] == 't' && rest[2] == 'd')) {
      p = q + 1;
      continue;
    }
    // A row opening ends the current line, like the "\r\n" the normalisation puts in its place;
    // the next line starts right after "<td>".
    if (size_t row = RowOpening(rest)) {
      onLine(text.substr(lineStart, q - lineStart));
      p = lineStart = q + row;
      continue;
    }
    // A "<table>" is handled here only when a row opening follows at once. The normalisation
    // removes it and breaks the line there, so both give the line before it and then one starting
    // after "<td>": "<table><tr><td>a" gives "" and "a" either way. Any other "<table>" is left to
    // the full pass.
    if (rest.starts_with(kTableOpen)) {
      size_t row = RowOpening(rest.substr(kTableOpen.size()));
      if (row == 0) return false;
      onLine(text.substr(lineStart, q - lineStart));
      p = lineStart = q + kTableOpen.size() + row;
      continue;
    }
    // The normalisation only removes "</table>", which joins its neighbours. Here that is the same
    // only when a line break or the end follows; the line then ends and that break is consumed.
    // "a</table>\r\nb" gives "a" and "b" both ways.
    if (rest.starts_with(kTableClose)) {
      size_t after = q + kTableClose.size();
      if (after < n && base[after] != '\r' && base[after] != '\n') return false;
      onLine(text.substr(lineStart, q - lineStart));
      p = after;
      if (p < n) {
        p += (base[p] == '\r' && p + 1 < n && base[p + 1] == '\n') ? 2 : 1;
      }
      lineStart = p;
      continue;
    }
    // Markup the normalisation would leave and refuse, or a server error heading, is left to the
    // full pass so that its errors are raised there.
    if (rest.starts_with("<tr") || rest.starts_with("<table") || rest.starts_with("<span><H1>Server Error")) {
      return false;
    }
    // Any other tag starting with 't', '/' or 's' (such as "</td>") is ordinary text.
    p = q + 1;
  }
  // Text after the last break or row opening is the last line, as ForEachLine gives it.
  if (lineStart < n) onLine(text.substr(lineStart));
  return true;
}

// Sections and their non-empty lines, from lines in order.
struct TSectionCollector {
  std::vector<std::string>& tablesAr;
  std::vector<std::vector<std::string_view>>& tableDataAr;
  void operator()(std::string_view line) {
    // Empty lines are dropped. A line starting with '[' opens a new section with an empty line
    // list, so both outputs grow together.
    if (line.empty()) return;
    if (line[0] == '[') {
      tablesAr.emplace_back(line);
      tableDataAr.emplace_back();
      return;
    }
    // A non-empty line before any header has no section to go to and is refused.
    if (tableDataAr.empty()) throw TGatewayAnswerError(kDataBeforeSection);
    tableDataAr.back().push_back(line);
  }
};

}  // namespace

bool ParsePage(std::string_view answer, std::string& storage, std::vector<std::string>& tablesAr,
               std::vector<std::vector<std::string_view>>& tableDataAr) {
  // The outputs are cleared first, so after a failure they hold only what this call added.
  tablesAr.clear();
  tableDataAr.clear();
  storage.clear();
  if (answer.empty()) throw TGatewayAnswerError("Stream passed to ParseAllTables is empty");
  // First the lines in place; should the page need the full normalisation,
  // what was collected is dropped and the normalised text is read instead.
  std::vector<std::string_view> lines;
  // All lines are gathered before any is collected, because the pass can still answer false late
  // in the page; collecting on the fly would leave sections from the abandoned pass behind.
  if (ForEachPageLineInPlace(answer, [&](std::string_view line) { lines.push_back(line); })) {
    TSectionCollector collect{tablesAr, tableDataAr};
    for (std::string_view line : lines) collect(line);
    return true;
  }
  // The normalised text is kept in storage because the collected views point into it. The caller
  // must keep storage alive as long as tableDataAr is used.
  storage = NormalizeHtmlTablesText(answer);
  ForEachLine(storage, TSectionCollector{tablesAr, tableDataAr});
  return false;
}

void ParseAllTables(std::string_view answer, std::vector<std::string>& tablesAr,
                    std::vector<std::vector<std::string>>& tableDataAr) {
  std::string storage;
  std::vector<std::vector<std::string_view>> views;
  tableDataAr.clear();
  // Copy's destructor runs both on return and when ParsePage throws, turning the views into owned
  // strings. It is declared after storage and views, so it is destroyed first, while the text the
  // views point into is still alive.
  struct Copy {
    std::vector<std::vector<std::string_view>>& views;
    std::vector<std::vector<std::string>>& tableDataAr;
    ~Copy() {
      // What was added before a failure stays.
      for (const auto& table : views) tableDataAr.emplace_back(table.begin(), table.end());
    }
  } copy{views, tableDataAr};
  ParsePage(answer, storage, tablesAr, views);
}

std::string AnswerSectionText(std::string_view text, std::string_view name) {
  std::string header;
  // A name already in brackets is used as the header line itself; otherwise "x" looks for "[x]".
  // The match is exact, case included.
  if (StartsWith(name, "[")) {
    header = name;
  } else {
    header.append("[").append(name).append("]");
  }
  std::vector<std::string_view> collected;
  bool open = false, done = false;
  ForEachLine(text, [&](std::string_view line) {
    // Lines IsBlankText accepts are skipped, and so is everything after the section once it has
    // been read.
    if (done || IsBlankText(line)) return;
    if (line[0] == '[') {
      open = line == header;
      // A header that does not match closes the section. The walk stops only when lines were
      // collected, so after an empty section it keeps looking, and a later repeat of the header is
      // read.
      if (!open && !collected.empty()) done = true;
      return;
    }
    if (open) collected.push_back(line);
  });
  std::string joined;
  for (size_t i = 0; i < collected.size(); ++i) {
    if (i) joined += "\r\n";
    joined += collected[i];
  }
  // Collected lines are joined with CR LF and the whole is trimmed.
  return Trim(joined);
}

std::vector<std::string> HtmlTableLines(std::string_view text, std::string_view sectionName) {
  if (text.empty()) throw TGatewayAnswerError("Stream passed to OpenHtmlTable is empty");
  std::vector<std::string> lines = NormalizeHtmlTables(text);
  // The named section is cut from the normalised lines and split into lines again.
  if (!sectionName.empty()) lines = SplitAnswerLines(GetSectionText(lines, sectionName, false));
  size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  // After the empty lines, a header line is dropped only when a section was named; with no name, a
  // leading '[' line stays as data.
  if (!sectionName.empty() && first < lines.size() && lines[first][0] == '[') ++first;
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(first));
  // An answer that is all empty lines, or a named section with no lines, is refused.
  if (lines.empty()) throw TGatewayAnswerError("No data to load for table");
  return lines;
}

namespace {

// A text the answer checks look for, found by the colon it holds: every
// occurrence of the text has that colon at the same offset, so walking the
// colons of the answer once finds the first occurrence of each text.
struct ColonText {
  std::string_view text;
  bool ignoreCase;
  // Offset of the first colon in text, set by FindColonTexts.
  size_t colon = 0;
  // Offset of the first occurrence in the answer, npos until found.
  size_t first = std::string_view::npos;
};

void FindColonTexts(std::string_view t, ColonText* texts, size_t count) {
  // The byte before the colon of each text: most colons of an answer (times,
  // column types) have another one and are passed at once.
  bool before[256] = {};
  for (size_t k = 0; k < count; ++k) {
    // Only the text's first colon is used: "text:char:255" is found through the colon at offset 4,
    // which follows 't'.
    texts[k].colon = texts[k].text.find(':');
    const unsigned char b = static_cast<unsigned char>(texts[k].text[texts[k].colon - 1]);
    before[b] = true;
    if (texts[k].ignoreCase) {
      // For texts matched without case, both cases of that byte are marked.
      before[static_cast<unsigned char>(std::tolower(b))] = true;
      before[static_cast<unsigned char>(std::toupper(b))] = true;
    }
  }
  size_t left = count;
  const char* base = t.data();
  size_t p = 0;
  // The walk ends once every text is found, or when no colon is left.
  while (left > 0 && p < t.size()) {
    const void* hit = std::memchr(base + p, ':', t.size() - p);
    if (!hit) break;
    const size_t colon = static_cast<size_t>(static_cast<const char*>(hit) - base);
    // A colon at offset 0, or one behind an unmarked byte, cannot be the first colon of any text
    // and is passed.
    if (colon == 0 || !before[static_cast<unsigned char>(base[colon - 1])]) {
      p = colon + 1;
      continue;
    }
    for (size_t k = 0; k < count; ++k) {
      ColonText& c = texts[k];
      // A text already found keeps its first occurrence. Colons come in increasing order and start
      // is the colon minus a fixed offset, so the first match is the earliest start.
      if (c.first != std::string_view::npos || colon < c.colon) continue;
      const size_t start = colon - c.colon;
      // An occurrence running past the end of the answer is not a match.
      if (start + c.text.size() > t.size()) continue;
      std::string_view candidate = t.substr(start, c.text.size());
      if (c.ignoreCase ? IEquals(candidate, c.text) : candidate == c.text) {
        c.first = start;
        --left;
      }
    }
    p = colon + 1;
  }
}

}  // namespace

bool CheckReply(std::string& text, bool ignoreSimpleError, const TDiagnosticWriter& writeFile) {
  const std::string_view t = text;
  // Checks run in a fixed order and the first that fails raises, whatever else the answer holds.
  if (Has(t, "prevent the details of the application error")) {
    throw TGatewayRefusal(
        "A runtime error occurred, but the currect settings in web.config do not allow details to be shown.\r"
        "To view details disable customErrors in web.config. <customErrors mode=\"Off\"/> ");
  }
  const bool serverError = Has(t, "Server Error");
  const bool usage = serverError && Has(t, "Server Error and Usage");
  // A "Server Error" page without the expected heading is first written to a diagnostic file, when
  // a writer is given, and then refused. "Server Error and Usage" is not treated as a server
  // error.
  if (serverError && !usage && !Has(t, "<span><H1>Server Error")) {
    if (writeFile) writeFile("TestCase.html", text);
    throw TGatewayRefusal("A case for which there is a server error, without <span><H1> has been saved in TestCase.html");
  }
  if (serverError && !usage) throw TGatewayRefusal(AspxErrorFromTitle(t));
  size_t httpError = FindBytes(t, "HTTP Error");
  if (httpError != std::string_view::npos) {
    // Up to 500 characters from "HTTP Error" on are taken. A message mentioning "already flushed"
    // raises its own error type.
    std::string message = Utf8Left(t, httpError, 500);
    if (Has(message, "already flushed")) throw TGatewayHostFlushFailure(message);
    throw TGatewayRefusal(message);
  }
  // Every other text of the checks holds a colon: one walk over the answer finds them all.
  ColonText found[] = {{"error:", false},          {"warning:", false},   {"text:char:255", true},
                       {"text:sqlnvarchar:255", true}, {"warning</b>:", true}, {"error</b>:", true},
                       {"<error :>", false},       {"<warning :>", false}};
  FindColonTexts(t, found, std::size(found));
  const size_t error = found[0].first, warning = found[1].first;
  // With ignoreSimpleError, an "error:" text raises only when the answer begins with "error: ".
  // Otherwise any occurrence raises, with 200 characters from its position.
  if (error != std::string_view::npos && (!ignoreSimpleError || StartsWith(t, "error: "))) {
    throw TGatewayRefusal(Utf8Left(t, error, 200));
  }
  // The column type texts "text:char:255" and "text:sqlnvarchar:255" switch this check off, as
  // does ignoreSimpleError. By here an "error:" has already raised when ignoreSimpleError is
  // false, so this reports the first "warning:".
  if (!ignoreSimpleError && found[2].first == std::string_view::npos && found[3].first == std::string_view::npos) {
    size_t first = std::min(warning, error);
    if (first != std::string_view::npos) throw TGatewayRefusal(Utf8Left(t, first, 500));
  }
  // Bold "warning</b>:" or "error</b>:", in any case, raise from whichever comes first,
  // lowercased.
  size_t bold = std::min(found[4].first, found[5].first);
  if (bold != std::string_view::npos) throw TGatewayRefusal(ToLower(Utf8Left(t, bold, 500)));

  const bool hasErrorMarker = found[6].first != std::string_view::npos;
  const bool hasWarningMarker = found[7].first != std::string_view::npos;
  // Only reached when every check passed. The text is changed in place, and the answer says
  // whether it was.
  if (hasErrorMarker) ReplaceEvery(text, "<error :>", "error:");
  if (hasWarningMarker) ReplaceEvery(text, "<warning :>", "warning:");
  return hasErrorMarker || hasWarningMarker;
}

namespace {

int VersionOfSecondLine(bool twoLines, std::string_view second, std::string* piece) {
  if (!twoLines) throw TGatewayAnswerError("The server returned an unrecognized response (1)");
  auto pieces = Split(second, ".");
  if (pieces.size() != 4) throw TGatewayAnswerError("The server returned an unrecognized response (2)");
  std::string number = Trim(pieces[3]);
  if (!IsDigits(number)) throw TGatewayAnswerError("The server returned an unrecognized response (3)");
  // The untrimmed piece is handed back for messages.
  if (piece) *piece = pieces[3];
  long long value = 0;
  for (char c : number) {
    value = value * 10 + (c - '0');
    // The check after each digit keeps value within long long range: "99999999999" answers
    // INT_MAX.
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

void CheckVersion(int version, const std::string& piece) {
  if (version >= kMinimumPageVersion) return;
  // The message carries the piece as sent: with a minimum of 64, piece "63" gives "(63<64)".
  throw TGatewayOutdated("The server aspx file is out of date and not compatible with this version of Dorvan (" +
                         piece + "<" + std::to_string(kMinimumPageVersion) + ")");
}

}  // namespace

int PageVersionNumber(const std::vector<std::string>& lines, std::string* piece) {
  // With fewer than two lines, false is passed, so the first error is raised.
  return VersionOfSecondLine(lines.size() >= 2, lines.size() >= 2 ? std::string_view(lines[1]) : "", piece);
}

int PageVersionNumber(std::string_view answer, std::string* piece) {
  // Only the first two lines are looked at; the walk stops after them.
  size_t count = 0;
  std::string_view second;
  size_t p = 0;
  // Breaks are CR, LF or CR LF, as in SplitAnswerLines. A break after the only line leaves one
  // line counted, so "x\n" raises (1).
  while (count < 2 && p < answer.size()) {
    size_t brk = answer.find_first_of("\r\n", p);
    std::string_view line = answer.substr(p, brk == std::string_view::npos ? std::string_view::npos : brk - p);
    if (count == 1) second = line;
    ++count;
    if (brk == std::string_view::npos) break;
    p = brk + 1;
    if (answer[brk] == '\r' && p < answer.size() && answer[p] == '\n') ++p;
  }
  return VersionOfSecondLine(count >= 2, second, piece);
}

void CheckPageVersion(const std::vector<std::string>& lines) {
  std::string piece;
  int version = PageVersionNumber(lines, &piece);
  CheckVersion(version, piece);
}

void CheckPageVersion(std::string_view answer) {
  std::string piece;
  int version = PageVersionNumber(answer, &piece);
  CheckVersion(version, piece);
}

}  // namespace dorvan
