// The embedded page's table definition (parse, edit, write back) and the
// statements of a table rebuild, as tables of cases.
#include <gtest/gtest.h>

#include <functional>

#include "gateway_page/embedded/table_definition.h"
#include "gateway_page/embedded/table_rebuild.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::gateway;
using sqlite_rebuild::ColumnNotFoundError;
using sqlite_rebuild::RebuildError;
using sqlite_rebuild::TableDefinition;

namespace {

// Each case parses a CREATE TABLE and checks three readings. Column names come back without their
// quotes, and a doubled quote inside a name reads as one. Each declared type comes back as
// written, or empty when none comes before AS or CONSTRAINT. The key is read from a column clause
// or a table clause. Commas inside comments, CHECK bodies and quoted names do not split columns,
// and table-level CHECK and UNIQUE clauses add no columns.
TEST(TableDefinition, ReadsColumnsTypesAndKeys) {
  struct Case {
    const char* create;
    const char* columns;  // joined by "|"
    const char* types;    // declared types, joined by "|"
    const char* key;      // joined by "|"
  } cases[] = {
      {"CREATE TABLE t ( -- the table, with a comma\n  a int /* a, b */ not null, -- first\n"
       "  b text default 'x' -- second, too\n)",
       "a|b", "int|text", ""},
      {"CREATE TABLE t (a int CHECK (a IN (1, 2)), b int, CHECK (coalesce(a, 0) < b), UNIQUE (a, b))",
       "a|b", "int|int", ""},
      {"CREATE TABLE t (a int, b int, CHECK(a,b))", "a|b", "int|int", ""},
      {"CREATE TABLE \"t,1\" (\"a,b\" int primary key, [c,d] text, `e,f` real, 'g,h' blob)",
       "a,b|c,d|e,f|g,h", "int|text|real|blob", "a,b"},
      {"CREATE TABLE \"q\"\"t\" (\"x\"\"y\" int, z, PRIMARY KEY (\"x\"\"y\" DESC, z))", "x\"y|z", "int|",
       "x\"y|z"},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, v text) WITHOUT ROWID", "id|v", "INTEGER|text", "id"},
      {"CREATE TABLE t (a int, b int GENERATED ALWAYS AS (a * 2) STORED, c AS (a + 1), d text)",
       "a|b|c|d", "int|int||text", ""},
      {"CREATE TABLE t (a double precision NOT NULL, b nvarchar (10, 2), c CONSTRAINT k PRIMARY KEY)",
       "a|b|c", "double precision|nvarchar (10, 2)|", "c"},
  };
  for (const auto& c : cases) {
    TableDefinition d = TableDefinition::Parse(c.create);
    std::vector<std::string> types;
    for (const auto& name : d.ColumnNames()) types.push_back(d.DeclaredType(name));
    EXPECT_EQ(Join(d.ColumnNames(), "|"), c.columns) << c.create;
    EXPECT_EQ(Join(types, "|"), c.types) << c.create;
    EXPECT_EQ(Join(d.PrimaryKey(), "|"), c.key) << c.create;
    // Unedited, the text comes back as written after the table's name.
    std::string back = d.CreateSql("t");
    // The comparison starts at the first parenthesis because CreateSql writes the quoted name it
    // is given in place of the parsed one; everything after it must match byte for byte, comments
    // and spacing included.
    EXPECT_EQ(back.substr(back.find('(')), std::string(c.create).substr(std::string(c.create).find('(')))
        << c.create;
  }
}

// A column is the row id alias only when it alone is the key, its type is spelled INTEGER and the
// table is not WITHOUT ROWID; int instead of INTEGER, a composite key or WITHOUT ROWID each rule
// it out.
TEST(TableDefinition, RowIdAliasOnlyInARowIdTable) {
  EXPECT_TRUE(TableDefinition::Parse("CREATE TABLE t (id INTEGER PRIMARY KEY, v)").IsRowIdAlias("id"));
  EXPECT_FALSE(TableDefinition::Parse("CREATE TABLE t (id int PRIMARY KEY, v)").IsRowIdAlias("id"));
  EXPECT_FALSE(TableDefinition::Parse("CREATE TABLE t (id INTEGER PRIMARY KEY, v) WITHOUT ROWID")
                   .IsRowIdAlias("id"));
  EXPECT_FALSE(TableDefinition::Parse("CREATE TABLE t (id INTEGER, v, PRIMARY KEY (id, v))")
                   .IsRowIdAlias("id"));
}

using Edit = std::function<void(TableDefinition&)>;

// Each edit changes only its own part of the text. Column names match without regard to case. A
// new DEFAULT goes at the end of the column's own text, before the comma and any trailing line
// comment. A type given with not null replaces only the type word and appends NOT NULL at the
// column's end. In a row id table the alias keeps INTEGER when asked for bigint and only gains NOT
// NULL. A non-literal default is wrapped in parentheses; numbers, strings and blob literals are
// written plain.
TEST(TableDefinition, EditsKeepEverythingElseAsWritten) {
  struct Case {
    const char* create;
    Edit edit;
    const char* expected;  // CreateSql("t")
  } cases[] = {
      // comments, commas inside them, and the line comment after a column
      {"CREATE TABLE t ( -- the table, with a comma\n  a int /* a, b */ not null, -- first\n"
       "  b text default 'x' -- second, too\n)",
       [](TableDefinition& d) { d.SetDefault("A", "5"); },
       "CREATE TABLE \"t\" ( -- the table, with a comma\n  a int /* a, b */ not null DEFAULT 5, -- first\n"
       "  b text default 'x' -- second, too\n)"},
      {"CREATE TABLE t ( -- the table, with a comma\n  a int /* a, b */ not null, -- first\n"
       "  b text default 'x' -- second, too\n)",
       [](TableDefinition& d) {
         d.ChangeType("a", "bigint");
         d.ChangeType("b", "nvarchar(10) not null");
       },
       "CREATE TABLE \"t\" ( -- the table, with a comma\n  a bigint /* a, b */ not null, -- first\n"
       "  b nvarchar(10) default 'x' NOT NULL -- second, too\n)"},
      // CHECK constraints with commas, the new key before the table constraints
      {"CREATE TABLE t (a int CHECK (a IN (1, 2)), b int, CHECK (coalesce(a, 0) < b), UNIQUE (a, b))",
       [](TableDefinition& d) { d.SetPrimaryKey({"a", "b"}); },
       "CREATE TABLE \"t\" (a int CHECK (a IN (1, 2)) NOT NULL, b int NOT NULL, PRIMARY KEY (\"a\", \"b\"), "
       "CHECK (coalesce(a, 0) < b), UNIQUE (a, b))"},
      {"CREATE TABLE t (a int, b int, CHECK(a,b))", [](TableDefinition& d) { d.SetDefault("b", "-1"); },
       "CREATE TABLE \"t\" (a int, b int DEFAULT -1, CHECK(a,b))"},
      // quoted names with commas
      {"CREATE TABLE \"t,1\" (\"a,b\" int primary key, [c,d] text, `e,f` real, 'g,h' blob)",
       [](TableDefinition& d) {
         d.SetDefault("c,d", "N'x'");
         // Setting the key drops the column-level primary key from a,b, marks e,f NOT NULL and
         // writes a PRIMARY KEY clause; the default loses its N prefix, and the foreign key
         // follows the key with its names in double quotes.
         d.SetPrimaryKey({"e,f"});
         d.AddForeignKey("g,h", "o,p", "x,y");
       },
       "CREATE TABLE \"t\" (\"a,b\" int, [c,d] text DEFAULT 'x', `e,f` real NOT NULL, 'g,h' blob, "
       "PRIMARY KEY (\"e,f\"), FOREIGN KEY (\"g,h\") REFERENCES \"o,p\"(\"x,y\"))"},
      // WITHOUT ROWID and STRICT stay; a key column of such a table may change its type
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, v text) WITHOUT ROWID",
       [](TableDefinition& d) { d.ChangeType("id", "text"); },
       "CREATE TABLE \"t\" (id text PRIMARY KEY, v text) WITHOUT ROWID"},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, v text) STRICT",
       [](TableDefinition& d) { d.ChangeType("id", "bigint not null"); },
       "CREATE TABLE \"t\" (id INTEGER PRIMARY KEY NOT NULL, v text) STRICT"},
      // generated columns keep their expression
      {"CREATE TABLE t (a int, b int GENERATED ALWAYS AS (a * 2) STORED, c AS (a + 1), d text)",
       [](TableDefinition& d) {
         // On a generated column the new type goes before AS and NOT NULL after the whole
         // generation clause, so the expression stays untouched.
         d.ChangeType("b", "bigint not null");
         d.ChangeType("c", "int");
         d.SetDefault("d", "lower('X')");
       },
       "CREATE TABLE \"t\" (a int, b bigint GENERATED ALWAYS AS (a * 2) STORED NOT NULL, c int AS (a + 1), "
       "d text DEFAULT (lower('X')))"},
      // a column named go on a line of its own; a blob literal is one plain default
      {"CREATE TABLE t (\n  go\n  int, b blob)",
       [](TableDefinition& d) {
         // The line breaks inside go's definition are kept, and its default lands after the type
         // int.
         d.SetDefault("b", "x'00ff'");
         d.SetDefault("go", "-1");
       },
       "CREATE TABLE \"t\" (\n  go\n  int DEFAULT -1, b blob DEFAULT x'00ff')"},
  };
  // A refused edit is reported as a failure and its case skipped, since its text would not be the
  // edited one.
  for (const auto& c : cases) {
    TableDefinition d = TableDefinition::Parse(c.create);
    try {
      c.edit(d);
    } catch (const RebuildError& e) {
      ADD_FAILURE() << c.create << "\n" << e.what();
      continue;
    }
    EXPECT_EQ(d.CreateSql("t"), c.expected) << c.create;
  }
}

// Each refused edit throws RebuildError naming the reason and the offending text. A default that
// would close the column's parentheses or open a comment is refused whole. So are a type with a
// semicolon and a length that is not a number. The alias id may not leave an integer type.
TEST(TableDefinition, RefusedEditsNameTheirReason) {
  struct Case {
    Edit edit;
    const char* message;
  } cases[] = {
      {[](TableDefinition& d) { d.SetDefault("nope", "1"); }, "column not found: nope"},
      {[](TableDefinition& d) { d.SetPrimaryKey({"a", "nope"}); }, "column not found: nope"},
      {[](TableDefinition& d) { d.SetDefault("a", "1), evil int, x (1"); },
       "invalid default: 1), evil int, x (1"},
      {[](TableDefinition& d) { d.SetDefault("a", "1 -- comment"); }, "invalid default: 1 -- comment"},
      {[](TableDefinition& d) { d.ChangeType("a", "int; drop table t"); }, "invalid column type: int; drop table t"},
      {[](TableDefinition& d) { d.ChangeType("a", "varchar(ten)"); },
       "change_column_type: not a column type: varchar(ten)"},
      {[](TableDefinition& d) { d.ChangeType("id", "text"); },
       "change_column_type: the row id column id must keep an integer type"},
  };
  for (const auto& c : cases) {
    // Each case parses a fresh copy, so one edit cannot affect the next.
    TableDefinition d = TableDefinition::Parse("CREATE TABLE t (id INTEGER PRIMARY KEY, a int)");
    try {
      c.edit(d);
      ADD_FAILURE() << "no refusal: " << c.message;
    } catch (const RebuildError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A missing column raises ColumnNotFoundError, which holds the name it looked for in its column
  // field.
  try {
    TableDefinition::Parse("CREATE TABLE t (a int)").SetDefault("b", "1");
  } catch (const ColumnNotFoundError& e) {
    EXPECT_EQ(e.column, "b");
  }
  // Parse accepts only one complete CREATE TABLE. It refuses a view, an unclosed parenthesis,
  // string or bracket, a second statement after the semicolon, and text left after WITHOUT ROWID.
  for (const char* text : {"CREATE VIEW v AS SELECT 1", "CREATE TABLE t (a int", "CREATE TABLE t (a text default 'x)",
                           "CREATE TABLE t ([a int)", "CREATE TABLE t (a int); DROP TABLE victim",
                           "CREATE TABLE t (a int) WITHOUT ROWID DROP TABLE victim"})
    EXPECT_THROW(TableDefinition::Parse(text), RebuildError) << text;
}

// PlanRebuild takes facts about the live table: its name, its columns, its index statements, an
// optional counter, whether foreign keys are on, and the prior legacy_alter_table value, which
// restore writes back as 0 or 1. It turns them into prepare statements, copy steps, an optional
// foreign key check and restore statements.
TEST(TableRebuild, PlansTheStatements) {
  const TableDefinition plain = TableDefinition::Parse("CREATE TABLE \"My \"\"T\" (a int, b text)");
  const TableDefinition counted =
      TableDefinition::Parse("CREATE TABLE t (id integer primary key autoincrement, v text)");
  struct Case {
    const char* what;
    RebuildFacts facts;
    const TableDefinition* edited;
    RebuildPlan plan;
  } cases[] = {
      {"foreign keys off, no counter",
       {"My \"T", {"a", "b"}, {"CREATE INDEX ix ON \"My \"\"T\"(a)"}, std::nullopt, false, 0},
       &plain,
       {{"PRAGMA legacy_alter_table = ON"},
        {"CREATE TABLE \"dorvan_rebuild_My \"\"T\" (a int, b text)",
         "INSERT INTO \"dorvan_rebuild_My \"\"T\" (\"a\", \"b\") SELECT \"a\", \"b\" FROM \"My \"\"T\"",
         "DROP TABLE \"My \"\"T\"", "ALTER TABLE \"dorvan_rebuild_My \"\"T\" RENAME TO \"My \"\"T\"",
         "CREATE INDEX ix ON \"My \"\"T\"(a)"},
        "",
        {"PRAGMA legacy_alter_table = 0"}}},
      {"foreign keys on, the counter kept",
       {"t", {"id", "v"}, {}, 41, true, 1},
       &counted,
       {{"PRAGMA foreign_keys = OFF", "PRAGMA legacy_alter_table = ON"},
        {"CREATE TABLE \"dorvan_rebuild_t\" (id integer primary key autoincrement, v text)",
         "INSERT INTO \"dorvan_rebuild_t\" (\"id\", \"v\") SELECT \"id\", \"v\" FROM \"t\"", "DROP TABLE \"t\"",
         "ALTER TABLE \"dorvan_rebuild_t\" RENAME TO \"t\"",
         "UPDATE sqlite_sequence SET seq = 41 WHERE name = 't' AND seq < 41",
         "INSERT INTO sqlite_sequence (name, seq) SELECT 't', 41 WHERE NOT EXISTS (SELECT 1 FROM "
         "sqlite_sequence WHERE name = 't')"},
        "PRAGMA foreign_key_check(\"t\")",
        {"PRAGMA legacy_alter_table = 1", "PRAGMA foreign_keys = ON"}}},
      {"a counter without AUTOINCREMENT in the new definition is not written",
       {"t", {"a", "b"}, {}, 7, false, 0},
       &plain,
       {{"PRAGMA legacy_alter_table = ON"},
        {"CREATE TABLE \"dorvan_rebuild_t\" (a int, b text)",
         "INSERT INTO \"dorvan_rebuild_t\" (\"a\", \"b\") SELECT \"a\", \"b\" FROM \"t\"", "DROP TABLE \"t\"",
         "ALTER TABLE \"dorvan_rebuild_t\" RENAME TO \"t\""},
        "",
        {"PRAGMA legacy_alter_table = 0"}}},
  };
  // The steps create the new table under the dorvan_rebuild_ prefix, copy the named columns, drop
  // the old table, rename and replay the index statements. With foreign keys on, they are turned
  // off first, the table is checked before restore, and they are turned on last. The counter is
  // written only when the new definition has AUTOINCREMENT: the UPDATE only raises a lower value,
  // and the INSERT adds the row when none exists.
  for (const auto& c : cases) {
    RebuildPlan plan = PlanRebuild(c.facts, *c.edited);
    EXPECT_EQ(plan.prepare, c.plan.prepare) << c.what;
    EXPECT_EQ(plan.steps, c.plan.steps) << c.what;
    EXPECT_EQ(plan.foreignKeyCheck, c.plan.foreignKeyCheck) << c.what;
    EXPECT_EQ(plan.restore, c.plan.restore) << c.what;
  }
}

}  // namespace
