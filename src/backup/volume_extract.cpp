/*
 * Examines one volume by reading its head lines and its full summary, and gathers one table's rows
 * from many volumes into two dated text files: one for "[T]" sections and one for "[T..updates]"
 * sections. ExtractTableToDxt sorts the volumes into job order and reads each complete job volume
 * through a TDxtWriter visitor. It falls back to a single-table backup only when no job volume
 * started either file. The writer opens each file at its first matching section, which fixes that
 * file's columns; later sections' cells are moved into place by column name.
 */
#include "backup/volume_extract.h"

#include <fstream>
#include <memory>
#include <stdexcept>

#include "backup/backup_volumes.h"
#include "backup/volume_export.h"
#include "backup/volume_reader.h"
#include "sql/quoting.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {

namespace fs = std::filesystem;

// The file is read twice, once for the head lines and once in full. The error code is swallowed,
// so any failure to stat the path is reported as a missing file.
TVolumeExamination ExamineVolume(const fs::path& volume) {
  std::error_code ec;
  if (!fs::is_regular_file(volume, ec)) throw std::runtime_error("File does not exist: " + volume.string());
  TVolumeExamination e;
  e.HeadLines = VolumeHeadLines(volume.string());
  const TVolumeSummary s = ReadVolume(volume.string());
  e.NextSessionText = s.NextSessionText();
  e.Complete = s.Complete();
  e.Problem = s.Problem;
  return e;
}

namespace {

// One output file: started at the first section, rows placed into the first header's columns.
struct TDxtFile {
  fs::path path;
  std::string sectionName;
  std::unique_ptr<std::ofstream> out;
  std::vector<std::string> columns;
  std::int64_t rows = 0;
};

// Sections of any other table are refused in BeginSection, so ReadVolume skips their rows.
class TDxtWriter : public IVolumeVisitor {
 public:
  TDxtWriter(std::string table, TDxtFile& inserts, TDxtFile& updates, std::vector<std::string>& messages)
      : table_(std::move(table)), inserts_(inserts), updates_(updates), messages_(messages) {}

  bool BeginSection(const TVolumeSection& s) override {
    if (!IEquals(s.Table, table_)) return false;
    TDxtFile& f = s.Updates ? updates_ : inserts_;
    current_ = &f;
    if (!f.out) Start(f, s);
    // Where each of this header's columns goes in the file's header (-1: nowhere).
    map_.clear();
    // The copy is exact only when the header has the same number of columns and each column sits
    // at the same position. Example: file columns A,B,C and section header B,A give map_ {1,0}.
    // The row "x\ty" is then written as "y\tx\t", with an empty third cell.
    identity_ = s.Columns.size() == f.columns.size();
    for (size_t i = 0; i < s.Columns.size(); ++i) {
      int at = -1;
      for (size_t j = 0; j < f.columns.size(); ++j)
        if (IEquals(f.columns[j], s.Columns[i].Name)) at = static_cast<int>(j);
      if (at != static_cast<int>(i)) identity_ = false;
      // The message is added once per section, so the same missing column is reported again for
      // every volume that has it.
      if (at < 0) messages_.push_back("column " + s.Columns[i].Name + " of [" + s.Name + "] is not in the first header; its values are left out");
      map_.push_back(at);
    }
    return true;
  }
  void Row(const TVolumeSection&, const std::string& line) override {
    TDxtFile& f = *current_;
    ++f.rows;
    if (identity_) {
      *f.out << line << "\r\n";
      return;
    }
    std::vector<std::string> cells(f.columns.size());
    const auto values = Split(line, "\t");
    // Values beyond the mapped columns are dropped, and file columns the row lacks stay empty.
    for (size_t i = 0; i < values.size() && i < map_.size(); ++i)
      if (map_[i] >= 0) cells[static_cast<size_t>(map_[i])] = values[i];
    *f.out << Join(cells, "\t") << "\r\n";
  }
  void EndSection(const TVolumeSection&) override {}

 private:
  // For the updates file the section name is "T..updates". The header written is the first
  // section's own header line, unchanged.
  void Start(TDxtFile& f, const TVolumeSection& s) {
    f.out = std::make_unique<std::ofstream>(f.path, std::ios::binary | std::ios::trunc);
    if (!*f.out) throw std::runtime_error("cannot write " + f.path.string());
    for (const auto& c : s.Columns) f.columns.push_back(c.Name);
    *f.out << "\xEF\xBB\xBF[index]\r\n" << f.sectionName << "\r\n[" << f.sectionName << "]\r\n" << s.HeaderLine << "\r\n";
  }

  std::string table_;
  TDxtFile& inserts_;
  TDxtFile& updates_;
  std::vector<std::string>& messages_;
  TDxtFile* current_ = nullptr;
  std::vector<int> map_;
  bool identity_ = true;
};

}  // namespace

TDxtExtraction ExtractTableToDxt(std::vector<std::string> volumes, const std::string& tableName,
                                 const fs::path& folder, std::chrono::system_clock::time_point now) {
  TDxtExtraction x;
  // The name is trimmed and unbracketed here; the writer compares it with section tables ignoring
  // case.
  const std::string table = sql::UnbracketName(Trim(tableName));
  std::error_code ec;
  // A failure here is ignored and surfaces later, when Start cannot open the file.
  fs::create_directories(folder, ec);
  TDxtFile inserts, updates;
  inserts.path = folder / DatedFileName(table + "_NEWRECORDS_.dxt", now);
  inserts.sectionName = table;
  updates.path = folder / DatedFileName(table + "_UPDATES_.dxt", now);
  updates.sectionName = table + "..updates";
  // The order matters because the first section written fixes each file's columns.
  SortVolumesInJobOrder(volumes);
  TDxtWriter writer(table, inserts, updates, x.Messages);
  // The last single-table copies of a table the jobs write no row of: a
  // whole one wins over one limited by a condition.
  std::string wholeCopy, conditionCopy;
  for (const auto& v : volumes) {
    const std::string name = fs::path(v).filename().string();
    // Non-job volumes are used only as fallbacks. Each later match overwrites the earlier one, so
    // the last one in sorted order wins within each kind.
    if (VolumeJobNumber(name) < 0) {
      if (IFind(name, "_TABLE_") == std::string::npos) continue;
      const TVolumeSummary s = ReadVolume(v);
      if (s.Complete() && s.SingleTable && s.Sections.size() == 1 && IEquals(s.Sections[0].Table, table))
        (s.Sections[0].WholeCopy ? wholeCopy : conditionCopy) = v;
      continue;
    }
    // A full read checks completeness before the visiting read, so an incomplete volume
    // contributes no rows at all.
    const TVolumeSummary check = ReadVolume(v);
    if (!check.Complete()) {
      x.Messages.push_back(name + " left out: " + check.Problem);
      continue;
    }
    ReadVolume(v, &writer);
  }
  if (!inserts.out && !updates.out) {
    if (!wholeCopy.empty()) {
      ReadVolume(wholeCopy, &writer);
    } else if (!conditionCopy.empty()) {
      // Only the rows its condition selected: said, so nobody takes them for the whole table.
      x.Messages.push_back("the rows come from " + fs::path(conditionCopy).filename().string() +
                           ", a backup of the rows a condition selected");
      ReadVolume(conditionCopy, &writer);
    }
  }
  for (TDxtFile* f : {&inserts, &updates}) {
    if (f->out) f->out->close();
  }
  x.NewRows = inserts.rows;
  x.UpdatedRows = updates.rows;
  // Both files are removed whether or not they were created, and errors are ignored.
  if (x.NewRows == 0 && x.UpdatedRows == 0) {
    fs::remove(inserts.path, ec);
    fs::remove(updates.path, ec);
    x.Problem = "No rows found for table: " + table;
    return x;
  }
  if (inserts.out) x.NewRowsFile = inserts.path;
  if (updates.out) x.UpdatesFile = updates.path;
  return x;
}

}  // namespace dorvan
