// Backup volumes as import sources: the table list, one table's section as
// rows, and the split into one file per table.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "import/import_names.h"
#include "import/import_source.h"
#include "import/source_lines.h"
#include "util/text.h"

namespace dorvan {

namespace {

// A section header line "[name]"; the name, or nullopt.
std::optional<std::string> SectionName(const std::string& line) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return line.substr(1, line.size() - 2);
}

// Sections of a volume that are no table.
bool IsVolumeMetaSection(const std::string& name) {
  static const std::set<std::string> meta = {"export start date/time", "job id", "list of tables",
                                              "table details", "table.field: from .. to", "next_session_info",
                                              "index"};
  return meta.count(name) > 0;
}

// The key of a section's first comment "key: from..to".
std::string KeyOfComment(const std::string& line) {
  if (!line.starts_with("//")) return {};
  size_t colon = line.find(':');
  if (colon == std::string::npos || line.find("..", colon) == std::string::npos) return {};
  return Trim(line.substr(2, colon - 2));
}

class TVolumeSource : public IImportSource {
 public:
  TVolumeSource(const std::string& fileName, const std::string& section, bool emptyAsText)
      : lines_(fileName), emptyAsText_(emptyAsText) {
    const TSourceTableName target = DestinationFromVolumeSection(section);
    // For an updates section, the key is in the first comment of its table's
    // section, after that section's header line.
    int keyLines = 0;  // lines of the table's section still to look at
    for (;;) {
      const std::string* line = lines_.Next();
      if (!line) throw EImportError("Section not found in the volume: " + section);
      auto name = SectionName(*line);
      if (!name) {
        if (keyLines == 1 && key_.empty()) key_ = KeyOfComment(*line);
        if (keyLines > 0) --keyLines;
        continue;
      }
      if (*name == section) break;
      // Tables come before the volume's tail, whose next-session text names them again.
      if (*name == "next_session_info") throw EImportError("Section not found in the volume: " + section);
      keyLines = target.updates && *name == target.destination && key_.empty() ? 2 : 0;
    }
    const std::string* header = lines_.Next();
    // An empty section: no columns, no rows.
    if (!header || header->empty() || SectionName(*header)) return;
    for (const auto& cell : Split(*header, "\t")) fields_.push_back(ParseFieldDefinition(Trim(cell)));
    // Comments directly after the header.
    for (;;) {
      pending_ = lines_.Next();
      if (!pending_ || !pending_->starts_with("//")) break;
    }
  }

  const std::vector<TFieldDef>& Fields() const override { return fields_; }

  bool Next(TSourceRow& row) override {
    for (;;) {
      const std::string* line = pending_;
      pending_ = nullptr;
      if (!line) {
        if (ended_ || fields_.empty()) return false;
        line = lines_.Next();
      }
      // A head counts only after a blank line: a row may read "[x]".
      if (!line || (afterBlank_ && SectionName(*line))) {
        ended_ = true;
        return false;
      }
      afterBlank_ = line->empty();
      if (line->empty()) {
        // The blank line that ends a section, or an empty row of a
        // one-column table when another row follows.
        if (fields_.size() != 1) continue;
        blankLine_ = lines_.LineNumber();
        const std::string* after = lines_.Next();
        if (!after || after->empty() || SectionName(*after)) {
          if (after && after->empty()) {
            // Two blank lines: the first was a row.
            Emit(row, std::string(), blankLine_);
            pending_ = after;
            return true;
          }
          ended_ = true;
          return false;
        }
        Emit(row, std::string(), blankLine_);
        pending_ = after;
        return true;
      }
      Emit(row, *line, lines_.LineNumber());
      return true;
    }
  }

  const std::string& Key() const { return key_; }

 private:
  void Emit(TSourceRow& row, const std::string& line, long long number) {
    row.line = number;
    std::vector<std::string> cells = Split(line, "\t");
    if (cells.size() != fields_.size())
      throw EImportError("line " + std::to_string(number) + ": " + std::to_string(cells.size()) +
                         " cells, the header has " + std::to_string(fields_.size()));
    row.cells.assign(cells.size(), std::nullopt);
    for (size_t i = 0; i < cells.size(); ++i) ReadFileCell(cells[i], emptyAsText_, row.cells[i]);
  }

  TSourceLines lines_;
  std::vector<TFieldDef> fields_;
  const std::string* pending_ = nullptr;
  std::string key_;
  long long blankLine_ = 0;
  bool ended_ = false;
  bool afterBlank_ = false;
  bool emptyAsText_;
};

}  // namespace

std::vector<TSourceTable> ListVolumeTables(const std::string& fileName) {
  TSourceLines lines(fileName);
  std::vector<TSourceTable> index, listed, sections;
  std::map<std::string, long long> rows;  // rows of the first section of each name
  std::string current;
  bool counting = false, headerSeen = false, tail = false;
  long long blanks = 0;
  bool afterBlank = true;  // a head stands first or after a blank line
  while (const std::string* line = lines.Next()) {
    const bool head = afterBlank;
    afterBlank = line->empty();
    if (auto name = head ? SectionName(*line) : std::nullopt) {
      if (counting) rows[current] += 0;
      current = *name;
      if (current == "next_session_info") tail = true;
      if (current == "index") tail = false;
      counting = !tail && !IsVolumeMetaSection(current) && rows.count(current) == 0;
      if (counting) {
        sections.push_back({current, 0});
        rows[current] = 0;
      }
      headerSeen = false;
      blanks = 0;
      continue;
    }
    if (current == "index" && !tail) {
      std::string l = Trim(*line);
      if (l.empty()) continue;
      size_t bar = l.find('|');
      TSourceTable t{l.substr(0, bar), 0};
      if (bar != std::string::npos) TryParseInt64(Trim(l.substr(bar + 1)), t.rows);
      index.push_back(t);
    } else if (current == "list of tables") {
      std::string l = Trim(*line);
      if (!l.empty()) listed.push_back({l.substr(0, l.find('|')), 0});
    } else if (counting) {
      if (!headerSeen) {
        headerSeen = true;
      } else if (line->starts_with("//") && rows[current] == 0 && blanks == 0) {
      } else if (line->empty()) {
        ++blanks;
      } else {
        rows[current] += 1 + blanks;  // blank lines between rows are rows
        blanks = 0;
      }
    }
  }
  if (!index.empty()) return index;
  if (!listed.empty()) {
    for (auto& t : listed) t.rows = rows.count(t.name) ? rows[t.name] : 0;
    return listed;
  }
  const std::string base = std::filesystem::path(fileName).filename().string();
  if (base.find("_TABLE_") != std::string::npos && !sections.empty()) {
    return {{sections.front().name, rows[sections.front().name]}};
  }
  return {};
}

std::unique_ptr<IImportSource> OpenVolumeSource(const std::string& fileName, const std::string& section,
                                                bool emptyCellsAsEmptyText) {
  return std::make_unique<TVolumeSource>(fileName, section, emptyCellsAsEmptyText);
}

std::string VolumeSectionKey(const IImportSource& source) {
  auto* v = dynamic_cast<const TVolumeSource*>(&source);
  return v ? v->Key() : std::string();
}

std::vector<std::string> SplitBackupFile(const std::string& fileName,
                                         const std::function<void(const std::string&)>& progress) {
  // The table names first, then one pass that writes every table's section.
  std::vector<std::string> names;
  {
    TSourceLines lines(fileName);
    bool inList = false;
    while (const std::string* line = lines.Next()) {
      if (auto name = SectionName(*line)) {
        if (inList) break;
        inList = *name == "list of tables";
        continue;
      }
      std::string l = Trim(*line);
      if (inList && !l.empty()) names.push_back(l.substr(0, l.find('|')));
    }
  }
  const std::filesystem::path path(fileName);
  const std::string volume = path.filename().string();
  std::map<std::string, size_t> wanted;
  for (size_t i = 0; i < names.size(); ++i) wanted.emplace(names[i], i);
  std::vector<std::string> written(names.size());
  TSourceLines lines(fileName);
  std::ofstream out;
  std::set<std::string> done;
  size_t count = 0;
  // Within a table's part: the header written, comment lines after it left
  // out (the import would read them as rows), blank lines held back until a
  // row follows (the blank line before the next head ends the part).
  bool headerDone = false, inRows = false, afterBlank = true;
  size_t blanks = 0;
  while (const std::string* line = lines.Next()) {
    // A head counts only after a blank line (or at the start): a row may read "[x]".
    if (auto name = afterBlank || !out.is_open() ? SectionName(*line) : std::nullopt) {
      if (out.is_open()) out.close();
      if (*name == "next_session_info") break;
      afterBlank = false;
      auto it = wanted.find(*name);
      if (it == wanted.end() || done.count(*name)) continue;
      done.insert(*name);
      ++count;
      if (progress)
        progress("processing table " + std::to_string(count) + " of " + std::to_string(names.size()) + ": " + *name);
      const std::filesystem::path file = path.parent_path() / ("table_from_" + volume + "_" + PlainFileName(*name) + ".tsv");
      out.open(file, std::ios::binary | std::ios::trunc);
      if (!out) throw EImportError("Cannot write " + file.string());
      out << "\xEF\xBB\xBF";
      written[it->second] = file.string();
      headerDone = inRows = false;
      blanks = 0;
      continue;
    }
    afterBlank = line->empty();
    if (!out.is_open()) continue;
    if (!headerDone) {
      out << *line << "\r\n";
      headerDone = true;
      continue;
    }
    if (!inRows && line->starts_with("//")) continue;
    inRows = true;
    if (line->empty()) {
      ++blanks;
      continue;
    }
    for (; blanks > 0; --blanks) out << "\r\n";
    out << *line << "\r\n";
  }
  std::vector<std::string> result;
  for (size_t i = 0; i < written.size(); ++i) {
    if (!written[i].empty()) result.push_back(written[i]);
    // Listed without rows of its own (a table the job copies whole): said, not left out silently.
    else if (progress) progress("no section in the volume, no file: " + names[i]);
  }
  return result;
}

}  // namespace dorvan
