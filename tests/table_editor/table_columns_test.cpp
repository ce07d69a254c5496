// The descriptor line read into the editor's rows, and the type text rule.
#include <gtest/gtest.h>

#include "table_editor/table_columns.h"

namespace dorvan {
namespace {

// Each cell is one column's descriptor: name, type, an optional length or precision and scale,
// then the flags REQ, IDENT, PK and DEF=. The cases show several rules. REQ clears nullable. MAX
// and -1 both give (MAX). decimal's two numbers join as (10,2). [colon] inside a default reads
// back as ':'. A name may contain a blank.
TEST(TableColumnsTest, DescriptorCellsBecomeRows) {
  struct Case {
    const char* cell;
    const char* name;
    const char* type;
    bool nullable, identity, key;
    // A null pointer means the row must have no default at all. "" (the last case, "DEF=" with
    // nothing after it) expects a default that is present but empty.
    const char* defaultText;  // nullptr: none
  };
  const Case cases[] = {
      {"Id:int:REQ:IDENT:PK", "Id", "int", false, true, true, nullptr},
      {"Name:nvarchar:100", "Name", "nvarchar(100)", true, false, false, nullptr},
      {"Notes:nvarchar:MAX", "Notes", "nvarchar(MAX)", true, false, false, nullptr},
      {"Blob:varbinary:-1", "Blob", "varbinary(MAX)", true, false, false, nullptr},
      {"Hash:varbinary:16:REQ", "Hash", "varbinary(16)", false, false, false, nullptr},
      {"Price:decimal:10:2:REQ:DEF=((0))", "Price", "decimal(10,2)", false, false, false, "((0))"},
      {"At:datetime2:3", "At", "datetime2(3)", true, false, false, nullptr},
      {"Stamp:time:DEF=('12[colon]30')", "Stamp", "time", true, false, false, "('12:30')"},
      {"Order Details:int:DEF=", "Order Details", "int", true, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    // SCOPED_TRACE above tags every failure in this loop with the cell being read, because all
    // cases share the same assertions.
    auto rows = ParseColumnDescriptors(c.cell);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, c.name);
    EXPECT_EQ(rows[0].type, c.type);
    EXPECT_EQ(rows[0].nullable, c.nullable);
    EXPECT_EQ(rows[0].identity, c.identity);
    EXPECT_EQ(rows[0].key, c.key);
    // Presence is checked on its own so that an empty default is told apart from no default.
    EXPECT_EQ(rows[0].defaultText.has_value(), c.defaultText != nullptr);
    if (c.defaultText) {
      EXPECT_EQ(*rows[0].defaultText, c.defaultText);
    }
  }
}

// Tabs separate the columns of one line, and the rows keep the line's order.
TEST(TableColumnsTest, ALineOfSeveralColumnsAndTheEmptyLine) {
  auto rows = ParseColumnDescriptors("OrderID:int:REQ:PK\tProductID:int:REQ:PK\tDiscount:real:REQ:DEF=((0))");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].name, "ProductID");
  EXPECT_TRUE(rows[1].key);
  // A column that is not identity gets its plain type. The identity row below shows " identity"
  // appended to the type.
  EXPECT_EQ(RowTypeText(rows[2]), "real");
  // An empty line gives no rows, rather than one row with an empty name.
  EXPECT_TRUE(ParseColumnDescriptors("").empty());
  TEditorColumn ident{"Id", "int", false, true, true, {}};
  EXPECT_EQ(RowTypeText(ident), "int identity");
}

// varchar and nvarchar with no length get (50). A number or "max" after a blank becomes the
// bracketed length, with MAX upper-cased. Type names are lower-cased and a missing ')' is closed.
// Other types, including a name that merely ends in varchar, pass through unchanged.
TEST(TableColumnsTest, TypeTextRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"varchar", "varchar(50)"},       {"nvarchar 200", "nvarchar(200)"}, {"varchar(MAX)", "varchar(MAX)"},
      {"nvarchar max", "nvarchar(MAX)"}, {"NVARCHAR", "nvarchar(50)"},     {"varchar(20", "varchar(20)"},
      {"int", "int"},                   {"decimal(10,2)", "decimal(10,2)"}, {"xvarchar", "xvarchar"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ApplyTypeTextRule(in), out) << in;
}

}  // namespace
}  // namespace dorvan
