// Grid edits become exactly the statements of the change log; nothing from a
// cell or a column name changes what a statement does.
#include <gtest/gtest.h>

#include "dataset/dataset.h"
#include "dataset/edits_to_sql.h"
#include "support/error_of.h"

namespace dorvan {
namespace {

using test::ErrorOf;

// Two rows keyed by id 5 and 6. The second row's empty n, d and b cells load as NULL, and its
// empty v loads as the empty string.
void LoadT(TDataSet& ds) {
  ds.LoadFromSl_HtmlTd({
      "AutoRowId:int<td>id:int<td>col:nvarchar:50<td>n:int<td>d:datetime<td>b:bit<td>v:varchar:20",
      "1<td>5<td>old<td>1<td>2012-01-09 11:52:42.123<td>False<td>x",
      "2<td>6<td>six<td><td><td><td>",
  });
  // The padded, bracketed name comes out as plain "[T]" in every statement below.
  ds.SetMssqlTableNameForUpdate(" [T] ");
  ds.SetMssqlPrimaryKey("id");
}

TEST(EditsToSql, UpdateInsertDeleteOfTheChangeLog) {
  TDataSet ds;
  LoadT(ds);
  ds.SetValueText(0, 2, "it's new");
  ds.MoveTo(1);
  ds.Delete();
  ds.Append();
  ds.SetFieldText(1, "7");
  ds.SetFieldText(4, "2012-01-09 11:52:42.123");
  ds.SetFieldText(5, "true");
  ds.Post();
  // Statements follow the change log: the update, then the delete, then the insert, each after a
  // "--new command" line. Here the insert names every column but AutoRowId. Unset text columns are
  // written as '', the n column as null and "true" as 1.
  ds.GenerateDeltaStatements();
  EXPECT_EQ(ds.UpdateSql,
            (std::vector<std::string>{
                "--new command",
                "update [T] set [col]=N'it''s new' where id=5",
                "--new command",
                "delete from [T]  where id=6",
                "--new command",
                "insert into [T] ( [id], [col], [n], [d], [b], [v] ) select 7, '', null, "
                "'2012-01-09 11:52:42.123', 1, ''",
            }));
}

TEST(EditsToSql, OptionsIdentityInsertKeyLeftOutCompositeKeyAndPhp) {
  TDataSet ds;
  LoadT(ds);
  ds.SetMssqlPrimaryKey("id, col");
  // Identity insert adds one leading line with no "--new command" before it. With
  // MssqlInsertPrimaryKey false the insert leaves out both key columns, id and col.
  ds.EnableIdentityInsert = true;
  ds.MssqlInsertPrimaryKey = false;
  ds.SetValueText(0, 3, "2");
  ds.Append();
  ds.SetFieldText(1, "8");
  ds.SetFieldText(2, "k");
  ds.SetFieldText(6, "[v]");
  ds.Post();
  ds.GenerateDeltaStatements();
  EXPECT_EQ(ds.UpdateSql, (std::vector<std::string>{
                              "set identity_insert [T] on",
                              "--new command",
                              "update [T] set [n]=2 where id=5 AND col=N'old'",
                              "--new command",
                              "insert into [T] ( [n], [d], [b], [v] ) select null, null, null, N'[v]'",
                          }));

  TDataSet php;
  LoadT(php);
  php.SetValueText(0, 6, "[kept]");
  php.MoveTo(1);
  php.Delete();
  // With the Php flavour the update names table and column without brackets, while the delete
  // keeps "[T]". Each statement sits at an odd index, after its "--new command" line.
  php.GenerateDeltaStatements(TSqlFlavour::Php);
  EXPECT_EQ(php.UpdateSql[1], "update T set v=N'[kept]' where id=5");
  EXPECT_EQ(php.UpdateSql[3], "delete from [T]  where id=6");
}

TEST(EditsToSql, FieldChangedToNullIsWritten) {
  TDataSet ds;
  LoadT(ds);
  ds.SetValueText(0, 3, std::nullopt);
  ds.GenerateDeltaStatements();
  EXPECT_EQ(ds.UpdateSql.at(1), "update [T] set [n]=null where id=5");
}

TEST(EditsToSql, HostileCellsAndNamesStayInsideLiteralsAndBrackets) {
  TDataSet ds;
  ds.LoadFromSl_HtmlTd({"id:int<td>we]ird; drop table x--:nvarchar<td>bin:varbinary",
                        "1<td>a<td>0x00FF"});
  // The setter keeps only the outer brackets and drops the doubled ']]' after T, so no ']' is left
  // inside the name.
  ds.SetMssqlTableNameForUpdate("[T]]; drop table x; --]");
  EXPECT_EQ(ds.fMssqlTableNameForUpdate, "[T; drop table x; --]");
  ds.SetMssqlPrimaryKey("id");
  ds.SetValueText(0, 1, "x'); drop table t; --");
  ds.SetValueText(0, 2, "1; shutdown");
  ds.Append();
  ds.SetFieldText(0, "2");
  ds.SetFieldText(2, "0xAB");
  ds.Post();
  ds.GenerateDeltaStatements();
  // Quotes in cell text are doubled and the ']' in the column name is doubled. Semicolons and
  // comment marks therefore stay inside the literal and the brackets.
  EXPECT_EQ(ds.UpdateSql.at(1),
            "update [T; drop table x; --] set [we]]ird; drop table x--]=N'x''); drop table t; --' , "
            "[bin]=N'1; shutdown' where id=1");
  // The varbinary value 0xAB is written bare, and the unset we]ird text column as ''.
  EXPECT_EQ(ds.UpdateSql.at(3),
            "insert into [T; drop table x; --] ( [id], [we]]ird; drop table x--], [bin] ) select 2, '', 0xAB");
  EXPECT_EQ(SqlNameOrQuoted("order id"), "[order id]");
  // Numbers are never written unchecked, also when a stored value got past the load.
  TFieldDef intField{"n", FieldType::Integer};
  EXPECT_EQ(ErrorOf([&] { SqlLiteral(intField, std::string_view("1 or 1=1")); }),
            "'1 or 1=1' is not a valid number for field n");
}

// Generation checks in this order: key defined, then table name, then whether anything changed at
// all.
TEST(EditsToSql, GenerationErrors) {
  TDataSet ds;
  LoadT(ds);
  ds.SetMssqlPrimaryKey("");
  EXPECT_EQ(ErrorOf([&] { ds.GenerateDeltaStatements(); }),
            "Cannot update changes because table primary key has not been defined");
  ds.SetMssqlPrimaryKey("id");
  ds.fMssqlTableNameForUpdate.clear();
  EXPECT_EQ(ErrorOf([&] { ds.GenerateDeltaStatements(); }),
            "Cannot proceed to apply updates. mssql table not defined");
  ds.SetMssqlTableNameForUpdate("T");
  EXPECT_EQ(ErrorOf([&] { ds.GenerateDeltaStatements(); }), "No updates performed");

  // A key column the result lacks.
  ds.SetMssqlPrimaryKey("id, missing");
  ds.fInitialized = false;  // edit without the guard, which reads the key too
  ds.SetValueText(0, 2, "x");
  // Key columns are matched against the fields at generation. The message names the first one not
  // found and the whole key.
  EXPECT_EQ(ErrorOf([&] { ds.GenerateDeltaStatements(); }),
            "defined key missing not in list of fields. complete primary key= id, missing");
  EXPECT_TRUE(ds.UpdateSql.empty());

  TSqlGenSettings s{"[T]", {"id"}, "id", true, false};
  TDelta d;
  d.fields = {TFieldDef{"id", FieldType::Integer}, TFieldDef{"c", FieldType::WideString}};
  // A row with state "1" needs a following "8" row as its partner. A "1" followed by a "4", or a
  // "1" at the end, fails with the state found, which is empty at the end. The 1 in the
  // unknown-state message is the index of the bad row, counted from 0.
  d.rows = {{"1", {"5", "a"}, {}}, {"4", {"6", "b"}, {}}};
  EXPECT_EQ(ErrorOf([&] { StatementsFromDelta(d, s); }), "Updated row expected. Found rowstate=4");
  d.rows = {{"1", {"5", "a"}, {}}};
  EXPECT_EQ(ErrorOf([&] { StatementsFromDelta(d, s); }), "Updated row expected. Found rowstate=");
  d.rows = {{"4", {"6", "b"}, {}}, {"9", {"5", "a"}, {}}};
  EXPECT_EQ(ErrorOf([&] { StatementsFromDelta(d, s); }), "Unknown rowstate in delta 9 line = 1");
  // The key is compared in every "8" row even when its other values are NULL, so 5 against 6
  // fails.
  d.rows = {{"1", {"5", "a"}, {}}, {"8", {"6", std::nullopt}, {}}};
  EXPECT_EQ(ErrorOf([&] { StatementsFromDelta(d, s); }),
            "error: Primary key id has been modified from 5 to 6");
}

TEST(EditsToSql, KeyValueAndLiterals) {
  TDataSet ds;
  LoadT(ds);
  ds.SetMssqlPrimaryKey("id, n");
  ds.MoveTo(1);
  // Each key value is followed by "[/]" and NULL is written as "null". Row 1 has id 6 and an empty
  // n, giving "6[/]null[/]".
  EXPECT_EQ(ds.GetPrimaryKeyValue(ds.MssqlPrimaryKeyAr), "6[/]null[/]");
  ds.MoveTo(0);
  // Literals by type: numbers are bare, text is N'..', datetime is quoted, bit False is 0, and the
  // varchar v also becomes N'x'.
  const char* expected[] = {"1", "5", "N'old'", "1", "'2012-01-09 11:52:42.123'", "0", "N'x'"};
  for (int f = 0; f < ds.FieldCount(); ++f) EXPECT_EQ(ds.GetMssqlFieldValue(f), expected[f]);
  TFieldDef text{"t", FieldType::WideString}, num{"n", FieldType::BCD}, date{"d", FieldType::Date};
  // A NULL text field gives '' while a NULL BCD gives null, and a lone NUL character gives N''. A
  // Date field keeps only the date part of the stored packet form.
  EXPECT_EQ(SqlLiteral(text, std::nullopt), "''");
  EXPECT_EQ(SqlLiteral(num, std::nullopt), "null");
  EXPECT_EQ(SqlLiteral(text, std::string_view("\0", 1)), "N''");
  EXPECT_EQ(SqlLiteral(date, std::string_view("20120109T11:52:42123")), "'2012-01-09'");
}

// These generators write every row, not only changes. Names are bracketed only where needed, here
// the one with a space, and <dorvan:empty> loads as the empty string.
TEST(EditsToSql, StatementsFromAllRows) {
  TDataSet ds;
  ds.LoadFromSl_Tsv_ViaXml({"id:int\tname:nvarchar:10\tfirst name:nvarchar", "1\ta'b\tx", "2\t<dorvan:empty>\t<dorvan:empty>"});
  EXPECT_EQ(ErrorOf([&] { ds.GenerateInsertIntoSl_FromDataSet(); }), "mssql table not defined");
  ds.SetMssqlTableNameForUpdate("T");
  ds.SetMssqlPrimaryKey("id");
  EXPECT_EQ(ds.GenerateInsertIntoSl_FromDataSet(),
            (std::vector<std::string>{
                "--new command", "insert into [T] (id, name, [first name]) select 1, N'a''b', N'x'",
                "--new command", "insert into [T] (id, name, [first name]) select 2, N'', N''"}));
  ds.MssqlInsertPrimaryKey = false;
  EXPECT_EQ(ds.GenerateInsertIntoSl_FromDataSet()[1],
            "insert into [T] (name, [first name]) select N'a''b', N'x'");
  EXPECT_EQ(ds.GenerateUpdateSl_FromDataSet()[1],
            "update [T] set name=N'a''b', [first name]=N'x' where id=1");
  ds.SetMssqlPrimaryKey("");
  EXPECT_EQ(ErrorOf([&] { ds.GenerateUpdateSl_FromDataSet(); }),
            "Cannot update changes because table primary key has not been defined");

  // The settings are values: any dataset goes to any table, whatever its own update fields say.
  TSqlGenSettings other{"[U]", {"name"}, "name", false};
  EXPECT_EQ(InsertStatements(ds, other)[1], "insert into [U] (id, [first name]) select 1, N'x'");
  EXPECT_EQ(UpdateStatements(ds, other)[3], "update [U] set id=2, [first name]=N'' where name=N''");
  ds.SetMssqlPrimaryKey("id");  // the edit guard reads the dataset's own key
  ds.SetValueText(0, 2, "y");
  other.flavour = TSqlFlavour::Php;
  other.identityInsert = true;
  // deltaRows is 2 for one update: its original and its modified row. The Php flavour writes the
  // table as U without brackets.
  TDeltaScript script = DeltaScript(ds, other);
  EXPECT_EQ(script.lines, (std::vector<std::string>{"set identity_insert [U] on", "--new command",
                                                    "update U set [first name]=N'y' where name=N'a''b'"}));
  EXPECT_EQ(script.deltaRows, 2);
}

}  // namespace
}  // namespace dorvan
