// The tools of result editing without a window: "Edit field", the column
// layouts of Columns.ini, the batch edit and the F8 skeletons.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/text.h"
#include "workspace/result_edit_tools.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

TEST(EditField, FormatXmlAndTheCellItCameFrom) {
  EXPECT_EQ(FormatXmlText("<a><b>1</b></a>"), "<a>\r\n<b>1\r\n</b>\r\n</a>");

  auto ds = std::make_shared<TDataSet>();
  ds->LoadFromSl_HtmlTd({"Id:int<td>Name:nvarchar:20", "1<td>one", "2<td>", "3<td>three"});
  ds->SetMssqlTableNameForUpdate("T");
  ds->SetMssqlPrimaryKey("Id");
  TEditFieldTarget target;
  EXPECT_EQ(target.Load(ds, 2, 1), "three");
  // Another row deleted: the text still goes to row Id 3.
  ds->MoveTo(0);
  ds->Delete();
  EXPECT_EQ(target.Write("THREE"), "");
  EXPECT_EQ(ds->ValueText(ds->RecordCount() - 1, 1), "THREE");
  // The panel's text "<NULL>" writes NULL, and only that text: the empty
  // text stays a text, a text around "<NULL>" too.
  struct Case {
    const char* text;
    bool null;
  } cases[] = {{"<NULL>", true}, {"", false}, {" <NULL>", false}, {"<null>", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(target.WritePanelText(c.text), "");
    EXPECT_EQ(ds->IsNull(1, 1), c.null) << c.text;
    if (!c.null) {
      EXPECT_EQ(ds->ValueText(1, 1), c.text);
    }
  }
  EXPECT_EQ(target.Write(std::nullopt), "");
  EXPECT_TRUE(ds->IsNull(1, 1));
  // A NULL cell loads as "<NULL>"; an empty text as the empty text.
  EXPECT_EQ(target.Load(ds, 1, 1), "<NULL>");
  EXPECT_TRUE(target.LoadedNull());
  EXPECT_EQ(target.WritePanelText(""), "");
  EXPECT_EQ(target.Load(ds, 1, 1), "");
  EXPECT_FALSE(target.LoadedNull());
  // The result replaced: nothing is written anywhere.
  ds.reset();
  EXPECT_EQ(target.Write(std::string("x")), "The result the text was taken from is no longer shown");
}

TEST(ColumnLayouts, PairsByCaptionLineSavedUnderTheLockAcrossInstances) {
  TempDir dir;
  const auto file = dir / "Columns.ini";
  TColumnLayouts one(file), two(file);
  one.Load();
  two.Load();
  EXPECT_EQ(one.Save({"id", "name"}, {64, 200}), "");
  // The other instance saves without having read the first one's layout.
  EXPECT_EQ(two.Save({"64", "200"}, {10, 20}), "");
  EXPECT_EQ(one.Save({"id", "name"}, {70, 210}), "");
  one.Load();
  EXPECT_EQ(one.Lines(), (std::vector<std::string>{"id|name", "70|210", "64|200", "10|20"}));
  struct Case {
    std::vector<std::string> captions;
    std::optional<std::vector<int>> widths;
  } cases[] = {
      {{"id", "name"}, std::vector<int>{70, 210}},
      {{"name", "id"}, std::nullopt},
      // "64|200" is a caption line here, never the widths line of id|name.
      {{"64", "200"}, std::vector<int>{10, 20}},
      {{"70", "210"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(one.Find(c.captions), c.widths) << JoinCaptions(c.captions);
  EXPECT_EQ(ArrangedColumnWidth(1020, 4), 250);
  // A file that cannot be written says so.
  TColumnLayouts blocked(dir / "missing-folder" / "sub" / "Columns.ini");
  EXPECT_NE(blocked.Save({"a"}, {1}), "");
}

TEST(BatchEdit, Cases) {
  struct Case {
    const char* name;
    std::string input;
    TBatchEditOptions options;
    std::vector<std::string> lines;
    std::vector<std::string> messages;
  } cases[] = {
      {"table line, typed header, row number left out, line break undone, O'Brien",
       "orders\nAutoRowId:int\tid:int\tname:nvarchar:50\n1\t7\tO'Brien<dorvan:ln>x\n",
       {"", "id"},
       {"insert into [orders] ([id], [name])", "  select 7, N'O''Brien\r\nx'",
        "  where not exists (select * from [orders] where [id]=7)", "update [orders] set", "  [name] = N'O''Brien\r\nx'",
        "  where [id]=7"},
       {}},
      {"an empty int cell is NULL; a composite key; the table from the box",
       "OrderID:int\tProductID:int\tQuantity:smallint\n10248\t11\t\n",
       {"Order Details", "OrderID, ProductID", false, true},
       {"update [Order Details] set", "  [Quantity] = null", "  where [OrderID]=10248 and [ProductID]=11"},
       {}},
      {"a value that is no number is reported, the other lines go",
       "T\nid:int\tv:int\n1\tabc\n2\t5\n",
       {"", "id", true, false},
       {"insert into [T] ([id], [v])", "  select 2, 5", "  where not exists (select * from [T] where [id]=2)"},
       {"'abc' is not a valid integer value in line: 1\tabc"}},
      {"a missing key column",
       "T\na\tb\n1\t2\n",
       {"", "a,c"},
       {},
       {"Could not find primary key a,c, in input fields"}},
      {"no table", "a\tb\n1\t2\n", {"", "a"}, {}, {"import table not specified (input first line or table update editbox)"}},
      {"a wrong cell count", "T\na\tb\n1\n", {"", "a"}, {}, {"number of values <> number of fields in line: 1"}},
  };
  for (const auto& c : cases) {
    const TBatchEditOutput out = BatchEditScript(c.input, c.options);
    EXPECT_EQ(out.lines, c.lines) << c.name;
    EXPECT_EQ(out.messages, c.messages) << c.name;
  }
}

TEST(F8Skeletons, InsertAndUpdateWithTheirWhere) {
  const std::vector<TSkeletonField> fields = {{"id", "int", true}, {"name", "nvarchar(50)", false}};
  EXPECT_EQ(InsertSkeleton("T", fields, true),
            (std::vector<std::string>{"create proc [proc] (@id int, @name nvarchar(50))", "as", "insert into [T]",
                                      "([id], [name])", "select @id, @name"}));
  EXPECT_EQ(UpdateSkeleton("Order Details", fields, false),
            (std::vector<std::string>{"update [Order Details]", "set [name]=@name", "where [id]=@id"}));
  // Without a key the where line must be written before it runs.
  EXPECT_EQ(UpdateSkeleton("T", {{"a", "int", false}}, false).back(), "where <condition>");
}

}  // namespace
