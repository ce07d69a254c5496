// The schema cache without a network: names, reading objects answers, the
// lookups, Objects.ini and the object texts of a schema script.
#include "schema_cache/schema_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "schema_cache/object_texts.h"
#include "schema_cache/schema_names.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {
namespace {

using test::RecordingNotifier;
using test::TempDir;

// Unbracket trims spaces and removes one outer pair of brackets but keeps a doubled "]]" inside.
// IsValidIdentifier accepts underscores and non-ASCII letters. It rejects empty names, a leading
// digit, a dotted name and punctuation.
TEST(SchemaNames, Table) {
  struct Case {
    const char* in;
    const char* unbracket;
    bool valid;
  };
  const Case cases[] = {
      {" [Order Lines] ", "Order Lines", true},
      {"Orders", "Orders", true},
      {"[ x ]", "x", true},
      {"[a]]b]", "a]]b", true},
      {"a]; drop table t--", "a]; drop table t--", false},
      {"_tmp1", "_tmp1", true},
      {"1abc", "1abc", false},
      {"", "", false},
      {"Größe", "Größe", true},
      {"dbo.Orders", "dbo.Orders", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Unbracket(c.in), c.unbracket);
    EXPECT_EQ(IsValidIdentifier(c.in), c.valid);
  }
  // BareObjectName drops the schema part, the brackets and the spaces, and lowers the case. A dot
  // inside brackets stays part of the name.
  EXPECT_EQ(BareObjectName("[dbo].[Sales.Report]"), "sales.report");
  EXPECT_EQ(BareObjectName(" dbo.FOO "), "foo");
  EXPECT_EQ(BareObjectName("[x]"), "x");
}

std::vector<std::string> Lines(const std::string& text) { return SplitTextLines(text); }

// A gateway answer with the version, objects, keys, fields and databases sections. It includes
// unreadable lines ("broken line", "bad#line") and a table whose key has no columns.
const char* const kAnswer =
    "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n<br>\r\n"
    "[objects]\r\nU,[Order Lines]\r\nU,Orders\r\nV,OpenOrders\r\nP,GetOrders\r\nTR,TrgOrders\r\n"
    "TT,OrderList\r\nFN,Total\r\nbroken line\r\n\r\n"
    "[primary_keys]\r\nOrder Lines:OrderId,Id\r\nOrders:OrderId\r\nNoKey:\r\n\r\n"
    "[table_fields]\r\nOrder Lines#OrderId#int\r\nOrder Lines#Id#int\r\nOrders#OrderId#int\r\n"
    "Orders#Total#decimal(10,2)\r\nOpenOrders#OrderId#int\r\nbad#line\r\n\r\n"
    "[databases]\r\nmaster\r\nshop\r\n";

TEST(SchemaCache, ParsesTheObjectsAnswer) {
  TSchemaCache cache;
  RecordingNotifier n;
  cache.Notifier = &n;
  std::string databases = "<not set>";
  cache.ParseObjectsList(Lines(kAnswer), [&](const std::string& d) { databases = d; });
  // Eight object lines give seven objects because the broken line is skipped. Codes are mapped: U
  // becomes T, P becomes SP.
  ASSERT_EQ(cache.Objects.size(), 7u);
  EXPECT_EQ(cache.Objects[0].ObjectType, "T");
  EXPECT_EQ(cache.Objects[0].ObjectName, "Order Lines");
  EXPECT_EQ(cache.Objects[3].ObjectType, "SP");
  EXPECT_EQ(cache.Fields.size(), 5u);
  // Field lookups ignore case and surrounding spaces on both the table and the field name.
  EXPECT_EQ(cache.FieldTypeOf("orders", " TOTAL "), "decimal(10,2)");
  EXPECT_EQ(cache.PrimaryKeys.size(), 3u);
  // The database lines reach the callback joined with CRLF.
  EXPECT_EQ(databases, "master\r\nshop");
  // Skipped lines produce no message.
  EXPECT_TRUE(n.messages.empty());
}

TEST(SchemaCache, OnlySectionsPresentReplaceTheirLists) {
  TSchemaCache cache;
  RecordingNotifier n;
  cache.Notifier = &n;
  cache.ParseObjectsList(Lines(kAnswer));
  const auto fields = cache.Fields.size();

  // The embedded page sends no databases; an old-style field list is read with one notice.
  bool databasesSet = false;
  // With no databases section the callback is not called. The objects are replaced, and fields
  // separated by commas are still read, with one info notice.
  cache.ParseObjectsList(Lines("[objects]\r\nU,A\r\n[table_fields]\r\nA,x,int\r\nA,y,int\r\n"),
                         [&](const std::string&) { databasesSet = true; });
  EXPECT_FALSE(databasesSet);
  ASSERT_EQ(cache.Objects.size(), 1u);
  EXPECT_EQ(cache.FieldsOfTable("a"), (std::vector<std::string>{"x: int", "y: int"}));
  // The answer has no keys section, so the keys from the first answer are kept.
  EXPECT_EQ(cache.PrimaryKeyOf("Orders"), "OrderId");  // no keys section: the keys stay
  EXPECT_EQ(n.infos, std::vector<std::string>{std::string(kOldFieldSeparatorMessage)});

  // Without "[objects]" the answer is refused and nothing changes.
  cache.ParseObjectsList(Lines(kAnswer));
  // Without an objects section the answer is refused by an exception. The counts below show that
  // nothing was replaced.
  EXPECT_THROW(cache.ParseObjectsList(Lines("[dorvan version]\r\nx\r\n[table_fields]\r\nA#x#int\r\n")),
               std::runtime_error);
  EXPECT_EQ(cache.Objects.size(), 7u);
  EXPECT_EQ(cache.Fields.size(), fields);
}

TEST(SchemaCache, Lookups) {
  TSchemaCache cache;
  cache.ParseObjectsList(Lines(kAnswer));
  EXPECT_TRUE(cache.IsTable("[order lines]"));
  // The name matches "Order Lines" with a tilde in place of the space.
  EXPECT_TRUE(cache.IsTable("order~lines"));
  EXPECT_TRUE(cache.IsTable("TrgOrders"));  // codes beginning with "T": triggers and table types too
  EXPECT_TRUE(cache.IsTable("orderlist"));
  EXPECT_FALSE(cache.IsTable("OpenOrders"));
  EXPECT_TRUE(cache.IsView(" [OPENORDERS] "));
  // The index is the position in Objects: OpenOrders is the third entry, and a procedure gives -1.
  EXPECT_EQ(cache.IndexOfTableOrView("openorders"), 2);
  EXPECT_EQ(cache.IndexOfTableOrView("GetOrders"), -1);
  EXPECT_EQ(cache.ObjectTypeOf("getorders"), "SP");
  EXPECT_EQ(cache.ObjectTypeOf("missing"), "");
  // Gives the cached spelling, or the input unchanged when no object matches.
  EXPECT_EQ(cache.CanonicalObjectName("[getORDERS]"), "GetOrders");
  EXPECT_EQ(cache.CanonicalObjectName("Missing"), "Missing");
  EXPECT_TRUE(cache.IsPrimaryKeyField("Order Lines", "id"));
  EXPECT_TRUE(cache.IsPrimaryKeyField("[order lines]", " ORDERID "));
  EXPECT_FALSE(cache.IsPrimaryKeyField("Orders", "Id"));
  // A table whose key has no columns does not match even an empty field name.
  EXPECT_FALSE(cache.IsPrimaryKeyField("NoKey", ""));
  EXPECT_EQ(cache.FieldsOfTable(" ORDER LINES "), (std::vector<std::string>{"OrderId: int", "Id: int"}));

  // Every lookup on a cache that was never filled gives its empty answer.
  TSchemaCache empty;
  EXPECT_EQ(empty.IndexOfTableOrView("x"), -1);
  EXPECT_FALSE(empty.IsView("x"));
  EXPECT_TRUE(empty.FieldsOfTable("x").empty());
  EXPECT_EQ(empty.PrimaryKeyOf("x"), "");
}

TEST(SchemaCache, ObjectsFileRoundTripKeepsDecimalColumns) {
  TempDir dir;
  const auto file = dir / "Objects.ini";
  TSchemaCache cache;
  RecordingNotifier n;
  cache.Notifier = &n;
  cache.ParseObjectsList(Lines(kAnswer));
  // A field with an empty table name is added to show that the save leaves it out.
  cache.Fields.push_back({"", "dead", "int"});
  ASSERT_TRUE(cache.SaveObjectsFile(file));
  // The second save, over an existing file, adds no second initialization notice.
  ASSERT_TRUE(cache.SaveObjectsFile(file));
  EXPECT_EQ(n.infos, std::vector<std::string>{"Database initialized. New database contains 7 objects."});

  const std::string bytes = ReadFileBytes(file);
  // The file begins with a UTF-8 byte order mark and a tables section that stores the mapped code
  // T.
  EXPECT_TRUE(StartsWith(bytes, "\xEF\xBB\xBF[tables]\r\nT,Order Lines\r\n"));
  EXPECT_FALSE(Contains(bytes, "dead"));
  // Fields are written with commas. The type's own comma in decimal(10,2) still comes back whole
  // on loading, as checked below.
  EXPECT_TRUE(Contains(bytes, "Orders,Total,decimal(10,2)\r\n"));
  EXPECT_TRUE(Contains(bytes, "[primary_keys]\r\nOrder Lines:OrderId,Id\r\n"));

  TSchemaCache loaded;
  loaded.LoadObjectsFile(file);
  EXPECT_EQ(loaded.Objects.size(), 7u);
  EXPECT_EQ(loaded.FieldTypeOf("Orders", "Total"), "decimal(10,2)");
  // Loading lowers the case of table names in the fields.
  EXPECT_EQ(loaded.Fields[0].TableName, "order lines");
  EXPECT_EQ(loaded.PrimaryKeyOf("order lines"), "OrderId,Id");

  TSchemaCache none;
  none.Objects.push_back({"T", "x"});
  // Loading a file that does not exist leaves the cache empty, dropping the object added just
  // before.
  none.LoadObjectsFile(dir / "missing.ini");
  EXPECT_TRUE(none.Objects.empty());
}

// Two keys with their lines interleaved and out of order, one of two
// columns; names holding the line's separator and its escape character.
const char* const kForeignKeysAnswer =
    "[objects]\r\nU,Orders\r\nU,Order Lines\r\nU,Odd#Name\r\n\r\n"
    "[foreign_keys]\r\n"
    "FK_Lines#Order Lines#LineNo#Orders#LineNo#2\r\n"
    "FK_Odd#Odd%23Name#50%25#Orders#OrderId#1\r\n"
    "FK_Lines#Order Lines#OrderId#Orders#OrderId#1\r\n";

// Lines of one key are grouped under that key, and its column pairs are ordered by the trailing
// number (OrderId 1 before LineNo 2). %23 and %25 in names are read as # and %.
TEST(SchemaCache, ForeignKeysFromTheAnswerAndObjectsFile) {
  const std::vector<TForeignKey> expected = {
      {"FK_Lines", "Order Lines", "Orders", {{"OrderId", "OrderId"}, {"LineNo", "LineNo"}}},
      {"FK_Odd", "Odd#Name", "Orders", {{"50%", "OrderId"}}}};
  auto same = [&](const std::vector<TForeignKey>& keys) {
    ASSERT_EQ(keys.size(), expected.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].Name, expected[i].Name);
      EXPECT_EQ(keys[i].ChildTable, expected[i].ChildTable);
      EXPECT_EQ(keys[i].ParentTable, expected[i].ParentTable);
      EXPECT_EQ(keys[i].Columns, expected[i].Columns);
    }
  };
  const TObjectsAnswer answer = ReadObjectsAnswer(Lines(kForeignKeysAnswer));
  EXPECT_TRUE(answer.HasForeignKeys);
  same(answer.ForeignKeys);

  TempDir dir;
  TSchemaCache cache;
  cache.ParseObjectsList(Lines(kForeignKeysAnswer));
  EXPECT_TRUE(cache.ForeignKeysKnown);
  ASSERT_TRUE(cache.SaveObjectsFile(dir / "Objects.ini"));
  // The saved lines are in column order, with # and % escaped again.
  EXPECT_TRUE(Contains(ReadFileBytes(dir / "Objects.ini"), "[foreign_keys]\r\nFK_Lines#Order Lines#OrderId#Orders#OrderId#1\r\n"
                                                            "FK_Lines#Order Lines#LineNo#Orders#LineNo#2\r\n"
                                                            "FK_Odd#Odd%23Name#50%25#Orders#OrderId#1\r\n"));
  TSchemaCache loaded;
  loaded.LoadObjectsFile(dir / "Objects.ini");
  EXPECT_TRUE(loaded.ForeignKeysKnown);
  same(loaded.ForeignKeys);

  // An older gateway sends no section: not known, and the keys of the
  // earlier answer are gone with its objects. An empty section: known, none.
  cache.ParseObjectsList(Lines(kAnswer));
  EXPECT_FALSE(cache.ForeignKeysKnown);
  EXPECT_TRUE(cache.ForeignKeys.empty());
  cache.ParseObjectsList(Lines("[objects]\r\nU,A\r\n[foreign_keys]\r\n"));
  EXPECT_TRUE(cache.ForeignKeysKnown);
  EXPECT_TRUE(cache.ForeignKeys.empty());
  // A line that cannot be read: the list is not whole, so not known.
  cache.ParseObjectsList(Lines("[objects]\r\nU,A\r\n[foreign_keys]\r\nFK#A#x#B#y#1\r\nFK#A#x#B\r\n"));
  EXPECT_FALSE(cache.ForeignKeysKnown);

  // An Objects.ini written before foreign keys were kept.
  WriteTextWithRetry(dir / "Old.ini", "[tables]\r\nT,A\r\n[fields]\r\nA,x,int\r\n[primary_keys]\r\nA:x\r\n");
  loaded.LoadObjectsFile(dir / "Old.ini");
  EXPECT_FALSE(loaded.ForeignKeysKnown);
  EXPECT_TRUE(loaded.ForeignKeys.empty());
  // While the keys are unknown, the written text has no foreign_keys section.
  EXPECT_FALSE(Contains(loaded.ObjectsFileText(), "[foreign_keys]"));
  loaded.Clear();
  EXPECT_FALSE(loaded.ForeignKeysKnown);
}

// After the save and reload, table names in the fields are lower case. Replacing "Orders" must
// still remove the old "orders" entries rather than add a second set.
TEST(SchemaCache, ReplacingTableFieldsAfterAReloadLeavesNoDuplicates) {
  TempDir dir;
  TSchemaCache cache;
  cache.ParseObjectsList(Lines(kAnswer));
  cache.SaveObjectsFile(dir / "Objects.ini");
  cache.LoadObjectsFile(dir / "Objects.ini");  // table names now lower case
  cache.ReplaceTableFields("Orders", {{"AutoRowId", "Integer"}, {"OrderId", "Integer"}, {"Note", "string"}});
  // The AutoRowId column is left out of the replaced list.
  EXPECT_EQ(cache.FieldsOfTable("orders"), (std::vector<std::string>{"OrderId: Integer", "Note: string"}));
  EXPECT_EQ(cache.FieldsOfTable("order lines").size(), 2u);
}

// Builds one script block: a line of 60 '+', the OBJECT/TYPE/OWNER header, a line of 60 '=', the
// body and a blank line.
std::string Block(const std::string& name, const std::string& type, const std::string& body) {
  return std::string(60, '+') + "\r\nOBJECT: " + name + " TYPE: " + type + " OWNER: dbo\r\n" + std::string(60, '=') +
         "\r\n" + body + "\r\n\r\n";
}

TEST(ObjectTexts, CutsBlocksAndKeepsBodyLinesThatLookLikeHeaders) {
  const std::string body =
      "CREATE PROCEDURE [dbo].[Report] AS\r\n\r\n"
      "-- OBJECT: fake TYPE: none\r\n" +
      std::string(60, '+') + "\r\nselect 1";
  const std::string script = "[User]\r\ndbo (id=1)\r\n\r\n" + Block("Orders", "Table", "OrderId int NOT NULL") +
                             Block("Report", "Stored Procedure", body) + Block("Odd]Name", "View", "x");
  // The leading user section is not an object. A header-like comment line and a '+' line inside
  // the body do not start a block, because the full header sequence does not follow them.
  auto objects = CutScriptObjects(script);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].Name, "Orders");
  // Each text ends with a single CRLF; the blank line that separates blocks is dropped.
  EXPECT_EQ(objects[0].Text, "OrderId int NOT NULL\r\n");
  EXPECT_EQ(objects[1].Text, body + "\r\n");
  EXPECT_EQ(objects[2].Name, "Odd]Name");
}

TEST(ObjectTexts, DictionaryFollowsTheScriptFile) {
  TempDir dir;
  const auto script = dir / "MsSqlDdl.sql";
  TSchemaCache cache;
  std::vector<std::string> notices;
  cache.Notice = [&](const std::string& s) { notices.push_back(s); };
  cache.Objects = {{"T", "Orders"}, {"SP", "Report"}};
  // Returns empty while the script file does not exist.
  EXPECT_EQ(cache.GetObjectText(script, "Orders"), "");  // no script yet

  WriteTextWithRetry(script, Block("Orders", "Table", "OrderId int") +
                                 Block("Report", "Stored Procedure", "-- sums\r\nCREATE PROCEDURE Report AS select 1") +
                                 Block("orders", "Table", "second"));
  // The file is cut once, on the first lookup after it appears. The second "orders" block differs
  // only in case, is reported as a duplicate, and the first block wins.
  EXPECT_EQ(cache.GetObjectText(script, "[ORDERS]"), "OrderId int\r\n");
  EXPECT_EQ(notices, (std::vector<std::string>{"splitting", "duplicate object"}));
  // With true the CREATE keyword becomes "alter". With false a table text gets a "create table
  // script" comment line with its bracketed name.
  EXPECT_EQ(cache.GetObjectScript(script, "report", true), "-- sums\r\nalter PROCEDURE Report AS select 1\r\n");
  EXPECT_EQ(cache.GetObjectScript(script, "Orders", false), "--<create table script> [Orders]\r\nOrderId int\r\n");
  EXPECT_EQ(notices.size(), 2u);  // unchanged file: not cut again

  // Same second, other size: cut again.
  const auto time = std::filesystem::last_write_time(script);
  WriteTextWithRetry(script, Block("Orders", "Table", "OrderId bigint"));
  std::filesystem::last_write_time(script, time);
  EXPECT_EQ(cache.GetObjectText(script, "orders"), "OrderId bigint\r\n");
  // The new script has no Report block, so its text is gone.
  EXPECT_EQ(cache.GetObjectText(script, "report"), "");

  // After Clear, a script file that does not exist gives empty text.
  cache.Clear();
  EXPECT_EQ(cache.GetObjectText(dir / "other.sql", "orders"), "");
}

}  // namespace
}  // namespace dorvan
