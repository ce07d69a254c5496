/*
 * Tests SplitDdl, which cuts the lines of a schema script into object records. A block starts only
 * at an "OBJECT: … TYPE: … OWNER: …" header with a line of 60 '+' just before it and a line of 60
 * '=' just after it. The header gives the name, the full and short type and a sort rank. The lines
 * up to the next framed header become the body, each followed by CRLF. The same records then feed
 * ObjectTextByName and SortObjectsByTypeAndName, and real sample scripts are run through the path
 * that SchemaScriptFromSample builds.
 */
#include "ddl/ddl_script.h"

#include <gtest/gtest.h>

#include "ddl/sample_schema.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::ddl {
namespace {

// The two frame lines: a header counts only with kPlus directly above it and kEq directly below.
const std::string kPlus(60, '+');
const std::string kEq(60, '=');

// Hides SplitDdl's out parameter; ignoreOwners defaults to true, as in most cases below.
TObjectList Split(const std::vector<std::string>& lines, bool ignoreOwners = true) {
  TObjectList list;
  SplitDdl(lines, list, ignoreOwners);
  return list;
}

// The ranks read from these cases are Table 100, View 200, Stored Procedure 300, Function 400,
// Trigger 500 and 900 for anything unknown. With ignoreOwners false, " OWNER: dbo" stays in the
// full type, so no known type matches and the result is "[-]"/900. A "TR" header is written back
// as full "Trigger".
TEST(SplitDdl, HeaderGivesNameAndType) {
  struct Case {
    std::string header;
    bool ignoreOwners;
    std::string name, full, lite;
    std::uint32_t rank;
  } cases[] = {
      {"OBJECT: Orders TYPE: Table OWNER: dbo", true, "Orders", "Table", "T", 100},
      {"OBJECT: Orders TYPE: Table OWNER: dbo", false, "Orders", "Table OWNER: dbo", "[-]", 900},
      {"OBJECT: v1 TYPE: View OWNER: ", true, "v1", "View", "V", 200},
      {"OBJECT: p TYPE: Stored Procedure OWNER: sales", true, "p", "Stored Procedure", "SP", 300},
      {"OBJECT: f TYPE: Function OWNER: dbo", true, "f", "Function", "FN", 400},
      {"OBJECT: trg TYPE: TR OWNER: dbo", true, "trg", "Trigger", "TR", 500},
      {"OBJECT: trg TYPE: Trigger OWNER: dbo", true, "trg", "Trigger", "TR", 500},
      {"OBJECT: ck TYPE: C  OWNER: dbo", true, "ck", "C ", "[-]", 900},
      {"OBJECT: tt TYPE: TableType OWNER: dbo", true, "tt", "TableType", "[-]", 900},
      {"OBJECT: a]b TYPE: View] x OWNER: dbo", true, "a]b", "View", "V", 200},
  };
  for (const auto& c : cases) {
    // Each header gets a one-line body "x", so exactly one record is expected.
    auto list = Split({kPlus, c.header, kEq, "x"}, c.ignoreOwners);
    ASSERT_EQ(list.size(), 1u) << c.header;
    EXPECT_EQ(list[0]->ObjectName, c.name) << c.header;
    EXPECT_EQ(list[0]->ObjectTypeFull, c.full) << c.header;
    EXPECT_EQ(list[0]->ObjectTypeLite, c.lite) << c.header;
    EXPECT_EQ(list[0]->ObjectTypeSortOrder, c.rank) << c.header;
  }
}

// The collation and user sections before the first framed header make no object. Each body line
// loses its trailing spaces and gets CRLF, blank lines included. The header and frame lines inside
// p1's body are not a frame around a header, so they stay as body text.
TEST(SplitDdl, BodiesKeepTheirLinesAndOnlyFramedHeadersCount) {
  std::vector<std::string> lines = {
      "[Database Collation]", "SQL_Latin1_General_CP1_CI_AS", "[User]", "dbo (id=1)", "",
      kPlus, "OBJECT: t1 TYPE: Table OWNER: dbo", kEq,
      "", "id int NOT NULL  ", "", "name nvarchar(20) NULL", "", "PRIMARY KEY: id", "", "",
      kPlus, "OBJECT: p1 TYPE: Stored Procedure OWNER: dbo", kEq,
      "create procedure p1 as",
      "-- OBJECT: fake TYPE: Table OWNER: dbo",
      "OBJECT: fake TYPE: Table",  // not framed: body text
      kEq,                         // not around a header: body text
      "select 1 -- by OWNER: me",
      "", ""};
  auto list = Split(lines);
  ASSERT_EQ(list.size(), 2u);
  // ObjectLine keeps the header without its OWNER part.
  EXPECT_EQ(list[0]->ObjectLine, "OBJECT: t1 TYPE: Table");
  EXPECT_EQ(list[0]->ObjectTextOriginal,
            "id int NOT NULL\r\n\r\nname nvarchar(20) NULL\r\n\r\nPRIMARY KEY: id\r\n\r\n\r\n");
  EXPECT_EQ(list[1]->ObjectTextOriginal,
            "create procedure p1 as\r\n-- OBJECT: fake TYPE: Table OWNER: dbo\r\nOBJECT: fake TYPE: Table\r\n" + kEq +
                "\r\nselect 1 -- by OWNER: me\r\n\r\n\r\n");
  // 5 is the place of t1's '+' frame line, counting from zero.
  EXPECT_EQ(list[0]->StartingLine, 5);
  // An unframed header gives nothing, and so does an empty input.
  EXPECT_TRUE(Split({"[User]", "dbo", "OBJECT: x TYPE: Table"}).empty());
  EXPECT_TRUE(Split({}).empty());
}

TEST(SplitDdl, LookupByNameAndSortOrder) {
  auto list = Split({kPlus, "OBJECT: Zeta TYPE: Table OWNER: dbo", kEq, "a int NULL",
                     kPlus, "OBJECT: alpha TYPE: Table OWNER: dbo", kEq, "b int NULL",
                     kPlus, "OBJECT: v TYPE: View OWNER: dbo", kEq, "create view v as select 1",
                     kPlus, "OBJECT: ck TYPE: C  OWNER: dbo", kEq, "([a]>(0))",
                     kPlus, "OBJECT: Alpha TYPE: TR OWNER: dbo", kEq, "create trigger Alpha"});
  // The lookup trims the name and ignores case: "  ZETA " finds Zeta. When "alpha" and "Alpha"
  // both exist, the record earlier in the list wins. A miss returns "".
  EXPECT_EQ(ObjectTextByName(list, "  ZETA "), "a int NULL\r\n");
  EXPECT_EQ(ObjectTextByName(list, "alpha"), "b int NULL\r\n");  // the first of the name
  EXPECT_EQ(ObjectTextByName(list, "nothing"), "");
  TListX merged;
  // TListX holds raw pointers into list, so list must outlive merged.
  for (auto& o : list) merged.Items().push_back(o.get());
  SortObjectsByTypeAndName(merged);
  std::vector<std::string> order;
  for (auto* o : merged.Items()) order.push_back(o->ObjectTypeLite + " " + o->ObjectName);
  // The order is by rank, highest first (900, 500, 200, 100), then by name ignoring case, so
  // "alpha" comes before "Zeta".
  EXPECT_EQ(order, (std::vector<std::string>{"[-] ck", "TR Alpha", "V v", "T alpha", "T Zeta"}));
}

TEST(SplitDdl, RealScriptsKeepEveryObjectText) {
  // Skipped rather than failed when the samples folder is missing.
  if (!std::filesystem::is_directory(test::SamplesDir() / "tsql")) GTEST_SKIP() << "no sample scripts";
  for (const char* file : {"tsql/sakila/sql-server-sakila-schema.2022-03.sql",
                           "tsql/adventureworks/instawdb.2023-08.sql", "tsql/pubs/instpubs.sql"}) {
    std::string script = test::SchemaScriptFromSample(test::SamplesDir() / file);
    auto lines = SplitTextLines(script);
    size_t blocks = 0;
    // Every header line the script builder writes starts with "OBJECT: ". The count of such lines
    // is therefore the number of records expected.
    for (const auto& l : lines) blocks += StartsWith(l, "OBJECT: ");
    auto list = Split(lines);
    ASSERT_GT(list.size(), 10u) << file;
    EXPECT_EQ(list.size(), blocks) << file;
    for (const auto& o : list) {
      // Every sample object must map to a known type and keep a non-blank body.
      EXPECT_NE(o->ObjectTypeLite, "[-]") << o->ObjectLine;
      EXPECT_FALSE(Trim(o->ObjectTextOriginal).empty()) << o->ObjectLine;
    }
  }
  // A view's text comes back as the script holds it, line for line.
  std::string script = test::SchemaScriptFromSample(test::SamplesDir() / "tsql/sakila/sql-server-sakila-schema.2022-03.sql");
  auto list = Split(SplitTextLines(script));
  std::string view = ObjectTextByName(list, "customer_list");
  EXPECT_TRUE(IStartsWith(view, "CREATE VIEW customer_list")) << view;
  EXPECT_NE(view.find("\r\nFROM customer AS cu JOIN address AS a"), std::string::npos) << view;
  std::string table = ObjectTextByName(list, "actor");
  // A table body is the column lines, a blank line and the key line. It is followed by the two
  // CRLF that SchemaBlock appends, so three line ends follow "PRIMARY KEY: actor_id".
  EXPECT_EQ(table, "actor_id INT NOT NULL IDENTITY\r\nfirst_name VARCHAR(45) NOT NULL\r\n"
                   "last_name VARCHAR(45) NOT NULL\r\nlast_update DATETIME NOT NULL\r\n\r\nPRIMARY KEY: actor_id\r\n\r\n\r\n");
}

}  // namespace
}  // namespace dorvan::ddl
