// Tab-separated loads and export of the dataset, and fixed-width conversion.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "dataset/dataset.h"
#include "util/notifier.h"
#include "util/files.h"
#include "util/stream_lines.h"
#include "util/text.h"

namespace dorvan {

// The lines go unchanged to LoadTableLines with TAB as the separator, the header line first, as
// the other loaders here build them.
void TDataSet::LoadFromSl_Tsv_ViaXml(const std::vector<std::string>& lines) {
  LoadTableLines(lines, "\t");
}

void TDataSet::LoadFromString_Tsv_ViaXml(std::string_view text) {
  LoadTableLines(SplitTextLines(text), "\t");
}

// A table of the header line alone, so the load takes the fields from it and gets no data lines.
void TDataSet::InitSchema(const std::string& headerLine) {
  LoadTableLines(std::vector<std::string>{headerLine}, "\t");
}

void TDataSet::LoadFromFile_HtmlTd(const std::string& fileName) {
  std::string text;
  try {
    // Any read failure in the std::exception family is reported as the same cannot-open message,
    // whatever its cause.
    text = ReadFileBytes(fileName);
  } catch (const std::exception&) {
    throw std::runtime_error("Cannot open file \"" + fileName + "\"");
  }
  // A UTF-8 byte-order mark would otherwise stay glued to the first cell's text.
  if (StartsWith(text, "\xEF\xBB\xBF")) text.erase(0, 3);
  LoadFromSl_HtmlTd(SplitTextLines(text));
}

// Slot 0 is kept for the header, taken from the first line or made afterwards from the cell count.
// Data lines that trim to nothing or to a lone "," are dropped; the others are split on TAB, each
// cell trimmed, and the cells rejoined with TAB.
void TDataSet::LoadFromSl_Tsv_Stream_ViaXml(std::vector<std::string> lines, bool headerInFirstLine) {
  std::vector<std::string> table;
  table.reserve(lines.size() + 1);
  table.emplace_back();
  size_t start = 0;
  if (headerInFirstLine && !lines.empty()) table[0] = lines[0], start = 1;
  size_t dataCount = 0;
  for (size_t i = start; i < lines.size(); ++i) {
    std::string t = Trim(lines[i]);
    if (t.empty() || t == ",") continue;
    std::vector<std::string> cells = Split(lines[i], "\t");
    for (auto& c : cells) c = Trim(c);
    // Only the last kept line's count survives the loop, so the header made below and the check
    // after it both go by that line.
    dataCount = cells.size();
    table.push_back(Join(cells, "\t"));
  }
  if (!headerInFirstLine) {
    std::vector<std::string> names;
    // Three cells give field1:String:255, field2:String:255 and field3:String:255, joined by TAB.
    for (size_t n = 1; n <= dataCount; ++n) names.push_back("field" + std::to_string(n) + ":String:255");
    table[0] = Join(names, "\t");
  }
  const size_t headerCount = Split(table[0], "\t").size();
  // A header of 2 cells and a last line of 3 raise "schema: 2 <> data: 3"; with no data lines the
  // count stays 0 and nothing is checked.
  if (dataCount != headerCount && dataCount > 0)
    throw std::runtime_error("Fields in schema line <> # of fields: Details: schema: " +
                             std::to_string(headerCount) + " <> data: " +
                             std::to_string(dataCount) + "\r\n" + table[0]);
  LoadTableLines(table, "\t");
}

void TDataSet::ImportFromTsvFile_ViaXml_2(const std::string& fileName, bool ignoreFirstLine,
                                          int dateFormat, const std::string& customHeader,
                                          bool fixedWidth, int rowLimit, bool headerOnly) {
  // Only as many blocks as the limit needs are read, so a preview of a huge
  // file stays small; one line more than the limit tells that there are more.
  TStreamLinesX reader(fileName, false, 1 << 20);
  if (reader.exitCode == kStreamCannotOpen) throw std::runtime_error("Cannot open file \"" + fileName + "\"");
  if (reader.exitCode == kStreamBinaryNotAllowed)
    throw std::runtime_error("File \"" + fileName + "\" is not a text file");
  // headerOnly needs just the first line; otherwise rowLimit plus 2 lines are wanted, so a limit
  // of 100 reads until 102 lines are in (header, 100 rows, one more). A limit of -1 without
  // headerOnly reads the whole file; any other negative limit counts as 0 here.
  const bool whole = rowLimit == -1 && !headerOnly;
  const size_t wanted = headerOnly ? 1 : static_cast<size_t>(rowLimit < 0 ? 0 : rowLimit) + 2;
  std::vector<std::string> lines, block;
  // Whole blocks are appended, so lines can end above wanted; the test only stops asking for more
  // blocks.
  while ((whole || lines.size() < wanted) && reader.GetStreamLines(block))
    for (auto& l : block) lines.push_back(std::move(l));
  if (headerOnly && lines.size() > 1) lines.resize(1);
  // Runs before the first line is dropped, so the column starts come from the first non-empty line
  // read, even when that line is ignored afterwards.
  if (fixedWidth) lines = ConvertFixedWidthToTsv(lines);
  if (ignoreFirstLine && !lines.empty()) lines.erase(lines.begin());
  // Inserted after ignoreFirstLine has acted, so a custom header can take the place of the file's
  // own; its commas become TABs. "auto" is not inserted but makes the stream loader below name the
  // fields.
  if (!customHeader.empty() && customHeader != "auto")
    lines.insert(lines.begin(), ReplaceAll(customHeader, ",", "\t"));
  xDateFormat = dateFormat;
  // The cut counts the lines as they stand after the header handling above. A negative limit other
  // than -1 converts to a huge size_t, so it never cuts.
  if (rowLimit != -1 && static_cast<size_t>(rowLimit) < lines.size()) {
    if (notifier_) notifier_->ShowInformation("Loading " + FormatThousands(rowLimit) + " first rows");
    lines.resize(rowLimit);
  }
  if (customHeader == "auto") LoadFromSl_Tsv_Stream_ViaXml(std::move(lines), false);
  else LoadFromSl_Tsv_ViaXml(lines);
}

// The first non-empty line sets the columns: each position after 0 where a blank (space or TAB) is
// followed by a non-blank starts one. The model "ab  cd e" gives starts 4 and 7 and becomes "ab
// ", TAB, "cd ", TAB, "e"; the blanks stay in the cells.
std::vector<std::string> TDataSet::ConvertFixedWidthToTsv(const std::vector<std::string>& lines) {
  const std::string* model = nullptr;
  for (const auto& l : lines)
    if (!l.empty()) {
      model = &l;
      break;
    }
  if (!model) {
    // With no non-empty line the error is shown and the lines come back unchanged.
    ShowError("cds: no lines to convert");
    return lines;
  }
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<size_t> starts;
  for (size_t p = 1; p < model->size(); ++p)
    if (blank((*model)[p - 1]) && !blank((*model)[p])) starts.push_back(p);
  std::vector<std::string> out = lines;
  for (auto& l : out) {
    // Empty lines stay empty, without any TAB.
    if (l.empty()) continue;
    // From the right, so earlier positions stay where they were. A line that
    // ends before a position (its last columns blank and trimmed) still gets
    // that cell, empty, so it has as many cells as the header.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
      // A line "ab" against starts 4 and 7 becomes "ab" followed by two TABs.
      if (*it <= l.size()) {
        l.insert(*it, 1, '\t');
      } else {
        l += '\t';
      }
    }
  }
  return out;
}

// Each field is name:type from DataTypeToString, with :size added for String and WideString only:
// an Integer "id" gives "id:Integer", a WideString "n" of size 50 gives "n:string:50".
// DataTypeToString raises for Blob and AutoInc, so only with AnyType are those written as
// name:Blob and name:AutoInc; with other words they raise.
std::string TDataSet::GenerateLineFromSchema_Tsv(TTsvTypeWords words) const {
  std::vector<std::string> cells;
  for (const auto& f : fields_) {
    if (words == TTsvTypeWords::AnyType && (f.type == FieldType::Blob || f.type == FieldType::AutoInc)) {
      cells.push_back(f.name + (f.type == FieldType::Blob ? ":Blob" : ":AutoInc"));
      continue;
    }
    std::string c = f.name + ":" + DataTypeToString(f.type);
    if (f.type == FieldType::String || f.type == FieldType::WideString) c += ":" + std::to_string(f.size);
    cells.push_back(std::move(c));
  }
  return Join(cells, "\t");
}

void TDataSet::ClearTableData() {
  // The fields stay because the dataset is reloaded from a table of its own header line alone.
  std::string header = GenerateLineFromSchema_Tsv();
  LoadTableLines(std::vector<std::string>{header}, "\t");
}

namespace {

// A stored date "yyyymmddThh:nn:sszzz" whose digits are all digits, written
// straight as "yyyy-mm-dd hh:nn:ss.zzz" (or its time part); false otherwise.
bool AppendStoredDateFast(std::string_view v, bool timeOnly, std::string& out) {
  // Exactly 20 characters with T at 8 and colons at 11 and 14, every other position a digit;
  // anything else is left to the slower parse in the caller.
  if (v.size() != 20 || v[8] != 'T' || v[11] != ':' || v[14] != ':') return false;
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 13, 15, 16, 17, 18, 19}) {
    if (v[i] < '0' || v[i] > '9') return false;
  }
  // 23 bytes hold the full form; the time part alone is 12 (hh:nn:ss.zzz).
  char b[23];
  char* p = b;
  if (!timeOnly) {
    std::memcpy(p, v.data(), 4), p[4] = '-', std::memcpy(p + 5, v.data() + 4, 2), p[7] = '-';
    std::memcpy(p + 8, v.data() + 6, 2), p[10] = ' ';
    p += 11;
  }
  // hh:nn:ss are positions 9 to 16 of the stored value, the milliseconds 17 to 19.
  std::memcpy(p, v.data() + 9, 8), p[8] = '.', std::memcpy(p + 9, v.data() + 17, 3);
  out.append(b, static_cast<size_t>(p + 12 - b));
  return true;
}

// A text value with LF and CR (a CR LF pair as one) as "<ln>" and TAB as "<tab>".
void AppendTsvEscaped(std::string_view s, std::string& out) {
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* q = p;
    while (q < end && *q != '\r' && *q != '\n' && *q != '\t') ++q;
    out.append(p, static_cast<size_t>(q - p));
    if (q == end) break;
    if (*q == '\t') {
      out += "<tab>";
      p = q + 1;
      continue;
    }
    // LF became CR, then runs of CR CR collapsed pairwise; every CR left is "<ln>".
    size_t crs = 0;
    while (q < end && (*q == '\r' || *q == '\n')) ++crs, ++q;
    // A run of n CR or LF characters in any mix gives (n+1)/2 "<ln>": CR LF gives one, LF LF also
    // one, three in a row give two.
    for (size_t k = (crs + 1) / 2; k > 0; --k) out += "<ln>";
    p = q;
  }
}

// A quick scan so that most texts are appended as stored, without the escaping walk.
bool NeedsTsvEscape(std::string_view s) {
  return std::memchr(s.data(), '\n', s.size()) || std::memchr(s.data(), '\r', s.size()) ||
         std::memchr(s.data(), '\t', s.size());
}

}  // namespace

// The header comes from GenerateLineFromSchema_Tsv(words), then one CR LF line per row with TAB
// between cells. A NULL cell gets nullText, escaped like any text.
std::string TDataSet::ExportToTsvText(TTsvTypeWords words, std::string_view nullText) const {
  std::string out = GenerateLineFromSchema_Tsv(words) + "\r\n";
  const int n = FieldCount();
  const int rows = RecordCount();
  // Room for the values, their separators and the wider dates, made once.
  out.reserve(out.size() + MemoryBytes() + static_cast<size_t>(rows) * static_cast<size_t>(n) * 4 + 64);
  for (int r = 0; r < rows; ++r) {
    for (int f = 0; f < n; ++f) {
      if (f) out += '\t';
      auto v = StoredValue(r, f);
      if (!v) {
        AppendTsvEscaped(nullText, out);
        continue;
      }
      const FieldType t = fields_[f].type;
      if (t == FieldType::DateTime || t == FieldType::Date) {
        // A date that misses the fast form's shape is parsed and formatted instead.
        if (!AppendStoredDateFast(*v, false, out)) out += FormatIsoDateTime(ParseStoredDate(*v));
      } else if (t == FieldType::Time) {
        if (!AppendStoredDateFast(*v, true, out)) out += FormatIsoTime(ParseStoredDate(*v));
      } else if (IsDecimalType(t)) {
        out += *v;
      } else if (t == FieldType::Boolean) {
        // Only the stored "TRUE" is written True; any other stored value is written False.
        out += *v == "TRUE" ? "True" : "False";
      } else if (!NeedsTsvEscape(*v)) {
        out += *v;
      } else {
        AppendTsvEscaped(*v, out);
      }
    }
    out += "\r\n";
  }
  return out;
}

void TDataSet::ExportToTsv(const std::string& fileName) {
  std::error_code ec;
  // An existing file is removed first with its error ignored; if the file is still there
  // afterwards, the error is shown and nothing is written.
  std::filesystem::remove(fileName, ec);
  if (std::filesystem::exists(fileName, ec)) {
    ShowError("File already exists, and could not be deleted");
    return;
  }
  std::string text = ExportToTsvText();
  // Binary mode keeps the text's CR LF as it is; the byte-order mark is written before it.
  std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
  f << "\xEF\xBB\xBF" << text;
  f.close();
  // Checked after close, so a failure while flushing raises as well.
  if (!f) throw std::runtime_error("Could not write " + fileName);
}

}  // namespace dorvan
