// The form an import sends most: "insert into <table> (<columns>) values
// (<row>), (<row>), ..." whose values are all literals (strings, numbers,
// NULL). SQLite compiles such a statement afresh each time, which costs far
// more than the rows it inserts; read here, its rows go one by one through a
// single-row insert prepared once per shape, as SQLite's own import does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan::gateway {

struct LiteralValue {
  enum class Kind : std::uint8_t {
    kNull,
    kInteger,  // a whole number that fits 64 bits, with its sign: `integer`
    kReal,     // any other number: `text` with its sign, for SQLite to convert as it reads a literal
    kText,     // a string: `text` is its value (quotes gone, doubled quotes single)
  };
  Kind kind = Kind::kNull;
  std::int64_t integer = 0;
  std::string_view text;
};

struct InsertRows {
  std::string_view head;  // "insert into [T] ([a], [b])" as written
  size_t columns = 0;
  std::vector<LiteralValue> values;  // the rows one after the other, `columns` values each
  size_t end = 0;                    // where the statement ends: past its ";", or the end of the text
  // Values whose text differs from what was written (doubled quotes, a sign
  // apart from its number); the text views of `values` point here (a deque:
  // its strings stay where they are) or into the statement.
  std::deque<std::string> unquoted;

  size_t Rows() const { return columns ? values.size() / columns : 0; }
};

// Reads the statement at the start of sql (after blanks and comments) when
// it has the form above (N'...' strings read as '...'), with at least one row and as many values in each
// row as columns named; false for any other statement, which then goes to
// SQLite as it is.
bool ReadInsertRows(std::string_view sql, InsertRows& out);

// Blanks, comments and ";" alone.
bool IsOnlyTrivia(std::string_view sql);

// The single-row insert of a row's shape: head + " values (" + one slot per
// value: "?" for an integer or a string, "cast(? as real)" for another
// number (bound as its text, so SQLite converts it as it converts a
// literal), "null" for NULL.
std::string SingleRowInsert(const InsertRows& rows, size_t row);
// The shape of a row: one letter per value (n, i, r, t).
void RowShape(const InsertRows& rows, size_t row, std::string& out);

}  // namespace dorvan::gateway
