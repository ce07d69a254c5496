/*
 * Checks a comparison view built from two schema scripts, where the fixture holds one object in
 * each comparison state. The tests cover the summary text, a selection that is kept or dropped as
 * the filter changes, and the detail lines shown for each side. They also cover which project an
 * update goes to and when it is refused, plus the texts produced for copying and for an external
 * diff.
 */
#include "compare/compare_view.h"

#include <gtest/gtest.h>

#include "ddl/sample_schema.h"
#include "util/text.h"

namespace dorvan::compare {
namespace {

using test::SchemaBlock;

class View : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orders loses its Note column on the right, so it is modified. Gone exists only on the left,
    // New only on the right, and Same has identical text on both sides.
    view.Compare(SplitTextLines(SchemaBlock("Orders", "Table", "dbo", "Id int NOT NULL\r\nNote nvarchar(20) NULL\r\n") +
                                SchemaBlock("Gone", "View", "dbo", "create view Gone as select 1\r\n") +
                                SchemaBlock("Same", "View", "dbo", "create view Same as select 1\r\n")),
                 SplitTextLines(SchemaBlock("Orders", "Table", "dbo", "Id int NOT NULL\r\n") +
                                SchemaBlock("New", "Stored Procedure", "dbo", "create procedure New as select 2\r\n") +
                                SchemaBlock("Same", "View", "dbo", "create view Same as select 1\r\n")));
  }
  // This searches the rows the current filter shows and returns -1 when the name is absent.
  // Callers look the index up again after each Refilter because rows shift when others are hidden.
  int RowOf(const std::string& name) {
    for (size_t i = 0; i < view.Rows().size(); ++i)
      if (view.Rows()[i].Object->ObjectName == name) return static_cast<int>(i);
    return -1;
  }
  TCompareView view;
};

TEST_F(View, RowsSummaryAndASelectionThatFollowsTheFilter) {
  EXPECT_EQ(view.Summary(), "4 objects: 1 identical, 1 modified, 1 left only, 1 right only");
  view.SelectRow(RowOf("Orders"));
  ASSERT_TRUE(view.Details().Found);
  // The first differing line is marked from where it starts to differ:
  // the right side has no second column, so the left one's is marked whole.
  const auto& left = view.Details().LeftLines;
  ASSERT_GE(left.size(), 2u);
  // The Id line is equal on both sides, so it carries no mark.
  EXPECT_FALSE(left[0].MarkColumn);
  EXPECT_EQ(left[1].Text, "Note nvarchar(20) NULL");
  EXPECT_EQ(left[1].MarkColumn, std::optional<size_t>(0));

  // A filter that keeps the object keeps the selection, on its new row.
  view.Filter.Identical = false;
  // Hiding identical rows removes Same, which can move Orders to a different index.
  view.Refilter();
  EXPECT_EQ(view.SelectedName(), "Orders");
  EXPECT_EQ(view.SelectedRow(), RowOf("Orders"));
  // One that drops it drops the selection and the details.
  view.Filter.NameFilter = "-orders";
  // The lowercase "-orders" still drops Orders, so this name filter matches regardless of case.
  view.Refilter();
  EXPECT_EQ(view.SelectedRow(), -1);
  EXPECT_FALSE(view.Details().Found);
  // A right-only row shows the right object's details.
  view.SelectRow(RowOf("New"));
  // New is a right-only stored procedure: its short type is SP, and only the right side has lines.
  EXPECT_EQ(view.Details().TypeLite, "SP");
  EXPECT_TRUE(view.Details().LeftLines.empty());
  EXPECT_FALSE(view.Details().RightLines.empty());
}

TEST_F(View, UpdatesGoWhereTheButtonPointsAndNeverToAHistoryFile) {
  view.SelectRow(RowOf("Orders"));
  // Each case is a direction (towardsRight, inverse), a kind of right side (project, history
  // file), the expected target, a refusal prefix and whether the script adds Note. Only updates
  // that carry the left table towards the right add the column. History-file and non-project right
  // sides are refused with an empty script.
  struct Case {
    bool towardsRight, inverse, rightIsProject, rightIsHistory;
    TUpdateTarget target;
    std::string refusal;
    bool addsNote;  // the left table's extra column goes right
  };
  const Case cases[] = {
      {true, false, true, false, TUpdateTarget::RightProject, "", true},
      {false, false, true, false, TUpdateTarget::OpenProject, "[T] Orders: ", false},
      {true, true, true, false, TUpdateTarget::OpenProject, "", true},
      {true, false, false, true, TUpdateTarget::RightProject,
       "Right database is a history file and cannot be updated", false},
      {true, false, false, false, TUpdateTarget::RightProject, "Right database cannot be updated", false},
      {false, true, false, true, TUpdateTarget::RightProject,
       "Right database is a history file and cannot be updated", false},
  };
  for (const Case& c : cases) {
    TUpdateRequest r = view.UpdateFor(c.towardsRight, c.inverse, c.rightIsProject, c.rightIsHistory);
    EXPECT_EQ(r.Target, c.target);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.Refusal, "");
    } else {
      // Only the start is compared because the refusal text goes on after the object's label.
      EXPECT_TRUE(StartsWith(r.Refusal, c.refusal)) << r.Refusal;
    }
    EXPECT_EQ(r.Script.Script.find("Note nvarchar(20) NULL") != std::string::npos, c.addsNote) << r.Script.Script;
  }
  // Clearing the selection makes every update request refuse.
  view.SelectRow(-1);
  EXPECT_EQ(view.UpdateFor(true, false, true, false).Refusal, "No object selected");
}

TEST_F(View, CopyAndExternalTextsCarryTheObjectLine) {
  view.SelectRow(RowOf("Same"));
  // Same is identical, so both sides copy the same text, headed by a type-letter and name line.
  EXPECT_EQ(view.CopyObjectText(true), view.CopyObjectText(false));
  EXPECT_TRUE(StartsWith(view.CopyObjectText(true), "V - Same\r\n"));
  // Row 0 of the right side's details comes back without its line ending.
  EXPECT_EQ(view.CopyDetailRows(false, {0}), "create view Same as select 1");
  TExternalTexts t = view.ExternalTexts();
  EXPECT_EQ(t.LeftLabel, "left - [V] Same");
  EXPECT_EQ(t.RightLabel, "right - [V] Same");
  EXPECT_EQ(t.LeftText, view.CopyObjectText(true));
}

}  // namespace
}  // namespace dorvan::compare
