/*
 * Streams a volume in blocks of lines through a small state machine. An empty line ends the
 * current part, and the next bracketed line chooses the new part: fixed head sections before the
 * tables, table sections, next-session info, and the index. Table sections pass their header, "//"
 * comments and rows to an optional visitor, while the summary counts the rows of every section.
 * After the loop, Problem is set by the first failing check: read failure, the single-table end,
 * then next-session info, the index and the index counts. Header parsing and value unescaping are
 * separate helpers.
 */
#include "backup/volume_reader.h"

#include <cstdint>

#include "util/null_cells.h"
#include "util/stream_lines.h"
#include "util/text.h"

namespace dorvan {

namespace {

enum class TPart { None, StartTime, JobId, TableList, TableDetails, FieldRanges, Table, NextSession, Index, Other };

// "[]" also counts as a head line, which gives an empty name.
bool IsHeadLine(const std::string& line) { return line.size() >= 2 && line.front() == '[' && line.back() == ']'; }

// "...[T].key: >from .. <=to" -> T and key.
bool ParseKeyRangeLine(std::string_view line, std::string& table, std::string& field) {
  if (!StartsWith(line, "...[")) return false;
  const size_t marker = line.find(": >");
  if (marker == std::string_view::npos) return false;
  std::string_view head = line.substr(4, marker - 4);
  // The split is at the last "]." in the head. Example: "...[Items].Id: >5 .. <=9" gives head
  // "Items].Id", so table "Items" and field "Id".
  const size_t dot = head.rfind("].");
  if (dot == std::string_view::npos) return false;
  table = std::string(head.substr(0, dot));
  field = std::string(head.substr(dot + 2));
  return !table.empty() && !field.empty();
}

// "...[T].field: from .. to" (an update field) -> T.
bool ParseDateRangeLine(std::string_view line, std::string& table) {
  if (!StartsWith(line, "...[")) return false;
  // Key lines also contain ": ", so the caller must try ParseKeyRangeLine first.
  const size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return false;
  std::string_view head = line.substr(4, colon - 4);
  const size_t dot = head.rfind("].");
  if (dot == std::string_view::npos) return false;
  table = std::string(head.substr(0, dot));
  return !table.empty();
}

}  // namespace

// Examples: "Price:decimal:18" gives name Price, type decimal, Size 18. "Name:text" gives name
// Name, type text. "A:b:c:d" gives name "A:b" and type "c".
std::vector<TVolumeColumn> ParseVolumeHeader(std::string_view headerLine) {
  std::vector<TVolumeColumn> columns;
  for (const auto& cell : Split(headerLine, "\t")) {
    TVolumeColumn c;
    const size_t last = cell.rfind(':');
    // The last == 0 guard matters because rfind(':', last - 1) would wrap to npos and find the
    // same colon again.
    const size_t before = last == std::string::npos || last == 0 ? std::string::npos : cell.rfind(':', last - 1);
    if (before == std::string::npos) {
      c.Name = last == std::string::npos ? cell : cell.substr(0, last);
      c.Type = last == std::string::npos ? std::string() : ToLower(cell.substr(last + 1));
    } else {
      c.Name = cell.substr(0, before);
      c.Type = ToLower(cell.substr(before + 1, last - before - 1));
      TryParseInt64(cell.substr(last + 1), c.Size);
    }
    columns.push_back(std::move(c));
  }
  return columns;
}

std::string TVolumeSummary::NextSessionText() const { return Join(NextSessionLines, "\r\n"); }

TVolumeSummary ReadVolume(const std::string& path, IVolumeVisitor* visitor, size_t blockSize) {
  TVolumeSummary s;
  TStreamLinesX reader(path, false, blockSize);
  // Readable stays false, so Complete() is false whatever Problem says.
  if (reader.exitCode != kStreamReady) {
    s.Problem = "cannot read the volume " + path;
    return s;
  }
  s.Readable = true;
  TPart part = TPart::None;
  bool atHead = true;       // at the start or after an empty line
  bool tablesBegun = false; // the head sections are behind
  bool headerNext = false;  // a table section's next line is its header
  bool commentsOpen = false;
  // This is the visitor's answer for the current section. When it is false, rows and EndSection
  // are not passed on, but rows are still counted.
  bool wanted = true;
  bool indexBroken = false;
  // These counts set how many leading "//" lines an updates section may treat as comments.
  std::map<std::string, int> dateFields;  // update fields per table
  size_t commentsLeft = 0;
  TVolumeSection section;
  // The first head decides whether the volume is a single-table backup.
  bool firstHead = true;
  bool singleEnded = false;  // the single-table section's closing empty line was read
  auto endSection = [&] {
    if (part != TPart::Table) return;
    // EndSection is sent only when the header was read, because BeginSection is sent only at the
    // header.
    if (!headerNext && visitor && wanted) visitor->EndSection(section);
    s.Sections.push_back(std::move(section));
    section = TVolumeSection();
  };

  std::vector<std::string> lines;
  while (reader.GetStreamLines(lines)) {
    for (const std::string& line : lines) {
      if (line.empty()) {
        // Only the empty line that ends the first section counts. A single-table file with no
        // trailing empty line stays incomplete.
        if (s.SingleTable && part == TPart::Table && s.Sections.empty()) singleEnded = true;
        endSection();
        part = TPart::None;
        atHead = true;
        continue;
      }
      if (atHead && part == TPart::None) {
        atHead = false;
        const bool first = firstHead;
        firstHead = false;
        // A block that does not start with a bracketed line is ignored up to the next empty line.
        if (!IsHeadLine(line)) {
          part = TPart::Other;
          continue;
        }
        // The fixed heads are recognised only before any table or field-range section. Afterwards
        // the same lines fall through to the later branches. The lines under start time and table
        // details are ignored by the default case.
        if (!tablesBegun && line == "[export start date/time]") {
          part = TPart::StartTime;
        } else if (!tablesBegun && line == "[job id]") {
          part = TPart::JobId;
        } else if (!tablesBegun && line == "[list of tables]") {
          part = TPart::TableList;
        } else if (!tablesBegun && line == "[table details]") {
          part = TPart::TableDetails;
        } else if (!tablesBegun && line == "[table.field: from .. to]") {
          part = TPart::FieldRanges;
          tablesBegun = true;
        } else if (line == "[next_session_info]" && !s.HasNextSessionInfo) {
          part = TPart::NextSession;
          s.HasNextSessionInfo = true;
          tablesBegun = true;
        } else if (line == "[index]" && s.HasNextSessionInfo) {
          part = TPart::Index;
          s.HasIndex = true;
        } else if (s.HasNextSessionInfo || (s.SingleTable && !first)) {
          part = TPart::Other;
        } else {
          if (first) s.SingleTable = true;
          tablesBegun = true;
          part = TPart::Table;
          section = TVolumeSection();
          section.Name = line.substr(1, line.size() - 2);
          section.Updates = EndsWith(section.Name, "..updates");
          // Example: "[Items..updates]" gives Updates true and Table "Items", because "..updates"
          // is 9 characters long.
          section.Table = section.Updates ? section.Name.substr(0, section.Name.size() - 9) : section.Name;
          headerNext = true;
          commentsOpen = false;
        }
        continue;
      }
      switch (part) {
        case TPart::JobId:
          // Only the first line of the job id section is kept.
          if (s.JobId.empty()) s.JobId = Trim(line);
          break;
        case TPart::TableList:
          s.Tables.push_back(line);
          break;
        case TPart::FieldRanges: {
          std::string table, field;
          if (ParseKeyRangeLine(line, table, field)) {
            s.KeyFields[table] = field;
          } else if (ParseDateRangeLine(line, table)) {
            ++dateFields[table];
          }
          break;
        }
        case TPart::Table:
          if (headerNext) {
            headerNext = false;
            commentsOpen = true;
            section.HeaderLine = line;
            // The gateway writes one comment for new rows and one per update
            // field for changed rows; a row may begin with "//" too.
            commentsLeft = 1;
            if (section.Updates) {
              auto d = dateFields.find(section.Table);
              // Example: two update-field lines for the table allow two comments. When the table
              // has none, every leading "//" line is a comment.
              commentsLeft = d == dateFields.end() ? SIZE_MAX : static_cast<size_t>(d->second);
            }
            section.Columns = ParseVolumeHeader(line);
            if (auto key = s.KeyFields.find(section.Table); key != s.KeyFields.end()) section.KeyField = key->second;
            // A single-table backup's one comment is "condition: " and the condition.
            if (s.SingleTable) commentsLeft = 1;
            // BeginSection sees the header, columns and key field, but not yet the comments or
            // WholeCopy.
            wanted = !visitor || visitor->BeginSection(section);
          } else if (commentsOpen && commentsLeft > 0 && StartsWith(line, "//")) {
            --commentsLeft;
            section.Comments.push_back(line.substr(2));
            // A first comment that is just "condition:" with an empty condition marks the section
            // as a whole copy.
            if (s.SingleTable && section.Comments.size() == 1 && Trim(section.Comments[0]) == "condition:") {
              section.WholeCopy = true;
            }
          } else {
            commentsOpen = false;
            // Rows are counted even for refused sections, so the index check does not depend on
            // the visitor.
            ++section.Rows;
            if (visitor && wanted) visitor->Row(section, line);
          }
          break;
        case TPart::NextSession:
          s.NextSessionLines.push_back(line);
          break;
        case TPart::Index: {
          // The split is at the last '|'. Example: "Items..updates|12" gives
          // Index["Items..updates"] = 12. A missing count, an unparsable count or a negative count
          // marks the index as broken.
          const size_t bar = line.rfind('|');
          long long rows = 0;
          if (bar == std::string::npos || !TryParseInt64(line.substr(bar + 1), rows) || rows < 0) {
            indexBroken = true;
          } else {
            s.Index[line.substr(0, bar)] = rows;
          }
          break;
        }
        default:
          break;
      }
    }
  }
  // This closes a section not followed by an empty line. It does not set singleEnded.
  endSection();
  const bool readFailed = (reader.sln1 && reader.sln1->readFailed()) || (reader.sln2 && reader.sln2->readFailed()) ||
                          (reader.sln4 && reader.sln4->readFailed());
  if (readFailed) {
    s.Problem = "the volume could not be read to its end";
  } else if (s.SingleTable) {
    if (!singleEnded) s.Problem = "the single-table backup ends before its section does";
  } else if (!s.HasNextSessionInfo) {
    s.Problem = "the volume has no [next_session_info]";
  } else if (!s.HasIndex) {
    s.Problem = "the volume has no [index]";
  } else if (indexBroken) {
    s.Problem = "the volume's index is malformed";
  } else {
    std::map<std::string, std::int64_t> counted;
    // Sections with the same name are summed. Example: two "[Items]" sections of 3 and 2 rows
    // match the index line "Items|5".
    for (const auto& sec : s.Sections) counted[sec.Name] += sec.Rows;
    for (const auto& [name, rows] : counted) {
      auto it = s.Index.find(name);
      const std::int64_t expected = it == s.Index.end() ? 0 : it->second;
      if (expected != rows) {
        s.Problem = "section [" + name + "] holds " + std::to_string(rows) + " rows, the index says " +
                    std::to_string(expected);
        break;
      }
    }
    if (s.Problem.empty()) {
      // An index entry with no section is a problem even when its count is 0.
      for (const auto& [name, rows] : s.Index) {
        if (!counted.count(name)) {
          s.Problem = "the index names [" + name + "], which the volume does not hold";
          break;
        }
      }
    }
  }
  return s;
}

std::vector<std::string> VolumeHeadLines(const std::string& path, int batches, size_t blockSize) {
  std::vector<std::string> out;
  TStreamLinesX reader(path, false, blockSize);
  std::vector<std::string> lines;
  // The result holds the lines of up to `batches` reads, so its length depends on the block size,
  // not on a line count.
  for (int i = 0; i < batches && reader.GetStreamLines(lines); ++i) out.insert(out.end(), lines.begin(), lines.end());
  return out;
}

std::string UnescapeVolumeValue(std::string_view value) {
  // A value with no '<' cannot hold an escape and is returned unchanged.
  if (value.find('<') == std::string_view::npos) return std::string(value);
  if (value == kEmptyTextCell) return {};
  static const std::pair<std::string_view, std::string_view> kEscapes[] = {
      {"<dorvan:ln>", "\n"}, {"<dorvan:tab>", "\t"}, {"<error :>", "error:"}, {"<warning :>", "warning:"}};
  std::string out;
  out.reserve(value.size());
  size_t i = 0;
  // The scan runs left to right over the input only, so the replaced text is never scanned again.
  // A '<' that starts no escape is copied as it is. Example: "a<dorvan:ln>b" gives "a", LF, "b".
  while (i < value.size()) {
    if (value[i] == '<') {
      bool done = false;
      for (const auto& [from, to] : kEscapes) {
        if (value.compare(i, from.size(), from) == 0) {
          out.append(to);
          i += from.size();
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out.push_back(value[i++]);
  }
  return out;
}

}  // namespace dorvan
