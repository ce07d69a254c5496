/*
 * Checks how update scripts are built for single objects and for a whole comparison. Tables become
 * a create table or an alter table add, with the key set by a separate "dorvan set_primary_key"
 * command after a "--new command" separator. Programmed objects are taken from the source text,
 * with create changed to alter when the destination already has the object. Anything that gets no
 * statement is named in NotScripted.
 */
#include "compare/update_script.h"

#include <gtest/gtest.h>

#include "ddl/sample_schema.h"
#include "util/text.h"

namespace dorvan::compare {
namespace {

TEST(UpdateScript, Tables) {
  struct Case {
    const char* what;
    std::string source, destination, script;
  } cases[] = {
      // The SQL Server page's format.
      {"new table with key",
       "Id int IDENTITY NOT NULL\r\nName nvarchar(20) NULL COLLATE SQL_Latin1_General_CP1_CI_AS\r\n\r\nPRIMARY KEY: Id\r\n\r\n\r\n", "",
       "create table [Orders] (\r\nId int IDENTITY NOT NULL,\r\nName nvarchar(20) NULL\r\n)\r\n--new command\r\n"
       "dorvan set_primary_key Orders|Id\r\n"},
      {"missing column",
       "Id int NOT NULL\r\nNote nvarchar(max) NULL COLLATE Latin1_General_CI_AS\r\n\r\nPRIMARY KEY: Id\r\n",
       "[Id] bigint NOT NULL\r\n\r\nPRIMARY KEY: Id\r\n", "alter table [Orders] Add\r\nNote nvarchar(max) NULL\r\n"},
      {"key lists compare as lists", "OrderId int NOT NULL\r\nLineNo int NOT NULL\r\n\r\nPRIMARY KEY: OrderId,LineNo\r\n",
       "OrderId int NOT NULL\r\nLineNo int NOT NULL\r\n\r\nPRIMARY KEY: orderid, LineNo \r\n", ""},
      {"new key only", "Id int NOT NULL\r\n\r\nPRIMARY KEY: Id\r\n", "Id int NOT NULL\r\n",
       "dorvan set_primary_key Orders|Id\r\n"},
      // The embedded page's format: the key inline, an empty collation.
      {"embedded new table",
       "Id Int IDENTITY PRIMARY KEY NOT NULL\r\nTitle NVarChar(20) NULL COLLATE \r\n\r\nPRIMARY KEY: Id\r\n", "",
       "create table [Orders] (\r\nId Int IDENTITY NOT NULL,\r\nTitle NVarChar(20) NULL\r\n)\r\n--new command\r\n"
       "dorvan set_primary_key Orders|Id\r\n"},
      {"embedded two-column key", "A Int PRIMARY KEY NOT NULL\r\nB Int PRIMARY KEY NOT NULL\r\n\r\nPRIMARY KEY: A, B\r\n",
       "A Int NOT NULL\r\nB Int NOT NULL\r\n", "dorvan set_primary_key Orders|A,B\r\n"},
  };
  for (const auto& c : cases) {
    TUpdateScript u = BuildUpdateScript("T", "Orders", c.source, c.destination);
    EXPECT_EQ(u.Script, c.script) << c.what;
    // Table results carry the table note even when the script is empty.
    EXPECT_EQ(u.Note, kTableUpdateNote) << c.what;
    // A case is listed in NotScripted exactly when its script is empty.
    EXPECT_EQ(u.NotScripted.empty(), !c.script.empty()) << c.what;
  }
  // A ] in the name is doubled inside the brackets, so a]b becomes [a]]b]. With no key line, no
  // key command follows.
  EXPECT_EQ(BuildUpdateScript("T", "a]b", "x int NULL\r\n", "").Script, "create table [a]]b] (\r\nx int NULL\r\n)\r\n");
}

TEST(UpdateScript, ProgrammedObjectsComeFromTheOriginalText) {
  const std::string proc =
      "-- sends mail\r\nCREATE PROCEDURE [dbo].[Notify] @to varchar(50) = 'ops@example.com', @cc varchar(50) = ''\r\n"
      "AS\r\nselect @to ,  @cc\r\n\r\n\r\n";
  TUpdateScript created = BuildUpdateScript("SP", "Notify", proc, "");
  // The leading comment and the parameter defaults are kept verbatim, and only the trailing blank
  // lines are cut.
  EXPECT_EQ(created.Script,
            "-- sends mail\r\nCREATE PROCEDURE [dbo].[Notify] @to varchar(50) = 'ops@example.com', @cc varchar(50) = ''\r\n"
            "AS\r\nselect @to ,  @cc\r\n");
  EXPECT_EQ(created.Note, "");
  TUpdateScript altered = BuildUpdateScript("SP", "Notify", proc, "create procedure Notify as select 1\r\n");
  // The destination already has the procedure, so CREATE becomes a lowercase alter and the rest is
  // kept.
  EXPECT_TRUE(StartsWith(altered.Script, "-- sends mail\r\nalter PROCEDURE [dbo].[Notify] @to varchar(50) = 'ops@example.com'"))
      << altered.Script;

  struct Refused {
    std::string type, source, destination;
  } refused[] = {
      {"V", "", "create view v as select 1"},
      {"[-]", "([a]>(0))", ""},
      {"SP", "--could not retrieve text; probably CLR stored procedure\r\n", ""},
      {"T", "Id bigint NOT NULL\r\n", "Id int NOT NULL\r\nOld int NULL\r\n"},
  };
  for (const auto& r : refused) {
    TUpdateScript u = BuildUpdateScript(r.type, "x", r.source, r.destination);
    EXPECT_EQ(u.Script, "") << r.type << " " << r.source;
    EXPECT_FALSE(u.NotScripted.empty()) << r.type << " " << r.source;
  }
}

// The view comes before its table in the left text, yet the create table is placed first. The
// trigger exists on both sides, so it is altered.
TEST(UpdateScript, WholeScriptCreatesTablesFirstAndNamesWhatItLeavesOut) {
  std::string left = test::SchemaBlock("v", "View", "dbo", "create view v as select a from t\r\n") +
                     test::SchemaBlock("t", "Table", "dbo", "a int NULL\r\n") +
                     test::SchemaBlock("ck", "C ", "dbo", "([a]>(0))\r\n") +
                     test::SchemaBlock("trg", "TR", "dbo", "create trigger trg on t after insert as select 1\r\n");
  std::string right = test::SchemaBlock("trg", "TR", "dbo", "create trigger trg on t after insert as select 2\r\n") +
                      test::SchemaBlock("gone", "Function", "dbo", "create function gone() returns int as begin return 1 end\r\n");
  TDdlComparison c;
  c.Compare(SplitTextLines(left), SplitTextLines(right));
  TSyncScript s = BuildSyncScript(c, TScriptDirection::ToRight);
  EXPECT_EQ(s.Script,
            "create table [t] (\r\na int NULL\r\n)\r\n--new command\r\n"
            "create view v as select a from t\r\n--new command\r\n"
            "alter trigger trg on t after insert as select 1\r\n");
  EXPECT_EQ(s.Scripted, 3);
  // The right-only function is never dropped, and the "C " type is labelled [-] and left out.
  EXPECT_EQ(s.NotScripted, (std::vector<std::string>{"[FN] gone: the source side has no such object (nothing is dropped)",
                                                     "[[-]] ck: objects of this type are not scripted"}));
  // In the other direction only the function is created and the trigger is altered to the right's
  // text.
  TSyncScript back = BuildSyncScript(c, TScriptDirection::ToLeft);
  EXPECT_EQ(back.Script, "create function gone() returns int as begin return 1 end\r\n--new command\r\n"
                         "alter trigger trg on t after insert as select 2\r\n");
}

}  // namespace
}  // namespace dorvan::compare
