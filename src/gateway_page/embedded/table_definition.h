// Edits of an embedded database table's CREATE TABLE text, for the structure
// commands that the database can only carry out by rebuilding the table
// (a changed default, column type or primary key, an added foreign key).
// The text is taken apart into column definitions and table constraints by
// its tokens (cut by the shared lexer, sql/lexer.h), so comments, literals,
// quoted names and every constraint not touched stay exactly as written.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvan::gateway::sqlite_rebuild {

// The definition is not understood, or an edit cannot be made; what() is the
// message for the answer.
struct RebuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An edit names a column the table does not have.
struct ColumnNotFoundError : RebuildError {
  explicit ColumnNotFoundError(std::string name)
      : RebuildError("column not found: " + name), column(std::move(name)) {}
  std::string column;
};

// One parsed CREATE TABLE statement.
class TableDefinition {
 public:
  // Raises RebuildError when the text is not a CREATE TABLE with a column list.
  static TableDefinition Parse(std::string_view createSql);

  std::vector<std::string> ColumnNames() const;
  bool HasColumn(std::string_view name) const;  // names compare without regard to case
  // Declared type text of a column ("" when it has none).
  std::string DeclaredType(std::string_view column) const;
  // The column's default expression as the text holds it, one pair of
  // parentheses around the whole taken off; nullopt without one.
  std::optional<std::string> DefaultOf(std::string_view column) const;
  // The table has no row id (WITHOUT ROWID after its column list).
  bool WithoutRowId() const;
  // The column is the table's row id (declared INTEGER, primary key alone, in
  // a table with a row id).
  bool IsRowIdAlias(std::string_view column) const;
  // Key columns in key order (column constraint or table constraint).
  std::vector<std::string> PrimaryKey() const;

  // Replaces the column's default; an empty text only drops it. An expression
  // that is not a literal, a number or a parenthesised expression is put in
  // parentheses. Raises RebuildError for an unknown column or an expression
  // that is not one well-formed expression.
  void SetDefault(std::string_view column, std::string_view expression);
  // Replaces the type; a trailing "null"/"not null" sets the nullability,
  // otherwise it stays. Raises RebuildError for an unknown column, "identity",
  // or a type text that is not a plain type.
  void ChangeType(std::string_view column, std::string_view typeDetails);
  // Drops every primary key, then (for a non-empty list) adds one over the
  // columns and makes them NOT NULL.
  void SetPrimaryKey(const std::vector<std::string>& columns);
  // Adds FOREIGN KEY (column) REFERENCES table(refColumn).
  void AddForeignKey(std::string_view column, std::string_view refTable,
                     std::string_view refColumn);

  // Adds a table constraint as SQLite reads it ("CONSTRAINT [PK_T] PRIMARY
  // KEY (a, b)", a FOREIGN KEY, a CHECK). Raises RebuildError for a text that
  // is not closed.
  void AddConstraint(std::string_view text);
  // Drops the table constraint of that name (names compare without regard to
  // case); false when the table has none.
  bool DropConstraint(std::string_view name);
  // The CREATE TABLE statement of the edited definition under another name.
  std::string CreateSql(std::string_view tableName) const;

 private:
  struct Item;
  TableDefinition() = default;
  Item* FindColumn(std::string_view name);
  const Item* FindColumn(std::string_view name) const;

  std::vector<Item> items_;
  std::string suffix_;  // after the closing parenthesis: WITHOUT ROWID, STRICT
 public:
  ~TableDefinition();
  TableDefinition(const TableDefinition&);
  TableDefinition(TableDefinition&&) noexcept;
  TableDefinition& operator=(const TableDefinition&);
  TableDefinition& operator=(TableDefinition&&) noexcept;
};

}  // namespace dorvan::gateway::sqlite_rebuild
