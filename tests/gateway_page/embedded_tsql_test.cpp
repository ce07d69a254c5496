// T-SQL statements on the embedded page through the real gateway: each
// script runs on a fresh database, then a query shows what it left, or the
// script's answer is the error SQL Server's form gets here.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "result_rows.h"
#include "sqlite_file.h"
#include "support/gateway_process.h"
#include "support/page_post.h"
#include "support/shared_gateway.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

class EmbeddedTsql : public SharedGateway<EmbeddedTsql> {
 protected:

  // A fresh database holding T(a) with the rows 1 and 2.
  void Fresh() {
    file_ = "t" + std::to_string(++files_) + ".db";
    MakeDb(gw->folder() / file_, "create table T(a int); insert into T values (1), (2);");
  }
  std::string Post(const std::string& mode, const std::string& sql) {
    PageReply reply = PostToPage(gw->EmbeddedUrl(), mode, "Data Source=" + file_, {{"sql", sql}}, 60);
    return reply.transportOk ? reply.body : "transport: " + reply.transportError;
  }
  // The script through exec_sql: "" when it ran, else the error answer.
  std::string Exec(const std::string& script) { return AfterPreamble(Post("exec_sql", script)); }
  std::string Query(const std::string& sql) { return ResultRows(Post("open_sql", sql)); }
  std::string Mode(const std::string& mode, const std::string& field, const std::string& value) {
    PageReply reply = PostToPage(gw->EmbeddedUrl(), mode, "Data Source=" + file_, {{field, value}}, 60);
    return AfterPreamble(reply.transportOk ? reply.body : "transport: " + reply.transportError);
  }

  std::string file_;
  static int files_;
};
int EmbeddedTsql::files_ = 0;

// Scripts as SQL Server takes them, and what they leave.
TEST_F(EmbeddedTsql, ScriptsLeaveWhatSqlServerLeaves) {
  struct Case {
    const char* script;
    const char* query;
    const char* want;
  } cases[] = {
      // IDENTITY numbers rows from its seed and never gives a deleted top
      // value again; INSERT without INTO; IDENTITY_INSERT; the key written
      // at the table with CLUSTERED, ON [PRIMARY] and index options.
      {"create table t1 (id int identity(1,1) primary key, name nvarchar(50))\n"
       "insert t1 values ('a')\ninsert into t1 (name) values ('b')\ndelete from t1 where id = 2\n"
       "insert t1 (name) values ('c')",
       "select id, name from t1 order by id", "1,a|3,c"},
      {"CREATE TABLE \"Employees\" (\r\n\t\"EmployeeID\" \"int\" IDENTITY (100, 1) NOT NULL ,\r\n"
       "\t\"LastName\" nvarchar (20) NOT NULL ,\r\n\tCONSTRAINT \"PK_Employees\" PRIMARY KEY  CLUSTERED \r\n"
       "\t(\r\n\t\t\"EmployeeID\"\r\n\t)\r\n) ON [PRIMARY]\r\nGO\r\n"
       "set identity_insert \"Employees\" on\r\ngo\r\nINSERT \"Employees\"(\"EmployeeID\",\"LastName\") "
       "VALUES(150,'Davolio')\r\ngo\r\nset identity_insert \"Employees\" off\r\nGO\r\n"
       "insert dbo.Employees (LastName) values ('Fuller')",
       "select EmployeeID, LastName, ident_current('dbo.Employees') from [dbo].[Employees] order by 1",
       "150,Davolio,151|151,Fuller,151"},
      {"CREATE TABLE [dbo].[P]([Id] [int] IDENTITY(1,1) NOT NULL, [Name] [nvarchar](max) NULL,\r\n"
       " CONSTRAINT [PK_P] PRIMARY KEY CLUSTERED ([Id] ASC) WITH (PAD_INDEX = OFF, STATISTICS_NORECOMPUTE = OFF, "
       "IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS = ON, ALLOW_PAGE_LOCKS = ON) ON [PRIMARY]\r\n"
       ") ON [PRIMARY] TEXTIMAGE_ON [PRIMARY]\r\nGO\r\nSET ANSI_NULLS ON\r\nSET QUOTED_IDENTIFIER ON\r\n"
       "set nocount on\r\nset xact_abort on\r\nSET DATEFORMAT mdy\r\nprint 'loading'\r\n"
       "insert [dbo].[P] values (N'x')\r\n",
       "insert P (Name) values (replicate('y', 5000)) select p.Id, len(p.Name), @@IDENTITY, SCOPE_IDENTITY() "
       "from [dbo].[P] p WITH (NOLOCK) order by p.Id",
       "1,1,2,2|2,5000,2,2"},
      // Another schema's tables are named "schema.name".
      {"create schema SalesLT authorization dbo\nGO\ncreate table [SalesLT].[Customer] (Id int identity(5, 1) "
       "primary key, Name nvarchar(10))\ncreate table SalesLT.Orders (Id int, CustomerId int references "
       "[SalesLT].[Customer] (Id))\ncreate index IX_Name on SalesLT.Customer (Name)\n"
       "insert into SalesLT.Customer (Name) values ('a')\ninsert SalesLT.Orders values (1, 5)",
       "select o.Id, c.Name, c.Id, (select group_concat(name, ' ') from sqlite_master where name like 'SalesLT.%') "
       "from SalesLT.Orders o join [SalesLT].[Customer] c on c.Id = o.CustomerId",
       "1,a,5,SalesLT.Customer SalesLT.Orders SalesLT.Customer.IX_Name"},
      // IDENT_CURRENT: the seed before the first row and after TRUNCATE,
      // then the last value given; NULL without an IDENTITY or a table.
      {"create table S0 (id int identity(100, 1) primary key, n int)\ncreate table S1 (id int identity primary key)\n"
       "create table D0 (h int, id int identity(5, 1), primary key (h, id))",
       "select ident_current('S0'), ident_current('dbo.S1'), ident_current('[D0]'), ident_current('T'), "
       "ident_current('Nope') insert S0 (n) values (1) insert S0 (n) values (2) insert D0 (h) values (1) "
       "select ident_current('S0'), ident_current('D0') truncate table S0 truncate table D0 "
       "select ident_current('S0'), ident_current('D0')",
       "100,1,5,, / 101,5 / 100,5"},
      // TRUNCATE TABLE: every row goes and the IDENTITY starts at its seed
      // again (a table whose own foreign key references it may be emptied).
      {"create table S (id int identity(100, 1) primary key, n int)\ninsert S (n) values (1)\n"
       "insert S (n) values (2)\ntruncate table dbo.S\ninsert S (n) values (3)\n"
       "create table One (id int identity primary key, up int references One (id))\ninsert One (up) values (null)\n"
       "insert One (up) values (1)\nTRUNCATE TABLE [One];\ninsert One (up) values (null)\ntruncate table T",
       "truncate table S insert S (n) values (4) select (select group_concat(id || ':' || n) from S), "
       "(select group_concat(id) from One), (select count(*) from T)",
       "100:4,1,0"},
      // Nested BEGIN TRAN counts; only the outermost COMMIT commits, and a
      // ROLLBACK takes back everything. @@ROWCOUNT is the rows of the
      // statement before (0 after SET, BEGIN TRAN and COMMIT).
      {"create table Tr (a int)\nbegin tran\nbegin transaction inner1\ninsert Tr values (@@trancount)\ncommit\n"
       "insert Tr values (@@trancount)\ncommit tran\ninsert Tr values (@@trancount)\n"
       "insert Tr values (9)\nbegin tran\nbegin tran\ninsert Tr values (8)\ncommit\nrollback\n"
       "insert Tr values (@@trancount)",
       "select group_concat(a) from Tr", "2,1,0,9,0"},
      {"create table R (a int)\ninsert R values (1), (2), (3)\ninsert R values (@@rowcount)\n"
       "update R set a = a where a < 3\ninsert R values (@@rowcount)\nset nocount on\ninsert R values (@@rowcount)\n"
       "delete from T where a = 5\ninsert R values (@@rowcount)\nbegin tran\ninsert R values (@@rowcount)\ncommit",
       "select group_concat(a) from R select a from T select @@rowcount, @@trancount",
       "1,2,3,3,2,0,0,0 / 1|2 / 2,0"},
      // DROP ... IF EXISTS: what is not there is not dropped; kinds of
      // objects the page never has are never there.
      {"drop table if exists dbo.Nope\ndrop view if exists [dbo].[NoView]\ncreate index IX on T (a)\n"
       "drop index if exists IX on dbo.T\ndrop index if exists IX on T\ndrop procedure if exists dbo.P\n"
       "drop function if exists F",
       "select count(*) from sqlite_master where type = 'index'", "0"},
      // Index names are per table.
      {"create table A (x int)\ncreate table B (x int)\ncreate index IX on A (x)\n"
       "create nonclustered index IX on dbo.B (x) with (fillfactor = 90) on [PRIMARY]\ndrop index IX on A",
       "select count(*) from sqlite_master where type = 'index'", "1"},
      // Binary literals of any length; beside an operator a number.
      {"create table b (v varbinary(max))\ninsert b values (0x41)\n"
       "insert b values (0x0102030405060708090A0B0C0D0E0F1011)\ninsert b values (0x1)",
       "select datalength(v), hex(v) from b order by 1, 2",
       "1,01|1,41|17,0102030405060708090A0B0C0D0E0F1011"},
      // SELECT ... INTO makes the table.
      {"select a, Twice = a * 2 into dbo.Copy from T where a > 1", "select a, Twice from Copy", "2,4"},
      // TOP n PERCENT rounds up, as SQL Server counts.
      {"insert T values (3), (4), (5)",
       "select top 50 percent a from T order by a desc\nselect top (10) percent a from T where a > 1 order by a\n"
       "select count(*) from (select top 0 percent a from T) x",
       "5|4|3 / 2 / 0"},
      // "alias = expression", money literals, a hex number in arithmetic.
      {"", "select Total = a + $1.50, [The Name] = 'x', 0x0f & 5 from T order by a", "2.5,x,5|3.5,x,5"},
      // IF before one statement or a block, with ELSE; the catalog views and
      // OBJECT_ID a script asks; a false condition runs nothing it guards.
      {"if exists (select * from sysobjects where id = object_id('dbo.T') and sysstat & 0xf = 3)\n"
       "\tdrop table \"dbo\".\"T\"\nGO\n"
       "if exists (select * from sysobjects where id = object_id('dbo.Nope') and sysstat & 0xf = 4)\n"
       "\tdrop procedure \"dbo\".\"Nope\"\nGO\n"
       "if object_id('T') is null\n  create table T (a int)\nelse\n  insert T values (9)\n"
       "if object_id(N'[dbo].[T]', 'U') is not null begin insert T values (1) insert T values (2) end "
       "else insert T values (3)\ninsert T values (4)",
       "select a from T order by a", "1|2|4"},
      {"if not exists (select 1 from sys.tables where name = 'T') create table T (a int) else insert T values (5)",
       "select count(*) from T", "3"},
      // ALTER TABLE forms SQLite makes by rebuilding the table, rows kept.
      {"create table C (id int not null, qty int, note nvarchar(10))\ninsert C values (1, 5, 'a')\nGO\n"
       "alter table C add constraint PK_C primary key clustered (id) on [PRIMARY]\n"
       "alter table [dbo].[C] add constraint DF_C_qty default (7) for qty\n"
       "alter table C with check add constraint CK_C check (qty > 0)\n"
       "alter table C alter column note nvarchar(max) null\nGO\n"
       "insert C (id) values (2)\nGO\nalter table C drop constraint CK_C\ninsert C values (3, -1, replicate('n', 20))",
       "select id, qty, len(note), count(*) over () from C order by id", "1,5,1,3|2,7,,3|3,-1,20,3"},
      {"create table C (id int primary key, qty int check (qty > 0))\nGO\n"
       "alter table C add constraint DF_qty default 1 for qty\ninsert C (id) values (1)",
       "select id, qty from C", "1,1"},
      // Statements the page has nothing to do for, one after another.
      {"update statistics T\nUPDATE STATISTICS T\nprint 'a'\nprint 'b'\nraiserror('x', 0, 1)\n"
       "raiserror('y %d', 10, 1, 5) with nowait\ncheckpoint\ncheckpoint",
       "select count(*) from T", "2"},
      // An IF at the start of a query: the chosen statement's result sets.
      {"", "if object_id('T') is not null select count(*) from T else select 0\nselect 'after'", "2 / after"},
      {"", "if not exists (select * from sys.tables where name = 'T') select 1", "executed ok"},
      // IF anywhere a statement can start, read once the statements before
      // it ran: in a query their result sets come back too.
      {"", "create table Q (a int)\nselect count(*) from T\nif object_id('Q') is not null select 'made' else select 'none'\n"
       "select 'mid'\nif not exists (select * from T where a = 9) begin select 'no 9' select 'x' end else select 'a 9'\n"
       "insert T values (5)\nif @@rowcount = 1 if exists (select * from T where a = 5) select 'five'",
       "2 / made / mid / no 9 / x / five"},
      {"insert T values (3)\nif exists (select * from T where a = 3) insert T values (30)\nelse insert T values (99)\n"
       "delete from T where a = 1\nif @@rowcount = 1 insert T values (10) else insert T values (20)\n"
       "delete from T where a = 2\nif @@rowcount = 1 insert T values (@@rowcount)",
       "select a from T order by a", "0|3|10|30"},
      // Transactions by SQL Server's words.
      {"begin tran\ninsert T values (3)\nrollback tran\nbegin transaction t\ninsert T values (4)\ncommit transaction t",
       "select a from T order by a", "1|2|4"},
  };
  for (const auto& c : cases) {
    Fresh();
    if (*c.script) {
      ASSERT_EQ(Exec(c.script), "") << c.script;
    }
    EXPECT_EQ(Query(c.query), c.want) << c.script << "\n" << c.query;
  }
}

// A broken constraint answers in SQL Server's words.
TEST_F(EmbeddedTsql, ConstraintErrorsInSqlServerWords) {
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"create table K (id int not null, constraint [PK_K] primary key clustered (id))\ninsert K values (1)\n"
       "insert K values (1)",
       "Violation of PRIMARY KEY constraint 'PK_K'. Cannot insert duplicate key in object 'dbo.K'. The duplicate "
       "key is in (id)."},
      {"create table K (id int identity(1,1) primary key, n int)\nset identity_insert K on\n"
       "insert K (id, n) values (1, 1)\ninsert K (id, n) values (1, 2)",
       "Violation of PRIMARY KEY constraint. Cannot insert duplicate key in object 'dbo.K'. The duplicate key is "
       "in (id)."},
      {"create table U (a int, b int)\ncreate unique index IX_U on U (a, b)\ninsert U values (1, 2), (1, 2)",
       "Violation of UNIQUE KEY constraint. Cannot insert duplicate key in object 'dbo.U'. The duplicate key is in "
       "(a, b)."},
      {"create table N (x int not null)\ninsert N values (null)",
       "Cannot insert the value NULL into column 'x', table 'N'; column does not allow nulls. INSERT fails."},
      {"create table N (x int not null)\ninsert N values (1)\nupdate N set x = null",
       "Cannot insert the value NULL into column 'x', table 'N'; column does not allow nulls. UPDATE fails."},
      {"create table P (id int primary key)\ncreate table C (p int references P (id))\ntruncate table dbo.P",
       "Cannot truncate table 'dbo.P' because it is being referenced by a FOREIGN KEY constraint."},
      {"commit", "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
      {"begin tran\ncommit tran\ncommit tran", "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
      {"truncate table Nope", "Cannot find the object \"Nope\" because it does not exist or you do not have permissions."},
  };
  for (const auto& c : cases) {
    Fresh();
    EXPECT_EQ(Exec(c.script), std::string("error: ") + c.message + "\r\n\r\nsql=" + c.script);
  }
}

// What the page cannot emulate is refused by name, never skipped.
TEST_F(EmbeddedTsql, WhatThePageCannotEmulateIsRefusedByName) {
  struct Case {
    const char* sql;
    const char* what;
  } cases[] = {
      {"declare @d varchar(55)", "DECLARE (variables)"},
      {"create procedure p as select 1", "CREATE PROCEDURE"},
      {"CREATE PROC p AS SELECT 1", "CREATE PROCEDURE"},
      {"drop function f", "DROP FUNCTION"},
      {"create database pubs", "CREATE DATABASE"},
      {"execute sp_addtype id, 'varchar(11)', 'NOT NULL'", "system procedures (sp_addtype)"},
      {"exec CustOrderHist 'ALFKI'", "EXECUTE CustOrderHist"},
      {":setvar DatabaseName \"x\"", "sqlcmd's :setvar"},
      {"select * from T pivot (max(a) for a in ([1], [2])) p", "PIVOT"},
      {"select * from T where contains(a, 'x')", "full-text search (CONTAINS)"},
      {"select x.value('(/a)[1]', 'int') from T", "XML methods (.value)"},
      {"select a from T for xml auto", "FOR XML"},
      {"select top 1 with ties a from T order by a", "TOP ... WITH TIES"},
      {"set rowcount 10", "SET ROWCOUNT"},
      {"while 1 = 0 select 1", "WHILE"},
      {"create sequence dbo.S as int start with 1", "sequences"},
      {"select next value for S", "sequences"},
      {"truncate table T with (partitions (1))", "TRUNCATE TABLE ... WITH"},
      {"alter table T add b int default (1 + 1)", "ALTER TABLE ... ADD of a column whose DEFAULT is an expression"},
      {"select @@version", "@@VERSION"},
      {"begin select 1 end", "BEGIN ... END blocks"},
      {"create table i (id int identity(1, 2), b int)", "IDENTITY with an increment other than 1"},
  };
  Fresh();
  // A variable never declared (DECLARE is refused): SQL Server's error, not
  // SQLite's parameter left NULL.
  for (const char* mode : {"exec_sql", "open_sql"})
    EXPECT_EQ(AfterPreamble(Post(mode, "select a from T where a = @a")),
              "error: Must declare the scalar variable \"@a\".\r\n\r\nsql=select a from T where a = @a");
  for (const auto& c : cases) {
    for (const char* mode : {"exec_sql", "open_sql"}) {
      const std::string answer = AfterPreamble(Post(mode, c.sql));
      EXPECT_EQ(answer, std::string("error: not supported on the embedded page: ") + c.what + "\r\n\r\nsql=" + c.sql)
          << mode;
    }
  }
  // Nothing of them ran.
  EXPECT_EQ(Query("select count(*) from sqlite_master"), "1");
  // USE: the database open is the only one there is; the batch stops at
  // any other, as on SQL Server for a database that does not exist.
  const std::string own = file_.substr(0, file_.size() - 3);
  EXPECT_EQ(Exec("use [" + own + "]\ninsert T values (3)"), "");
  EXPECT_EQ(Exec("insert T values (4)\nuse pubs\ninsert T values (5)"),
            "error: Database 'pubs' does not exist. Make sure that the name is entered correctly.\r\n\r\n"
            "sql=insert T values (4)\nuse pubs\ninsert T values (5)");
  EXPECT_EQ(Query("use " + own + " select a from T order by a"), "1|2|3|4");
  // SQLite's refusals of what SQL Server does, by name too.
  EXPECT_EQ(Exec("create view V as select a from T"), "");
  EXPECT_EQ(Exec("create unique clustered index IX on V (a)"),
            "error: not supported on the embedded page: indexes on views\r\n\r\n"
            "sql=create unique clustered index IX on V (a)");
}

// What the bridge rewrites for SQLite ("+" as sqlserver_add(...), CAST, a
// date literal beside a column) is shown as it was written: in the object
// text, the schema script, the table script and the column defaults, after
// rebuilds and after a drop and a new CREATE too.
TEST_F(EmbeddedTsql, DefinitionsAreShownAsWritten) {
  Fresh();
  const std::string table =
      "create table Orders (Id int identity(1,1) primary key,\n"
      "  Qty int not null default (1+1),\n"
      "  Price money,\n"
      "  Shipped datetime default (cast('2024-01-31 10:00:00' as datetime)),\n"
      "  Note nvarchar(20) default ('No. ' + 'x'),\n"
      "  constraint CK_Shipped check (Shipped >= '19960101'),\n"
      "  check (Qty + 0 > 0))";
  const std::string view =
      "create view OrderLabels as select Id, 'No. ' + cast(Id as nvarchar(10)) as Label from Orders "
      "where Shipped > '19970101'";
  ASSERT_EQ(Exec(table + "\nGO\n" + view), "");
  const std::string writtenQty = "Qty int not null default (1+1),\n";
  const std::string writtenTable =
      "  Shipped datetime default (cast('2024-01-31 10:00:00' as datetime)),\n"
      "  Note nvarchar(20) default ('No. ' + 'x'),\n"
      "  constraint CK_Shipped check (Shipped >= '19960101'),\n"
      "  check (Qty + 0 > 0)";
  const std::string writtenView =
      "as select Id, 'No. ' + cast(Id as nvarchar(10)) as Label from Orders where Shipped > '19970101'";
  std::string defaults =
      "\r\n[table1]\r\nId:int:REQ:IDENT:PK\tQty:int:REQ:DEF=1+1\tPrice:decimal:19:4\t"
      "Shipped:datetime:DEF=cast('2024-01-31 10[colon]00[colon]00' as datetime)\tNote:nvarchar:20:DEF='No. ' + 'x'";
  auto expectWritten = [&](const std::string& when) {
    EXPECT_EQ(Mode("get_object_text", "object_name", "OrderLabels"),
              "\r\n[[ObjectText]]\r\nCREATE VIEW [OrderLabels] " + writtenView)
        << when;
    EXPECT_NE(Mode("get_db_schema", "x", "").find("CREATE VIEW [OrderLabels] " + writtenView), std::string::npos)
        << when;
    const std::string script = Mode("open_sql", "sql", "dorvan script_table Orders");
    EXPECT_NE(script.find(writtenQty), std::string::npos) << when << "\n" << script;
    EXPECT_NE(script.find(writtenTable), std::string::npos) << when << "\n" << script;
    EXPECT_NE(Mode("get_object_text", "object_name", "Orders").find(writtenTable), std::string::npos) << when;
    EXPECT_EQ(Mode("get_table_schema2", "table_name", "Orders"), defaults) << when;
  };
  expectWritten("as created");
  // A rebuild keeps them; the rewritten form still runs.
  ASSERT_EQ(Exec("alter table Orders alter column Price decimal(10, 2)\nGO\n"
                 "alter table Orders add constraint CK_Price check (Price * 2 >= 0)"),
            "");
  ReplaceAllInPlace(defaults, "Price:decimal:19:4", "Price:decimal:10:2");
  expectWritten("after the rebuilds");
  EXPECT_NE(Mode("get_object_text", "object_name", "Orders").find("check (Price * 2 >= 0))"),
            std::string::npos);
  EXPECT_EQ(Exec("insert Orders (Price) values (2.5)"), "");
  EXPECT_EQ(Query("select Id, Qty, Price, Shipped, Note from Orders"), "1,2,2.5,2024-01-31 10:00:00.000,No. x");
  EXPECT_EQ(Query("select Label from OrderLabels"), "No. 1");
  EXPECT_NE(Exec("insert Orders (Qty, Price) values (0, 1)").find("conflicted with the CHECK constraint"), std::string::npos);
  EXPECT_NE(Exec("insert Orders (Price, Shipped) values (1, '1995-01-01')").find("CK_Shipped"), std::string::npos);
  // A default set by the table editor, a CHECK of a column added: shown as
  // given.
  EXPECT_EQ(Mode("open_sql", "sql", "dorvan set_default Orders|Qty|3*1"), "");
  EXPECT_EQ(Exec("alter table Orders add Extra int check (Extra * 2 < 10)"), "");
  EXPECT_NE(Mode("get_table_schema2", "table_name", "Orders").find("Qty:int:REQ:DEF=3*1\t"), std::string::npos);
  EXPECT_NE(Mode("get_object_text", "object_name", "Orders").find(", Extra int check (Extra * 2 < 10),"),
            std::string::npos)
      << Mode("get_object_text", "object_name", "Orders");
  EXPECT_EQ(Query("insert Orders (Price, Extra) values (1, 4) select Qty, Extra from Orders where Id = scope_identity()"),
            "3,4");
  EXPECT_NE(Exec("insert Orders (Price, Extra) values (1, 5)").find("conflicted with the CHECK constraint"), std::string::npos);
  // Dropped and made again: the new text, never the old one.
  ASSERT_EQ(Exec("drop view OrderLabels\nGO\ncreate view OrderLabels as select Id + 100 as Id from Orders\nGO\n"
                 "drop table Orders\nGO\ncreate table Orders (Id int, Qty int default (2+2))"),
            "");
  EXPECT_EQ(Mode("get_object_text", "object_name", "OrderLabels"),
            "\r\n[[ObjectText]]\r\nCREATE VIEW [OrderLabels] as select Id + 100 as Id from Orders");
  // Saved again from Edit Object (ALTER VIEW) and by CREATE OR ALTER.
  ASSERT_EQ(Exec("alter view [dbo].[OrderLabels] as select Id * 2 as Id from Orders"), "");
  EXPECT_EQ(Mode("get_object_text", "object_name", "OrderLabels"),
            "\r\n[[ObjectText]]\r\nCREATE VIEW [OrderLabels] as select Id * 2 as Id from Orders");
  ASSERT_EQ(Exec("create or alter view OrderLabels as select cast(Id as varchar(5)) + '!' as Id from Orders"), "");
  EXPECT_EQ(Mode("get_object_text", "object_name", "OrderLabels"),
            "\r\n[[ObjectText]]\r\nCREATE VIEW [OrderLabels] as select cast(Id as varchar(5)) + '!' as Id from Orders");
  EXPECT_EQ(Mode("get_table_schema2", "table_name", "Orders"), "\r\n[table1]\r\nId:int\tQty:int:DEF=2+2");
  // A computed column.
  ASSERT_EQ(Exec("create table W (a int, b as (a * 2 + 1))\ninsert W (a) values (3)"), "");
  EXPECT_EQ(Mode("get_object_text", "object_name", "W"), "\r\n[[ObjectText]]\r\nCREATE TABLE [W] (a int, b as (a * 2 + 1))");
  EXPECT_EQ(Query("select b from W"), "7");
  EXPECT_EQ(Mode("get_object_text", "object_name", "Orders"),
            "\r\n[[ObjectText]]\r\nCREATE TABLE [Orders] (Id int, Qty int default (2+2))");
}

// An IDENTITY column in a key of two columns (AdventureWorksLT's
// SalesOrderDetail) or outside the key: one counter per table, never
// reused, explicit values moving it up, SCOPE_IDENTITY() its last value.
TEST_F(EmbeddedTsql, IdentityOutsideTheRowNumber) {
  Fresh();
  ASSERT_EQ(Exec("create table H (Id int identity(1,1) primary key, N int)\n"
                 "create table [dbo].[D] ([HId] [int] NOT NULL, [Id] [int] IDENTITY(1,1) NOT NULL, Q int,\n"
                 " CONSTRAINT [PK_D] PRIMARY KEY CLUSTERED ([HId] ASC, [Id] ASC))\n"
                 "create table K (id int identity(10, 1), b int, primary key (b))\nGO\n"
                 "insert H values (1)\ninsert D (HId, Q) values (1, 10)\ninsert D (HId, Q) values (1, 11)\n"
                 "insert D (HId, Q) values (2, 12)\ndelete from D where Id = 3\n"
                 "insert D (HId, Q) select 3, 13 union all select 3, 14\n"
                 "set identity_insert D on\ninsert D (HId, Id, Q) values (9, 20, 0)\nset identity_insert D off\n"
                 "insert D (HId, Q) values (9, 1)\ninsert K (b) values (7), (8)"),
            "");
  EXPECT_EQ(Query("select group_concat(HId || ':' || Id, ' ') from (select * from D order by Id)"),
            "1:1 1:2 3:4 3:5 9:20 9:21");
  EXPECT_EQ(Query("select group_concat(id) from K"), "10,11");
  EXPECT_EQ(Query("insert D (HId, Q) values (5, 5) select scope_identity(), @@identity, ident_current('D') "
                  "insert H values (2) select scope_identity()"),
            "22,22,22 / 2");
  // The table editor sees an identity column, not a default.
  EXPECT_NE(Mode("get_table_schema2", "table_name", "D").find("\tId:int:REQ:IDENT:PK"), std::string::npos)
      << Mode("get_table_schema2", "table_name", "D");
  EXPECT_EQ(Mode("get_db_objects", "x", "").find("dorvan"), std::string::npos);
  // A rebuild keeps the counter; TRUNCATE starts it again; a table made
  // again under the same name starts at its seed.
  ASSERT_EQ(Exec("alter table D alter column Q bigint\nGO\ninsert D (HId, Q) values (6, 6)"), "");
  EXPECT_EQ(Query("select max(Id) from D"), "23");
  ASSERT_EQ(Exec("truncate table D\ninsert D (HId, Q) values (7, 7)\ndrop table K\n"
                 "create table K (id int identity(10, 1), b int, primary key (b))\ninsert K (b) values (1)"),
            "");
  EXPECT_EQ(Query("select (select group_concat(Id) from D), (select group_concat(id) from K)"), "1,10");
  // Its counter does not outlive it: a table made again under its name
  // with an IDENTITY that is its row number starts at the seed.
  ASSERT_EQ(Exec("drop table D\ncreate table D (Id int identity primary key, Q int)\ninsert D (Q) values (1)"), "");
  EXPECT_EQ(Query("select Id from D"), "1");
}

}  // namespace
