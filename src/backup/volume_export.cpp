#include "backup/volume_export.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "backup/volume_reader.h"
#include "sql/quoting.h"
#include "util/text.h"

namespace dorvan {

namespace {

constexpr size_t kMaxRowErrors = 100;

struct TDbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct TStmtFinalize {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using TDb = std::unique_ptr<sqlite3, TDbClose>;
using TStmt = std::unique_ptr<sqlite3_stmt, TStmtFinalize>;

const char* AffinityOf(const std::string& type) {
  static const char* const kIntegers[] = {"int", "integer", "bigint", "smallint", "tinyint", "bit", "mediumint"};
  for (const char* t : kIntegers)
    if (type == t) return "INTEGER";
  if (type == "float" || type == "real" || type == "double") return "REAL";
  return "TEXT";
}

class TSqliteWriter : public IVolumeVisitor {
 public:
  TSqliteWriter(sqlite3* db, bool merge, const std::vector<std::string>& tables, TExportResult& result)
      : db_(db), merge_(merge), result_(result) {
    for (const auto& t : tables) tables_.push_back(ToLower(sql::UnbracketName(Trim(t))));
  }

  bool BeginSection(const TVolumeSection& section) override {
    insert_.reset();
    if (!tables_.empty() &&
        std::find(tables_.begin(), tables_.end(), ToLower(section.Table)) == tables_.end()) {
      return false;
    }
    target_ = section.Updates && !merge_ ? section.Table + "__updates" : section.Table;
    written_ = 0;
    columns_.clear();
    for (const auto& c : section.Columns) columns_.push_back(c.Name);
    try {
      Prepare(section);
    } catch (const std::exception& e) {
      sectionError_ = e.what();
      return true;  // its rows are counted as not written
    }
    sectionError_.clear();
    before_ = Count();
    return true;
  }

  void Row(const TVolumeSection& section, const std::string& line) override {
    if (!insert_) return Fail(section, line, sectionError_);
    size_t n = 0, start = 0;
    sqlite3_stmt* st = insert_.get();
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    for (;;) {
      const size_t tab = line.find('\t', start);
      const std::string_view cell =
          std::string_view(line).substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      if (n >= columns_.size()) return Fail(section, line, "more values than the header has columns");
      if (!cell.empty()) {
        if (cell.find('<') == std::string_view::npos) {
          sqlite3_bind_text(st, static_cast<int>(n + 1), cell.data(), static_cast<int>(cell.size()), SQLITE_TRANSIENT);
        } else {
          const std::string value = UnescapeVolumeValue(cell);
          sqlite3_bind_text(st, static_cast<int>(n + 1), value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT);
        }
      }
      ++n;
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (sqlite3_step(st) != SQLITE_DONE) return Fail(section, line, sqlite3_errmsg(db_));
    ++written_;
  }

  void EndSection(const TVolumeSection&) override {
    if (!insert_) return;
    insert_.reset();
    const std::int64_t added = Count() - before_;
    auto it = std::find_if(result_.Tables.begin(), result_.Tables.end(),
                           [&](const TExportTableCount& c) { return IEquals(c.Table, target_); });
    if (it == result_.Tables.end()) {
      result_.Tables.push_back({target_, 0, 0});
      it = result_.Tables.end() - 1;
    }
    it->NewRows += added;
    it->UpdatedRows += written_ - added;
  }

 private:
  void Fail(const TVolumeSection& section, const std::string& line, const std::string& why) {
    ++result_.RowsNotWritten;
    if (result_.RowErrors.size() < kMaxRowErrors) {
      result_.RowErrors.push_back(why + " -- table: " + section.Name + ", line: " + line.substr(0, 200));
    }
  }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error("error in: " + sql + "\r\n\r\n" + message);
    }
  }

  TStmt Statement(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
      throw std::runtime_error("error in: " + sql + "\r\n\r\n" + sqlite3_errmsg(db_));
    }
    return TStmt(st);
  }

  std::int64_t Count() {
    TStmt st = Statement("select count(*) from " + QuoteSqliteName(target_));
    return sqlite3_step(st.get()) == SQLITE_ROW ? sqlite3_column_int64(st.get(), 0) : 0;
  }

  // The existing columns of the target (name and whether it is the whole primary key).
  std::vector<std::pair<std::string, int>> TableInfo() {
    std::vector<std::pair<std::string, int>> info;
    TStmt st = Statement("pragma table_info(" + QuoteSqliteName(target_) + ")");
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
      info.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1)),
                        sqlite3_column_int(st.get(), 5));
    }
    return info;
  }

  void Prepare(const TVolumeSection& section) {
    if (section.Columns.empty() || section.HeaderLine.find(':') == std::string::npos) {
      throw std::runtime_error("the section has no header line");
    }
    std::string key;
    for (const auto& c : section.Columns)
      if (!section.KeyField.empty() && IEquals(c.Name, section.KeyField)) key = c.Name;
    const std::string table = QuoteSqliteName(target_);
    auto info = TableInfo();
    bool keyUnique = false;
    if (info.empty()) {
      std::string sql = "create table " + table + " (";
      for (size_t i = 0; i < section.Columns.size(); ++i) {
        if (i) sql += ", ";
        sql += QuoteSqliteName(section.Columns[i].Name) + " " + AffinityOf(section.Columns[i].Type);
      }
      if (!key.empty()) sql += ", primary key (" + QuoteSqliteName(key) + ")";
      Exec(sql + ")");
      keyUnique = !key.empty();
    } else {
      for (const auto& c : section.Columns) {
        const bool present = std::any_of(info.begin(), info.end(), [&](const auto& i) { return IEquals(i.first, c.Name); });
        if (!present) Exec("alter table " + table + " add column " + QuoteSqliteName(c.Name) + " " + AffinityOf(c.Type));
      }
      if (!key.empty()) {
        int pkColumns = 0;
        bool keyIsPk = false;
        for (const auto& [name, pk] : info) {
          if (pk > 0) ++pkColumns;
          if (pk > 0 && IEquals(name, key)) keyIsPk = true;
        }
        keyUnique = keyIsPk && pkColumns == 1;
        if (!keyUnique) {
          // A table made without the key (an earlier volume that named none):
          // the key must be unique before rows can replace rows.
          Exec("create unique index if not exists " + QuoteSqliteName(target_ + "_backup_key") + " on " + table +
               " (" + QuoteSqliteName(key) + ")");
          keyUnique = true;
        }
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
    if (keyUnique) {
      std::string set;
      for (const auto& c : section.Columns) {
        if (IEquals(c.Name, key)) continue;
        if (!set.empty()) set += ", ";
        set += QuoteSqliteName(c.Name) + " = excluded." + QuoteSqliteName(c.Name);
      }
      sql += " on conflict (" + QuoteSqliteName(key) + ") do " + (set.empty() ? "nothing" : "update set " + set);
    }
    insert_ = Statement(sql);
  }

  sqlite3* db_;
  bool merge_;
  TExportResult& result_;
  std::vector<std::string> tables_;
  std::string target_;
  std::vector<std::string> columns_;
  TStmt insert_;
  std::string sectionError_;
  std::int64_t before_ = 0;
  std::int64_t written_ = 0;
};

}  // namespace

std::string QuoteSqliteName(std::string_view name) { return "\"" + ReplaceAll(name, "\"", "\"\"") + "\""; }

TExportResult ExportVolumeToMdb(const std::string& volumeFile, const std::string& dbFile, bool merge,
                                const std::vector<std::string>& tables) {
  TExportResult result;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(volumeFile, ec)) {
    result.Problem = "File does not exist: " + volumeFile;
    return result;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(dbFile.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  TDb db(raw);
  if (rc != SQLITE_OK) {
    throw std::runtime_error("Export database could not be initialized: " + dbFile + ": " +
                             (raw ? sqlite3_errmsg(raw) : "out of memory"));
  }
  sqlite3_busy_timeout(db.get(), 5000);
  char* error = nullptr;
  if (sqlite3_exec(db.get(), "begin immediate", nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "";
    sqlite3_free(error);
    throw std::runtime_error("Export database could not be initialized: " + dbFile + ": " + message);
  }
  TSqliteWriter writer(db.get(), merge, tables, result);
  TVolumeSummary summary;
  try {
    summary = ReadVolume(volumeFile, &writer);
  } catch (...) {
    sqlite3_exec(db.get(), "rollback", nullptr, nullptr, nullptr);
    throw;
  }
  if (!summary.Complete()) {
    sqlite3_exec(db.get(), "rollback", nullptr, nullptr, nullptr);
    result.Problem = summary.Problem;
    result.Tables.clear();
    return result;
  }
  if (sqlite3_exec(db.get(), "commit", nullptr, nullptr, &error) != SQLITE_OK) {
    result.Problem = std::string("the rows could not be committed: ") + (error ? error : "");
    sqlite3_free(error);
    sqlite3_exec(db.get(), "rollback", nullptr, nullptr, nullptr);
    result.Tables.clear();
    return result;
  }
  result.Written = true;
  return result;
}

}  // namespace dorvan
