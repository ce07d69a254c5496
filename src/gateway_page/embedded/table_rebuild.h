// The table rebuild behind the embedded page's structure commands: SQLite
// changes a column's default or type, a primary key or a foreign key only by
// making the table anew. In one transaction a new table is created with the
// edited definition, the rows are copied, the old table is dropped and the
// new one renamed, its indexes and triggers are created again and the
// AUTOINCREMENT counter is kept. Foreign keys are switched off for the
// rebuild and checked before it commits. A refused edit or a failing step
// leaves the database as it was.
//
// Three steps: read the facts (ReadRebuildFacts), compute the statements
// (PlanRebuild, which reads nothing), run them (RunRebuild).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gateway_page/embedded/table_definition.h"

namespace dorvan::gateway {

class GatewayPage;

// What a rebuild of one table needs to know about the database.
struct RebuildFacts {
  std::string table;                  // the name as stored
  std::vector<std::string> columns;   // columns whose values are copied (not generated ones)
  std::vector<std::string> recreate;  // the table's CREATE INDEX, then CREATE TRIGGER statements
  std::optional<long long> sequence;  // the table's AUTOINCREMENT counter, when it has one
  bool foreignKeys = false;           // PRAGMA foreign_keys is on
  int legacyAlterTable = 0;           // PRAGMA legacy_alter_table, to be restored

  bool operator==(const RebuildFacts&) const = default;
};

struct RebuildPlan {
  std::vector<std::string> prepare;  // pragmas, before the transaction (SQLite ignores them inside)
  std::vector<std::string> steps;    // inside the transaction, in order
  std::string foreignKeyCheck;       // before COMMIT when not empty; any row is a broken key
  std::vector<std::string> restore;  // after COMMIT or ROLLBACK, each whatever the others do

  bool operator==(const RebuildPlan&) const = default;
};

// The statements that rebuild facts.table with the edited definition.
RebuildPlan PlanRebuild(const RebuildFacts& facts, const sqlite_rebuild::TableDefinition& edited);

// The facts of a table through the page's connection; a failing query ends
// the request with the error answer.
RebuildFacts ReadRebuildFacts(GatewayPage& page, const std::string& table);

// What a failed rebuild does: end the request with its error answer (a
// structure command), or raise DbError, so that a script's batch fails and
// the batches after it run.
enum class RebuildFailure { kAnswer, kThrow };

// Runs the plan: prepare, BEGIN, the steps, the check, COMMIT. A failure
// rolls back, restores and ends the request with the error answer of the
// statement that failed (or raises it).
void RunRebuild(GatewayPage& page, const RebuildPlan& plan, RebuildFailure onFailure = RebuildFailure::kAnswer);

// Rebuilds the table with its definition changed by edit. An unknown table,
// an edit refused (RebuildError) or an unknown column ends the request with
// its error answer (or raises it) before anything is changed.
void EmbeddedRebuildTable(GatewayPage& page, const std::string& table,
                    const std::function<void(sqlite_rebuild::TableDefinition&)>& edit,
                    RebuildFailure onFailure = RebuildFailure::kAnswer);

}  // namespace dorvan::gateway
