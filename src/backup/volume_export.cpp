#include "backup/volume_export.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "backup/volume_reader.h"
#include "sql/quoting.h"
#include "sqlite_file/sqlite_file.h"
#include "util/text.h"

namespace dorvan {

namespace {

constexpr size_t kMaxRowErrors = 100;

// The declared type of an extracted column: the source's type name wherever
// SQLite's affinity rules give that name the source's class (integers and bit
// INTEGER, exact numbers NUMERIC, floats REAL, character types TEXT; dates,
// times, binary and uniqueidentifier NUMERIC, which keeps their texts as
// texts), so numbers compare, sort and sum as numbers. Other texts (xml,
// sysname, a name this list does not know) are ntext.
std::string ExtractedColumnType(const TVolumeColumn& column) {
  const std::string& type = column.Type;
  // Character and binary types keep their length: the copy describes its
  // columns as the source does.
  const long long longest = type == "nchar" || type == "nvarchar" ? 4000 : 8000;
  if (type == "char" || type == "varchar" || type == "nchar" || type == "nvarchar" || type == "binary" ||
      type == "varbinary") {
    return type + (column.Size > 0 && column.Size <= longest ? "(" + std::to_string(column.Size) + ")" : "(max)");
  }
  static const char* const kAsNamed[] = {
      "int",       "integer",       "bigint", "smallint", "tinyint",  "mediumint",      "bit",
      "decimal",   "numeric",       "money",  "smallmoney", "float",  "real",           "double",
      "date",      "datetime",      "datetime2", "smalldatetime", "time", "datetimeoffset",
      "char",      "varchar",       "nchar",  "nvarchar", "text",     "ntext",
      "binary",    "varbinary",     "image",  "uniqueidentifier"};
  for (const char* t : kAsNamed)
    if (type == t) return type;
  if (type == "sysname") return "nvarchar";
  // A row version (the embedded page would read "timestamp" as a date).
  if (type == "timestamp" || type == "rowversion") return "varbinary";
  return "ntext";
}

// What a volume holds for every binary value (the gateway writes no bytes).
constexpr std::string_view kVolumeBinaryPlaceholder = "(binary)";

// True when SQLite's numeric affinity keeps the text inexactly: a number that
// is no 64-bit integer and has more than 15 significant digits.
bool LosesDigitsAsNumber(std::string_view v) {
  size_t i = v.empty() || (v[0] != '-' && v[0] != '+') ? 0 : 1;
  std::string digits;
  size_t point = std::string::npos;
  for (; i < v.size(); ++i) {
    if (v[i] >= '0' && v[i] <= '9') {
      digits += v[i];
    } else if (v[i] == '.' && point == std::string::npos) {
      point = digits.size();
    } else {
      return false;  // no plain decimal (an exponent, a text): not read as one here
    }
  }
  if (point == std::string::npos) point = digits.size();
  size_t end = digits.size();
  while (end > point && digits[end - 1] == '0') --end;  // zeros after the point say nothing
  size_t first = 0;
  while (first < end && digits[first] == '0') ++first;
  if (end == point && point - first <= 18) return false;  // a whole number SQLite keeps as an integer
  return end - first > 15;
}

class TSqliteWriter : public IVolumeVisitor {
 public:
  TSqliteWriter(TSqliteWriteFile& db, bool merge, const std::vector<std::string>& tables, TExportResult& result)
      : db_(db), merge_(merge), result_(result) {
    for (const auto& t : tables) tables_.push_back(ToLower(sql::UnbracketName(Trim(t))));
  }

  bool BeginSection(const TVolumeSection& section) override {
    insert_ = TSqliteStatement();
    upsert_ = TSqliteStatement();
    if (!tables_.empty() &&
        std::find(tables_.begin(), tables_.end(), ToLower(section.Table)) == tables_.end()) {
      return false;
    }
    target_ = section.Updates && !merge_ ? section.Table + "__updates" : section.Table;
    written_ = 0;
    columns_.clear();
    exact_.clear();
    binary_.clear();
    for (const auto& c : section.Columns) {
      columns_.push_back(c.Name);
      exact_.push_back(c.Type == "decimal" || c.Type == "numeric" || c.Type == "money" || c.Type == "smallmoney");
      binary_.push_back(c.Type == "binary" || c.Type == "varbinary" || c.Type == "image" || c.Type == "timestamp" ||
                        c.Type == "rowversion");
    }
    try {
      Prepare(section);
    } catch (const std::exception& e) {
      sectionError_ = e.what();
      return true;  // its rows are counted as not written
    }
    sectionError_.clear();
    added_ = 0;
    unchanged_ = 0;
    replaced_ = false;
    return true;
  }

  void Row(const TVolumeSection& section, const std::string& line) override {
    if (!insert_) return Fail(section, line, sectionError_);
    ReplaceIfWholeCopy(section);
    if (!Bind(insert_, line, true)) return Fail(section, line, "more values than the header has columns");
    try {
      // A row whose key is there already replaces that row.
      if (!upsert_) {
        insert_.Step();
        ++added_;
      } else if (insert_.StepUnlessTaken()) {
        ++added_;
      } else {
        Bind(upsert_, line);
        upsert_.Step();
        // The update runs only where a value differs: none changed, the row was there already.
        if (db_.Changes() == 0) ++unchanged_;
      }
    } catch (const std::exception& e) {
      return Fail(section, line, e.what());
    }
    ++written_;
  }

 private:
  // The line's values into the statement's parameters (an empty value is
  // NULL); false when there are more of them than columns.
  bool Bind(TSqliteStatement& st, const std::string& line, bool countLosses = false) {
    size_t n = 0, start = 0;
    st.Reset();
    // Values are bound in place: the line and the unescaped values outlive the step.
    size_t unescaped = 0;
    if (unescapedCells_.size() < columns_.size()) unescapedCells_.resize(columns_.size());  // never moved while bound
    const bool escapes = line.find('<') != std::string::npos;
    for (;;) {
      const size_t tab = line.find('\t', start);
      const std::string_view cell =
          std::string_view(line).substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      if (n >= columns_.size()) return false;
      if (!cell.empty()) {
        if (countLosses && exact_[n] && LosesDigitsAsNumber(cell)) ++lostDigits_[target_ + "." + columns_[n]];
        if (countLosses && binary_[n] && cell == kVolumeBinaryPlaceholder) ++binaryValues_[target_ + "." + columns_[n]];
        if (!escapes || cell.find('<') == std::string_view::npos) {
          st.BindTextInPlace(static_cast<int>(n + 1), cell);
        } else {
          unescapedCells_[unescaped] = UnescapeVolumeValue(cell);
          st.BindTextInPlace(static_cast<int>(n + 1), unescapedCells_[unescaped++]);
        }
      }
      ++n;
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    return true;
  }

 public:
  // What the copy holds otherwise than the volume, said once per column.
  void TellLosses() {
    for (const auto& [column, n] : lostDigits_)
      result_.Notes.push_back(column + ": " + std::to_string(n) +
                              " values with more than 15 significant digits, kept to 15 (SQLite's numbers)");
    for (const auto& [column, n] : binaryValues_)
      result_.Notes.push_back(column + ": " + std::to_string(n) +
                              " binary values, which backup volumes do not carry: the copy holds \"(binary)\"");
  }

  void EndSection(const TVolumeSection& section) override {
    if (!insert_) return;
    ReplaceIfWholeCopy(section);
    insert_ = TSqliteStatement();
    upsert_ = TSqliteStatement();
    auto it = std::find_if(result_.Tables.begin(), result_.Tables.end(),
                           [&](const TExportTableCount& c) { return IEquals(c.Table, target_); });
    if (it == result_.Tables.end()) {
      result_.Tables.push_back({target_});
      it = result_.Tables.end() - 1;
    }
    it->NewRows += added_;
    it->UnchangedRows += unchanged_;
    it->UpdatedRows += written_ - added_ - unchanged_;
  }

 private:
  // A whole copy is the table as it was: what an earlier volume wrote of it
  // goes. (Known only once its comment was read, so at its first row or end.)
  void ReplaceIfWholeCopy(const TVolumeSection& section) {
    if (!section.WholeCopy || replaced_) return;
    replaced_ = true;
    db_.Exec("delete from " + QuoteSqliteName(target_));
  }

  void Fail(const TVolumeSection& section, const std::string& line, const std::string& why) {
    ++result_.RowsNotWritten;
    if (result_.RowErrors.size() < kMaxRowErrors) {
      result_.RowErrors.push_back(why + " -- table: " + section.Name + ", line: " + line.substr(0, 200));
    }
  }

  void Prepare(const TVolumeSection& section) {
    if (section.Columns.empty() || section.HeaderLine.find(':') == std::string::npos) {
      throw std::runtime_error("the section has no header line");
    }
    std::string key;
    for (const auto& c : section.Columns)
      if (!section.KeyField.empty() && IEquals(c.Name, section.KeyField)) key = c.Name;
    const std::string table = QuoteSqliteName(target_);
    auto info = db_.TableInfo(target_);
    // The columns a row is found by: the backup key field, else the table's
    // own primary key (a single-table backup names no key field, and its rows
    // may be in the table already).
    std::vector<std::string> keyColumns;
    if (info.empty()) {
      std::string sql = "create table " + table + " (";
      for (size_t i = 0; i < section.Columns.size(); ++i) {
        if (i) sql += ", ";
        sql += QuoteSqliteName(section.Columns[i].Name) + " " + ExtractedColumnType(section.Columns[i]);
      }
      if (!key.empty()) sql += ", primary key (" + QuoteSqliteName(key) + ")";
      db_.Exec(sql + ")");
      if (!key.empty()) keyColumns.push_back(key);
    } else {
      for (const auto& c : section.Columns) {
        const bool present = std::any_of(info.begin(), info.end(), [&](const auto& i) { return IEquals(i.first, c.Name); });
        if (!present) db_.Exec("alter table " + table + " add column " + QuoteSqliteName(c.Name) + " " + ExtractedColumnType(c));
      }
      std::vector<std::pair<int, std::string>> primaryKey;
      for (const auto& [name, pk] : info)
        if (pk > 0) primaryKey.emplace_back(pk, name);
      std::sort(primaryKey.begin(), primaryKey.end());
      if (!key.empty()) {
        const bool keyIsPk = primaryKey.size() == 1 && IEquals(primaryKey[0].second, key);
        if (!keyIsPk) {
          // A table made without the key (an earlier volume that named none):
          // the key must be unique before rows can replace rows.
          db_.Exec("create unique index if not exists " + QuoteSqliteName(target_ + "_backup_key") + " on " + table +
               " (" + QuoteSqliteName(key) + ")");
        }
        keyColumns.push_back(key);
      } else {
        const bool keyInSection = !primaryKey.empty() && std::all_of(primaryKey.begin(), primaryKey.end(), [&](const auto& k) {
          return std::any_of(section.Columns.begin(), section.Columns.end(),
                             [&](const TVolumeColumn& c) { return IEquals(c.Name, k.second); });
        });
        if (keyInSection)
          for (const auto& k : primaryKey) keyColumns.push_back(k.second);
      }
    }
    std::string sql = "insert into " + table + " (";
    std::string values;
    for (size_t i = 0; i < section.Columns.size(); ++i) {
      if (i) {
        sql += ", ";
        values += ", ";
      }
      sql += QuoteSqliteName(section.Columns[i].Name);
      values += "?";
    }
    sql += ") values (" + values + ")";
    insert_ = db_.Prepare(sql);
    if (!keyColumns.empty()) {
      auto isKey = [&](const std::string& name) {
        return std::any_of(keyColumns.begin(), keyColumns.end(), [&](const std::string& k) { return IEquals(k, name); });
      };
      std::string target, set, differs;
      for (const auto& k : keyColumns) target += (target.empty() ? "" : ", ") + QuoteSqliteName(k);
      for (const auto& c : section.Columns) {
        if (isKey(c.Name)) continue;
        const std::string name = QuoteSqliteName(c.Name);
        set += (set.empty() ? "" : ", ") + name + " = excluded." + name;
        differs += (differs.empty() ? "" : " or ") + name + " is not excluded." + name;
      }
      // A row equal to the one there changes nothing, so it is told apart from an update.
      sql += " on conflict (" + target + ") do " + (set.empty() ? "nothing" : "update set " + set + " where " + differs);
      upsert_ = db_.Prepare(sql);
    }
  }

  TSqliteWriteFile& db_;
  bool merge_;
  TExportResult& result_;
  std::vector<std::string> tables_;
  std::string target_;
  std::vector<std::string> columns_;
  std::vector<bool> exact_;  // per column: an exact number of the source
  std::map<std::string, std::int64_t> lostDigits_;  // "T.c": values SQLite keeps to 15 digits
  std::vector<bool> binary_;  // per column: a binary type, whose values volumes do not carry
  std::map<std::string, std::int64_t> binaryValues_;  // "T.c": binary values the volume left out
  std::vector<std::string> unescapedCells_;  // the values of the current row that had escapes
  TSqliteStatement insert_;  // a plain insert
  TSqliteStatement upsert_;  // the same replacing the row of its key; empty without a unique key
  std::string sectionError_;
  std::int64_t added_ = 0;
  std::int64_t unchanged_ = 0;
  std::int64_t written_ = 0;
  bool replaced_ = false;
};

// Writes the volume into the open file; false when nothing may be kept.
bool WriteVolume(const std::string& volumeFile, TSqliteWriteFile& db, bool merge,
                 const std::vector<std::string>& tables, TExportResult& result) {
  TSqliteWriter writer(db, merge, tables, result);
  const TVolumeSummary summary = ReadVolume(volumeFile, &writer);  // an exception rolls back
  writer.TellLosses();
  if (!summary.Complete()) {
    db.Rollback();
    result.Problem = summary.Problem;
    result.Tables.clear();
    return false;
  }
  if (!db.Commit(result.Problem)) {
    result.Tables.clear();
    return false;
  }
  return true;
}

// A name beside the target that no other writer picks.
std::string PartNameFor(const std::string& dbFile) {
  static std::atomic<unsigned> counter{0};
  return dbFile + ".part" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// The part file, synced, takes the target's name, never over a file that
// appeared there meanwhile; false (and `problem`) when it cannot.
bool PlacePartFile(const std::string& part, const std::string& dbFile, std::string& problem) {
  const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  const int syncError = errno;
  if (fd >= 0) ::close(fd);
  if (!synced) {
    problem = "the rows could not be committed: " + part + ": " + std::strerror(syncError);
    return false;
  }
  int rc = ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, dbFile.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace rename: a hard link never replaces either.
    rc = ::link(part.c_str(), dbFile.c_str());
  }
  if (rc != 0) {
    problem = errno == EEXIST ? "the file was created by another program while the rows were written: " + dbFile
                              : "the rows could not be committed: " + dbFile + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Removes the part file unless it was placed.
struct TPartFileGuard {
  std::string path;
  ~TPartFileGuard() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

}  // namespace

TExportResult ExportVolumeToMdb(const std::string& volumeFile, const std::string& dbFile, bool merge,
                                const std::vector<std::string>& tables) {
  TExportResult result;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(volumeFile, ec)) {
    result.Problem = "File does not exist: " + volumeFile;
    return result;
  }
  const auto status = std::filesystem::symlink_status(dbFile, ec);
  if (status.type() != std::filesystem::file_type::not_found) {
    // Rows go into the file others may be reading: journaled and synced.
    TSqliteWriteFile db(dbFile);
    result.Written = WriteVolume(volumeFile, db, merge, tables, result);
    return result;
  }
  // A new file is written under another name and takes its own only when
  // whole, so one cut short (a crash, a full disk) never looks like a copy.
  TPartFileGuard part{PartNameFor(dbFile)};
  {
    std::unique_ptr<TSqliteWriteFile> db;
    try {
      db = std::make_unique<TSqliteWriteFile>(part.path, TSqliteFileUse::PrivateNew);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(ReplaceAll(e.what(), part.path, dbFile));  // the name the caller knows
    }
    if (!WriteVolume(volumeFile, *db, merge, tables, result)) return result;
    db->Close();
  }
  if (!PlacePartFile(part.path, dbFile, result.Problem)) {
    result.Tables.clear();
    return result;
  }
  std::filesystem::remove(part.path, ec);  // the hard link's other name
  result.Written = true;
  return result;
}

std::string ExtractionCounts(const TExportResult& result) {
  std::string out;
  for (const auto& t : result.Tables) {
    std::string counts;
    for (const auto& [n, what] : {std::pair{t.NewRows, " new"}, std::pair{t.UpdatedRows, " changed"},
                                  std::pair{t.UnchangedRows, " already there"}}) {
      if (n == 0) continue;
      counts += (counts.empty() ? "" : ", ") + std::to_string(n) + what;
    }
    out += (out.empty() ? "" : "; ") + t.Table + " " + (counts.empty() ? "no rows" : counts);
  }
  return out;
}

std::string RowsNotWrittenText(const TExportResult& result, const std::string& logFile) {
  constexpr size_t kShown = 3;
  std::string out = std::to_string(result.RowsNotWritten) + " rows not written: ";
  for (size_t i = 0; i < result.RowErrors.size() && i < kShown; ++i) out += (i ? "; " : "") + result.RowErrors[i];
  return out + " (all in " + logFile + ")";
}

}  // namespace dorvan
