// A scripted connection for page tests: answers exact SQL texts with result
// sets or errors and records every text it was given. Where the SQL is SQL
// Server's own (catalog views, system procedures) this stands in for the
// server.
//
//   FakeDatabase db;
//   db.Answer("select name from sys.databases",
//             {Rs({Col("name", "nvarchar", 128)}, {{"master"}, {"shop"}})});
//   db.Fail("drop table [x]", "Cannot drop the table 'x'");
//   PageRequest request = ...; request.openConnection = db.Opener();
//   ... db.log holds the texts in the order they ran.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway_page/db/connection.h"
#include "gateway_page/request/page_request.h"

namespace dorvan::test {

using gateway::ColumnInfo;

// A column with the kind derived from the type name.
inline ColumnInfo Col(std::string name, std::string typeName, long long size = 0) {
  ColumnInfo c;
  c.name = std::move(name);
  c.typeName = std::move(typeName);
  c.kind = gateway::ColumnKindFromTypeName(c.typeName);
  c.size = size;
  return c;
}

using FakeRow = std::vector<std::optional<std::string>>;

struct FakeResultSet {
  std::vector<ColumnInfo> columns;  // empty: a result without columns (UPDATE)
  std::vector<FakeRow> rows;
  // When set, reading past this many rows raises DbError with the text.
  std::optional<size_t> failAfterRows;
  std::string failMessage;
};

// A result set with columns and rows.
inline FakeResultSet Rs(std::vector<ColumnInfo> columns, std::vector<FakeRow> rows = {}) {
  FakeResultSet s;
  s.columns = std::move(columns);
  s.rows = std::move(rows);
  return s;
}

struct FakeAnswer {
  std::vector<FakeResultSet> sets;  // empty: the command returns nothing
  std::string error;                // non-empty: the command fails when issued
};

class FakeDatabase {
 public:
  std::string version = "Microsoft SQL Server 2019 (fake)";
  std::string database = "shop";
  std::string openError;  // non-empty: opening fails with this text
  std::vector<std::string> log;
  std::string lastConnectionString;
  // Texts without a scripted answer: fail like a server would (default) or
  // succeed with no results.
  bool unknownSucceeds = false;

  void Answer(const std::string& sql, std::vector<FakeResultSet> sets) { answers_[sql] = {std::move(sets), {}}; }
  void Fail(const std::string& sql, const std::string& message) { answers_[sql] = {{}, message}; }

  FakeAnswer Lookup(const std::string& sql) {
    std::lock_guard<std::mutex> lock(mutex_);
    log.push_back(sql);
    auto it = answers_.find(sql);
    if (it != answers_.end()) return it->second;
    if (unknownSucceeds) return {};
    return {{}, "Invalid object name (no scripted answer for: " + sql + ")"};
  }

  gateway::ConnectionOpener Opener();

 private:
  std::map<std::string, FakeAnswer> answers_;
  std::mutex mutex_;
};

class FakeReader : public gateway::ResultReader {
 public:
  explicit FakeReader(std::vector<FakeResultSet> sets) : sets_(std::move(sets)) {
    if (sets_.empty()) sets_.push_back({});
  }
  const std::vector<ColumnInfo>& Columns() const override { return sets_[set_].columns; }
  bool Read() override {
    if (closed_) return false;
    const auto& s = sets_[set_];
    if (s.failAfterRows && static_cast<size_t>(row_ + 1) == *s.failAfterRows) throw gateway::DbError(s.failMessage);
    if (static_cast<size_t>(row_ + 1) >= s.rows.size()) return false;
    ++row_;
    return true;
  }
  bool IsNull(size_t c) const override { return !sets_[set_].rows[row_][c].has_value(); }
  std::string_view Value(size_t c) const override {
    const auto& v = sets_[set_].rows[row_][c];
    return v ? std::string_view(*v) : std::string_view();
  }
  bool NextResult() override {
    if (closed_ || set_ + 1 >= sets_.size()) return false;
    ++set_;
    row_ = -1;
    return true;
  }
  void Close() override { closed_ = true; }

 private:
  std::vector<FakeResultSet> sets_;
  size_t set_ = 0;
  long long row_ = -1;
  bool closed_ = false;
};

class FakeConnection : public gateway::Connection {
 public:
  explicit FakeConnection(FakeDatabase& db) : db_(db) {}
  std::string ServerVersion() override { return db_.version; }
  std::string Database() override { return db_.database; }
  std::unique_ptr<gateway::ResultReader> Execute(std::string_view sql, int) override {
    FakeAnswer a = db_.Lookup(std::string(sql));
    if (!a.error.empty()) throw gateway::DbError(a.error);
    return std::make_unique<FakeReader>(std::move(a.sets));
  }
  void ExecuteNonQuery(std::string_view sql, int) override {
    FakeAnswer a = db_.Lookup(std::string(sql));
    if (!a.error.empty()) throw gateway::DbError(a.error);
  }

 private:
  FakeDatabase& db_;
};

inline gateway::ConnectionOpener FakeDatabase::Opener() {
  return [this](const std::string& cs) -> std::unique_ptr<gateway::Connection> {
    lastConnectionString = cs;
    if (!openError.empty()) throw gateway::DbError(openError);
    return std::make_unique<FakeConnection>(*this);
  };
}

}  // namespace dorvan::test
