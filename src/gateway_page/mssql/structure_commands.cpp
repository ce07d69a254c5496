#include "gateway_page/mssql/structure_commands.h"

#include "gateway_page/request/gateway_page.h"
#include "gateway_page/mssql/schema_modes.h"
#include "gateway_page/mssql/schema_sql.h"
#include "gateway_page/mssql/script_table.h"
#include "gateway_page/text/name_quoting.h"
#include "gateway_page/text/schema_text.h"
#include "gateway_page/text/structure_params.h"
#include "sql/lexer.h"
#include "util/text.h"

namespace dorvan::gateway {

using Params = StructureParams;

namespace {

std::string AddDefaultSql(std::string_view table, std::string_view column,
                          std::string_view text) {
  return FillSql(mssql::kAddDefault, {EscapeBracket(table),
                                      SafeName(DefaultConstraintName(table, column)),
                                      std::string(text), SafeName(column)});
}

// The type details of change_column_type are a type and its nullability; a
// statement separator or a comment would make them more than that.
bool IsPlainTypeText(std::string_view t) {
  return !t.empty() && !Contains(t, ";") && !Contains(t, "--") && !Contains(t, "/*") &&
         !Contains(t, "'");
}

// A default's text as the server keeps it: one expression in parentheses,
// "((0))", "(getdate())", "(N'x')". Only such a text goes back into a
// statement; it cannot end the statement or start another. A default bound
// from a CREATE DEFAULT object keeps that statement's text instead.
bool IsParenthesisedExpression(std::string_view text) {
  std::vector<sql::Token> tokens = sql::Tokenize(text);
  size_t first = sql::SkipTrivia(tokens, 0);
  size_t last = sql::SkipTriviaBack(tokens, tokens.size());
  if (first >= tokens.size() || sql::TokenText(text, tokens[first]) != "(" ||
      sql::TokenText(text, tokens[last]) != ")")
    return false;
  int depth = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const sql::Token& t = tokens[i];
    std::string_view s = sql::TokenText(text, t);
    if (t.kind == sql::TokenKind::kLineComment || t.kind == sql::TokenKind::kBlockComment ||
        t.kind == sql::TokenKind::kGo || !sql::IsTerminated(text, t) ||
        (t.kind == sql::TokenKind::kOperator && s == ";"))
      return false;
    if (t.kind != sql::TokenKind::kOperator || i < first || i > last) continue;
    if (s == "(") ++depth;
    if (s == ")" && --depth == 0 && i != last) return false;  // the first group closes early
  }
  return depth == 0;
}

// A number the catalog gives (a length, a precision); anything else ends the
// request, for it would go into a statement.
std::string CatalogNumber(GatewayPage& page, const std::string& value) {
  int n = 0;
  if (!TryParseInt(Trim(value), n)) page.EndWithOnly("error: the catalog gave no number: " + value);
  return std::to_string(n);
}

}  // namespace

namespace {

// Runs the statements of one change in a transaction: when one fails, the
// ones before it are rolled back and the answer is its error. Inside a
// transaction the script opened, a failure rolls that back too.
template <class Body>
void InOneTransaction(GatewayPage& page, Body&& body) {
  page.ExecuteOrEnd(mssql::kBeginTransaction);
  try {
    body();
  } catch (...) {
    try {
      page.SqlConn().ExecuteNonQuery(mssql::kRollbackOpenTransaction, kDefaultTimeout);
    } catch (const std::exception&) {
      // The answer reports the statement that failed.
    }
    throw;
  }
  page.ExecuteOrEnd(mssql::kCommitTransaction);
}

}  // namespace

void SetDefaultCommand(GatewayPage& page, const Params& p) {
  RequireParams(page, p, 3, 2, "set_default table|column|default_text");
  const std::string &table = p[0], &column = p[1], &text = p[2];
  RowSet set = QueryRowSet(page, FillSql(mssql::kDefaultLookup, {EscapeLiteral(table), EscapeLiteral(column)}));
  if (set.empty()) ColumnNotFound(page, table, column);
  std::string current = set.Str(0, "default_name");
  // The old default is dropped only together with the new one's creation.
  InOneTransaction(page, [&] {
    if (!current.empty())
      page.ExecuteOrEnd(FillSql(mssql::kDropDefault, {EscapeBracket(table), QuoteNamePart(current)}));
    if (!text.empty()) page.ExecuteOrEnd(AddDefaultSql(table, column, text));
  });
}

namespace {

// rename_column and change_column_type: drop the default, run the change,
// and re-create the default under the generated name. When the change fails
// the default comes back on the column as it was, and the answer is the
// change's error.
void ChangeKeepingDefault(GatewayPage& page, const std::string& table, const std::string& column,
                          const std::string& changeSql, const std::string& newColumn) {
  RowSet set = QueryRowSet(page, FillSql(mssql::kDefaultLookupWithText,
                                   {EscapeLiteral(table), EscapeLiteral(column)}));
  if (set.empty()) ColumnNotFound(page, table, column);
  std::string defaultName = set.Str(0, "default_name");
  std::string defaultText = set.Str(0, "def_text");
  // "no_def" stands for a column without a default; a default whose text the
  // server withholds, or one that is not an expression of its own, could not
  // be re-created, so it is left in place.
  bool hasDefault = defaultText != "no_def" && !defaultName.empty() && IsParenthesisedExpression(defaultText);
  if (hasDefault)
    page.ExecuteOrEnd(FillSql(mssql::kDropDefault, {EscapeBracket(table), QuoteNamePart(defaultName)}));
  try {
    page.SqlConn().ExecuteNonQuery(changeSql, kDefaultTimeout);
  } catch (const std::exception& e) {
    if (hasDefault) {
      try {
        page.SqlConn().ExecuteNonQuery(AddDefaultSql(table, column, defaultText),
                                       kDefaultTimeout);
      } catch (const std::exception&) {
        // The answer reports the change that failed.
      }
    }
    page.EndWithSqlError(e, changeSql);
  }
  if (hasDefault) page.ExecuteOrEnd(AddDefaultSql(table, newColumn, defaultText));
}

}  // namespace

void RenameColumnCommand(GatewayPage& page, const Params& p) {
  RequireParams(page, p, 3, 3, "rename_column table|old_name|new_name");
  const std::string &table = p[0], &oldName = p[1], &newName = p[2];
  std::string sql = FillSql(mssql::kRenameColumn, {EscapeLiteral(SafeName(table)),
                                                   EscapeLiteral(SafeName(oldName)),
                                                   EscapeLiteral(newName)});
  ChangeKeepingDefault(page, table, oldName, sql, newName);
}

void ChangeColumnTypeCommand(GatewayPage& page, const Params& p) {
  RequireParams(page, p, 3, 3, "change_column_type table|column|type");
  const std::string &table = p[0], &column = p[1], &type = p[2];
  if (!IsPlainTypeText(type)) page.EndWithOnly("error: invalid column type: " + type);
  std::string sql =
      FillSql(mssql::kAlterColumn, {EscapeBracket(table), EscapeBracket(column), type});
  ChangeKeepingDefault(page, table, column, sql, column);
}

void RenameTableCommand(GatewayPage& page, const Params& p) {
  RequireParams(page, p, 2, 2, "rename_table old_name|new_name");
  page.ExecuteOrEnd(FillSql(mssql::kRenameTable, {EscapeBracket(p[0]), EscapeBracket(p[1])}));
}

void ShowDefaultsCommand(GatewayPage& page, const Params&) {
  page.WriteNamedResultSet("table1", mssql::kShowDefaults);
}

namespace {

void DropPrimaryKey(GatewayPage& page, const std::string& table) {
  RowSet set = QueryRowSet(page, FillSql(mssql::kPrimaryKeyName, {EscapeLiteral(table)}));
  if (set.empty()) return;
  page.ExecuteOrEnd(FillSql(mssql::kDropConstraint, {EscapeBracket(table), QuoteNamePart(set.Str(0, "name"))}));
}

void AddPrimaryKey(GatewayPage& page, const std::string& table, const std::string& key) {
  for (const auto& column : Split(key, ",")) MakeColumnNotNull(page, table, Trim(column));
  page.ExecuteOrEnd(FillSql(mssql::kAddPrimaryKey, {EscapeBracket(table),
                                               SafeName(PrimaryKeyConstraintName(table)),
                                               SafeNameList(key)}));
}

}  // namespace

void SetPrimaryKeyCommand(GatewayPage& page, const Params& p) {
  RequireParams(page, p, 2, 1, "set_primary_key table|key_columns");
  std::string table = StripObject(p[0]);
  std::string key = Trim(p[1]);
  // A new key that fails leaves the old one, and its columns' nullability.
  InOneTransaction(page, [&] {
    DropPrimaryKey(page, table);
    if (!key.empty()) AddPrimaryKey(page, table, key);
  });
}

void SetTableForeignKey(GatewayPage& page, const Params& p) {
  RequireParams(page, p, 4, 4,
                "create_foreign_key table|column|referenced_table|referenced_column");
  page.ExecuteOrEnd(FillSql(mssql::kAddForeignKey,
                       {EscapeBracket(p[0]), SafeName(p[1]), SafeName(p[2]), SafeName(p[3])}));
}

void ScriptTable(GatewayPage& page, const Params& p) {
  std::string table = p.empty() ? std::string() : p[0];
  if (table.empty()) page.EndWithOnly("error: usage: dorvan script_table table_name");
  auto reader = page.QueryOrEnd(FillSql(mssql::kHelp, {QuoteBracket(StripObject(table))}));
  std::vector<RowSet> sets = ReadAllRowSets(*reader);
  std::string script;
  try {
    script = GetTableSchemaText_ForScriptTable(sets, table, page.databaseCollation);
  } catch (const ScriptTableError& e) {
    page.EndWithOnly(e.what());
  }
  page.Write("[message]\r\n" + script);
}

void ScanDbRows(GatewayPage& page, const Params&) {
  if (page.QueryIntOrEnd(mssql::kScanExists) > -1) page.ExecuteOrEnd(mssql::kScanDrop);
  page.ExecuteOrEnd(mssql::kScanCreate);
  RowSet tables = QueryRowSet(page, mssql::kScanTables);
  for (size_t r = 0; r < tables.rows.size(); ++r) {
    std::string name = tables.Str(r, "table_name");
    if (name == "temp_scan_db_rows") continue;
    int count = page.QueryIntOrEnd(FillSql(mssql::kScanCount, {EscapeBracket(name)}));
    page.ExecuteOrEnd(FillSql(mssql::kScanInsert, {EscapeLiteral(name), std::to_string(count)}));
  }
  page.WriteNamedResultSet("table1", mssql::kScanResult);
  page.ExecuteOrEnd(mssql::kScanDrop);
}

void SetTablePrimaryKeyMode(GatewayPage& page) {
  SetTablePrimaryKey(page, page.Field("tablename"), page.Field("primarykey"));
}

void MakeColumnNotNull(GatewayPage& page, std::string_view tableName, std::string_view columnName) {
  std::string table = StripObject(tableName), column = StripObject(columnName);
  RowSet set = QueryRowSet(page, FillSql(mssql::kTypeLookup, {EscapeLiteral(table), EscapeLiteral(column)}));
  if (set.empty() || Trim(set.Str(0, "isnullable")) == "0") return;
  // The type as the catalog names it goes back in as a name, its length,
  // precision and scale as numbers.
  std::string type = Trim(set.Str(0, "columntype"));
  std::string restated = QuoteNamePart(type);
  if (IsCharType(type)) restated += LengthText(CatalogNumber(page, set.Str(0, "columnsize")));
  if (IsDecimalType(type))
    restated += "(" + CatalogNumber(page, set.Str(0, "prec")) + "," + CatalogNumber(page, set.Str(0, "scale")) + ")";
  page.ExecuteOrEnd(FillSql(mssql::kMakeNotNull, {EscapeBracket(table), EscapeBracket(column), restated}));
}

void SetTablePrimaryKey(GatewayPage& page, std::string_view tableName, std::string_view keyText) {
  std::string table = StripObject(tableName);
  std::string key = Trim(keyText);
  if (table.empty()) page.EndWithOnly("error: usage: set_table_primarykey needs a table name");
  if (key.empty()) {
    DropPrimaryKey(page, table);
  } else {
    // A key that fails leaves its columns' nullability as it was.
    InOneTransaction(page, [&] { AddPrimaryKey(page, table, key); });
  }
}

}  // namespace dorvan::gateway
