// Tab-separated files and XML data packets as import sources.
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "dataset/data_packet.h"
#include "dataset/dataset.h"
#include "dataset/dataset_values.h"
#include "import/import_source.h"
#include "import/source_lines.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {

namespace {

// Reads lines through NextLine; the header, taken in the constructor from the file or the custom
// text, fixes the cell count every row must have, and in automatic mode the first row fixes it.
class TTsvSource : public IImportSource {
 public:
  TTsvSource(const std::string& fileName, const TTsvOptions& o) : lines_(fileName), options_(o) {
    // Dropped before the header is read, so with FromFile the header is the second line.
    if (o.skipFirstLine) NextLine();
    if (o.header == THeaderMode::FromFile) {
      const std::string* header = NextLine();
      if (!header) throw EImportError("the file " + fileName + " holds no header line");
      ReadHeader(SplitTabs(*header), lines_.LineNumber());
    } else if (o.header == THeaderMode::Custom) {
      ReadHeader(Split(o.customHeader, ","), 0);
    }
  }

  const std::vector<TFieldDef>& Fields() const override { return fields_; }
  bool FieldTyped(size_t i) const override { return typed_.at(i); }
  TDateMode DateMode() const override { return options_.dates; }

  bool Next(TSourceRow& row) override {
    const std::string* line = nullptr;
    for (;;) {
      line = NextLine();
      if (!line) return false;
      // A blank line is no row of a table of several columns.
      if (!line->empty() || fields_.size() == 1 || fields_.empty()) break;
    }
    row.line = lines_.LineNumber();
    cells_.clear();
    SplitInto(*line, cells_);
    // E.g. a first row "a\tb\tc" gives field1, field2 and field3, untyped WideString(255).
    if (fields_.empty()) {  // generated header: one field per cell of the first row
      for (size_t i = 0; i < cells_.size(); ++i) {
        fields_.push_back(TFieldDef{"field" + std::to_string(i + 1), FieldType::WideString, 255});
        typed_.push_back(false);
      }
    }
    // The cells are views into the current line, which stays valid until the next NextLine call.
    if (cells_.size() != fields_.size())
      throw EImportError("line " + std::to_string(row.line) + ": " + std::to_string(cells_.size()) +
                         " cells, the header has " + std::to_string(fields_.size()));
    row.cells.resize(cells_.size());
    for (size_t i = 0; i < cells_.size(); ++i)
      ReadFileCell(options_.fixedWidth ? TrimBlanks(cells_[i]) : cells_[i], options_.emptyCellsAsEmptyText, row.cells[i]);
    return true;
  }

 private:
  static std::string_view TrimBlanks(std::string_view cell) {
    while (!cell.empty() && (cell.front() == ' ' || cell.front() == '\t')) cell.remove_prefix(1);
    while (!cell.empty() && (cell.back() == ' ' || cell.back() == '\t')) cell.remove_suffix(1);
    return cell;
  }

  // The next line, cut into columns first for fixed-width text.
  const std::string* NextLine() {
    const std::string* line = lines_.Next();
    // Empty lines pass uncut and never become the model, so the model is the first non-empty line
    // read, which may be the line skipFirstLine drops.
    if (!line || !options_.fixedWidth || line->empty()) return line;
    if (!modelSeen_) {
      modelSeen_ = true;
      starts_ = FixedWidthColumnStarts(*line);
    }
    // converted_ is overwritten on each call, which is why the answered line lasts only until the
    // next one.
    converted_ = FixedWidthToTsv(*line, starts_);
    return &converted_;
  }

  static std::vector<std::string> SplitTabs(const std::string& line) { return Split(line, "\t"); }
  // n TABs give n+1 cells, so an empty line gives one empty cell and a trailing TAB a last empty
  // cell.
  static void SplitInto(const std::string& line, std::vector<std::string_view>& out) {
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      if (tab == std::string::npos) {
        out.emplace_back(line.data() + start, line.size() - start);
        return;
      }
      out.emplace_back(line.data() + start, tab - start);
      start = tab + 1;
    }
  }

  void ReadHeader(const std::vector<std::string>& cells, long long line) {
    for (size_t i = 0; i < cells.size(); ++i) {
      std::string cell = Trim(cells[i]);
      if (cell.empty())
        throw EImportError("line " + std::to_string(line) + ": column " + std::to_string(i + 1) + " has no name");
      // A name without ':' is an untyped WideString(255) column whose type the destination
      // decides; a cell "name:type" is parsed as a typed definition.
      if (cell.find(':') == std::string::npos) {
        fields_.push_back(TFieldDef{cell, FieldType::WideString, 255});
        typed_.push_back(false);
      } else {
        fields_.push_back(ParseFieldDefinition(cell));
        typed_.push_back(true);
      }
    }
  }

  TSourceLines lines_;
  TTsvOptions options_;
  std::vector<TFieldDef> fields_;
  std::vector<bool> typed_;
  std::vector<std::string_view> cells_;
  bool modelSeen_ = false;
  std::vector<size_t> starts_;
  std::string converted_;
};

// A packet's values are stored values; the source hands them on as text a
// date mode of "yyyy-mm-dd" reads.
class TPacketSource : public IImportSource {
 public:
  explicit TPacketSource(const std::string& fileName) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) throw EImportError("File not found: " + fileName);
    ReadDataPacket(data_, ReadFileBytes(fileName));
  }
  const std::vector<TFieldDef>& Fields() const override { return data_.Fields(); }
  bool Next(TSourceRow& row) override {
    if (next_ >= data_.RecordCount()) return false;
    const int r = next_++;
    // The record's 1-based number takes the place of the line number in errors.
    row.line = r + 1;
    row.cells.assign(data_.FieldCount(), std::nullopt);
    for (int f = 0; f < data_.FieldCount(); ++f) {
      auto v = data_.StoredValue(r, f);
      // A missing stored value leaves the cell nullopt, i.e. NULL.
      if (!v) continue;
      const FieldType t = data_.Field(f).type;
      // Dates are rewritten in ISO form for the Ymd date mode; for booleans only the stored "TRUE"
      // gives "1", anything else "0".
      if (IsDateType(t)) {
        row.cells[f] = FormatIsoDateTime(ParseStoredDate(*v));
      } else if (t == FieldType::Boolean) {
        row.cells[f] = *v == "TRUE" ? "1" : "0";
      } else {
        row.cells[f] = std::string(*v);
      }
    }
    return true;
  }

 private:
  TDataSet data_;
  int next_ = 0;
};

}  // namespace

std::vector<size_t> FixedWidthColumnStarts(const std::string& model) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<size_t> starts;
  // A column starts wherever a blank is followed by a non-blank, so position 0 never counts: the
  // model "ab  cd ef" gives {4, 7}.
  for (size_t p = 1; p < model.size(); ++p)
    if (blank(model[p - 1]) && !blank(model[p])) starts.push_back(p);
  return starts;
}

// With starts {4, 7}, "ab  cd ef" becomes "ab  \tcd \tef" and the short line "ab" becomes
// "ab\t\t", still three cells.
std::string FixedWidthToTsv(const std::string& line, const std::vector<size_t>& starts) {
  // A line that ends before a column (its last cells blank and trimmed) still
  // gets those cells, empty, so it has as many cells as the model.
  std::string out;
  out.reserve(line.size() + starts.size());
  size_t from = 0;
  for (size_t start : starts) {
    // Clamping to the line's length keeps append within the line when it ends before this column.
    const size_t to = std::min(start, line.size());
    out.append(line, from, to - from);
    // A TAB of the text would make a cell of its own.
    for (size_t i = out.size() - (to - from); i < out.size(); ++i)
      if (out[i] == '\t') out[i] = ' ';
    out += '\t';
    from = to;
  }
  const size_t tail = out.size();
  out.append(line, from, std::string::npos);
  for (size_t i = tail; i < out.size(); ++i)
    if (out[i] == '\t') out[i] = ' ';
  return out;
}

std::unique_ptr<IImportSource> OpenTsvSource(const std::string& fileName, const TTsvOptions& options) {
  return std::make_unique<TTsvSource>(fileName, options);
}

std::unique_ptr<IImportSource> OpenPacketSource(const std::string& fileName) {
  return std::make_unique<TPacketSource>(fileName);
}

}  // namespace dorvan
