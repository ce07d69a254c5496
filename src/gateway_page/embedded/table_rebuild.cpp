#include "gateway_page/embedded/table_rebuild.h"

#include "gateway_page/db/sqlite_connection.h"
#include "gateway_page/request/gateway_page.h"
#include "gateway_page/embedded/catalog.h"
#include "gateway_page/text/name_quoting.h"
#include "gateway_page/text/structure_params.h"
#include "util/text.h"

namespace dorvan::gateway {

using sqlite_rebuild::ColumnNotFoundError;
using sqlite_rebuild::RebuildError;
using sqlite_rebuild::TableDefinition;

namespace {

// Values of the first column of every row, in row order; a NULL is read as an empty string.
std::vector<std::string> FirstColumn(GatewayPage& page, const std::string& sql) {
  RowSet set = QueryRowSet(page, sql);
  std::vector<std::string> values;
  for (size_t r = 0; r < set.rows.size(); ++r) values.push_back(set.rows[r][0].value_or(""));
  return values;
}

// The stored counter, when it is a whole number: the text of a crafted file
// never goes into a statement.
std::optional<long long> ReadSequence(GatewayPage& page, const std::string& table) {
  // A database without any AUTOINCREMENT table has no sqlite_sequence table, and querying it would
  // fail.
  if (!EmbeddedFindObject(page, "sqlite_sequence", "table")) return std::nullopt;
  RowSet set = QueryRowSet(page, "select seq from sqlite_sequence where name = " + QuoteLiteral(table));
  long long seq = 0;
  // No row for the table and a value that is not a whole number both give no counter.
  if (set.empty() || !TryParseInt64(Trim(set.Str(0, "seq")), seq)) return std::nullopt;
  return seq;
}

}  // namespace

RebuildFacts ReadRebuildFacts(GatewayPage& page, const std::string& table) {
  RebuildFacts facts;
  facts.table = table;
  // Generated columns (hidden 2 and 3) are computed, not copied.
  facts.columns = FirstColumn(page, "select name from pragma_table_xinfo(" + QuoteLiteral(table) +
                                        ") where hidden not in (1, 2, 3) order by cid");
  // Indexes come before triggers, each group in stored order. Rows with a NULL sql (the automatic
  // indexes of UNIQUE and PRIMARY KEY constraints) are left out, because the new definition makes
  // those itself. The escaped underscores make LIKE match them literally.
  facts.recreate = FirstColumn(page, "select sql from sqlite_master where tbl_name = " + QuoteLiteral(table) +
                                         " and type in ('index', 'trigger') and sql is not null"
                                         // the declared types' triggers are made anew for the new definition
                                         " and name not like 'dorvan\\_fits\\_%' escape '\\' order by "
                                         "case type when 'index' then 1 else 2 end, rowid");
  // Run again, a stored definition must be the one statement SQLite read.
  for (const auto& sql : facts.recreate)
    if (!IsSingleSqliteStatement(sql))
      page.EndWithOnly("error: an index or trigger of table [" + table +
                      "] is stored with text behind its statement; the table is not rebuilt: " + sql);
  facts.sequence = ReadSequence(page, table);
  facts.foreignKeys = page.QueryIntOrEnd("PRAGMA foreign_keys") > 0;
  facts.legacyAlterTable = page.QueryIntOrEnd("PRAGMA legacy_alter_table");
  return facts;
}

// Example for table t with columns a, b. The steps are the CREATE TABLE of dorvan_rebuild_t, then
// INSERT INTO it (a, b) SELECT a, b FROM t, then DROP TABLE t and the RENAME TO t. After that come
// the stored index and trigger statements, which name t again once the rename has run.
RebuildPlan PlanRebuild(const RebuildFacts& facts, const TableDefinition& edited) {
  const std::string name = QuoteIdent(facts.table);
  const std::string temp = QuoteIdent("dorvan_rebuild_" + facts.table);
  RebuildPlan plan;
  if (facts.foreignKeys) plan.prepare.push_back("PRAGMA foreign_keys = OFF");
  plan.prepare.push_back("PRAGMA legacy_alter_table = ON");

  std::vector<std::string> quoted;
  for (const auto& c : facts.columns) quoted.push_back(QuoteIdent(c));
  const std::string columns = Join(quoted, ", ");
  plan.steps.push_back(edited.CreateSql("dorvan_rebuild_" + facts.table));
  // The same name list on both sides copies each value by name, whatever the column's position in
  // the new definition.
  plan.steps.push_back("INSERT INTO " + temp + " (" + columns + ") SELECT " + columns + " FROM " + name);
  plan.steps.push_back("DROP TABLE " + name);
  plan.steps.push_back("ALTER TABLE " + temp + " RENAME TO " + name);
  for (const auto& s : facts.recreate) plan.steps.push_back(s);
  // Runs only when the new definition still says AUTOINCREMENT (a text search without regard to
  // case). The UPDATE only raises the counter, and the INSERT adds the row when there is none.
  // Example: an old counter of 42 and a highest copied row id of 30 end with 42.
  if (facts.sequence && IContains(edited.CreateSql(facts.table), "autoincrement")) {
    const std::string seq = std::to_string(*facts.sequence);
    const std::string literal = QuoteLiteral(facts.table);
    plan.steps.push_back("UPDATE sqlite_sequence SET seq = " + seq + " WHERE name = " + literal +
                         " AND seq < " + seq);
    plan.steps.push_back("INSERT INTO sqlite_sequence (name, seq) SELECT " + literal + ", " + seq +
                         " WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = " + literal + ")");
  }
  // Runs after the rename, so it checks the table under its own name.
  if (facts.foreignKeys) plan.foreignKeyCheck = "PRAGMA foreign_key_check(" + name + ")";

  plan.restore.push_back("PRAGMA legacy_alter_table = " + std::to_string(facts.legacyAlterTable));
  if (facts.foreignKeys) plan.restore.push_back("PRAGMA foreign_keys = ON");
  return plan;
}

namespace {

void ExecuteQuietly(Connection& conn, const std::string& sql) {
  try {
    conn.ExecuteNonQuery(sql, kDefaultTimeout);
  } catch (const std::exception&) {
  }
}

}  // namespace

void RunRebuild(GatewayPage& page, const RebuildPlan& plan, RebuildFailure onFailure) {
  Connection& conn = page.SqlConn();
  std::string current;
  // current is set before each statement runs, so the error answer names the one that failed.
  auto run = [&](const std::string& sql) { conn.ExecuteNonQuery(current = sql, kDefaultTimeout); };
  try {
    for (const auto& s : plan.prepare) run(s);
    run("BEGIN");
    for (const auto& s : plan.steps) run(s);
    if (!plan.foreignKeyCheck.empty()) {
      auto reader = conn.Execute(current = plan.foreignKeyCheck, kDefaultTimeout);
      // Any row is a broken reference; the throw sends the run to the same rollback as a failing
      // step.
      bool violated = reader->Read();
      reader->Close();
      if (violated) throw DbError("the table's rows break a foreign key");
    }
    run("COMMIT");
  } catch (const std::exception& e) {
    ExecuteQuietly(conn, "ROLLBACK");
    for (const auto& s : plan.restore) ExecuteQuietly(conn, s);
    if (onFailure == RebuildFailure::kThrow) throw DbError(e.what());
    page.EndWithSqlError(e, current);
  }
  for (const auto& s : plan.restore) ExecuteQuietly(conn, s);
}

void EmbeddedRebuildTable(GatewayPage& page, const std::string& tableName,
                    const std::function<void(TableDefinition&)>& edit, RebuildFailure onFailure) {
  EmbeddedObject table = EmbeddedRequireTable(page, tableName);
  std::optional<TableDefinition> edited;
  try {
    // The edit works on the parsed copy; nothing reaches the database before RunRebuild.
    edited = TableDefinition::Parse(*table.sql);
    edit(*edited);
  } catch (const ColumnNotFoundError& e) {
    if (onFailure == RebuildFailure::kThrow)
      throw DbError("Invalid column name '" + e.column + "' in table '" + table.name + "'.");
    ColumnNotFound(page, table.name, e.column);
  } catch (const RebuildError& e) {
    if (onFailure == RebuildFailure::kThrow) throw DbError(e.what());
    page.EndWithOnly(std::string("error: ") + e.what());
  }
  // The facts are read only once the edit has been accepted.
  RunRebuild(page, PlanRebuild(ReadRebuildFacts(page, table.name), *edited), onFailure);
}

}  // namespace dorvan::gateway
