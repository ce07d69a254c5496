/*
 * Checks the chart logic for query results: which label column, value columns and chart kind are
 * picked by default, and how a kept choice is fitted to a new result. It also checks how
 * BuildChartData turns rows into axes, series and notes, or into a Problem text, and how choices
 * kept per page are written to lines and read back. Results are built from gateway-style lines: a
 * header of Name:type fields, then rows, with "<td>" between cells and "<dorvan:null>" for NULL.
 */
#include "workspace/result_chart.h"

#include <gtest/gtest.h>

#include "dataset/dataset.h"

using namespace dorvan;

namespace {

// A result as the gateway sends it: a header line, then rows ("<td>" between cells).
std::unique_ptr<TDataSet> Result(std::vector<std::string> lines) {
  auto ds = std::make_unique<TDataSet>();
  ds->LoadFromSl_HtmlTd(lines);
  return ds;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  // Joins with "|" so a list can be compared as one string; an empty list gives "".
  for (const std::string& x : v) s += (s.empty() ? "" : "|") + x;
  return s;
}

TEST(ResultChart, TheChoiceMadeWhenAResultArrives) {
  // A text column is the label ahead of a date, and a date label makes a line, as do 3,000 rows.
  // AutoRowId is left out, and columns whose names end in Id or _id, in any case, are values only
  // when no other number is left. A bit column is never a value.
  const struct {
    const char* what;
    const char* header;
    int rows;
    const char* label;
    const char* values;
    TChartKind kind;
  } cases[] = {
      {"group by", "Country:nvarchar:60<td>n:int", 12, "Country", "n", TChartKind::Bar},
      {"numbers only", "a:int<td>b:float<td>c:decimal:10:2", 5, "", "a|b|c", TChartKind::Bar},
      {"dates as labels", "n:int<td>Day:date<td>Total:decimal:10:2", 30, "Day", "n|Total", TChartKind::Line},
      {"text before a date", "Day:date<td>Who:nvarchar:20<td>n:bigint", 3, "Who", "n", TChartKind::Bar},
      {"more rows than bars", "Name:nvarchar:20<td>v:int", 3000, "Name", "v", TChartKind::Line},
      {"row identity left out", "AutoRowId:int<td>Name:nvarchar:20<td>Price:decimal:10:2", 4, "Name", "Price",
       TChartKind::Bar},
      {"identifiers left out", "OrderId:int<td>Customer:nvarchar:20<td>customer_id:int<td>Total:decimal:10:2", 5,
       "Customer", "Total", TChartKind::Bar},
      {"identifiers beside a number", "Name:nvarchar:20<td>CustomerId:int<td>ID:int<td>Paid:int", 5, "Name", "Paid",
       TChartKind::Bar},
      {"identifiers when nothing else", "Name:nvarchar:20<td>CustomerId:int<td>Id:int", 5, "Name", "CustomerId|Id",
       TChartKind::Bar},
      {"nothing numeric", "Name:nvarchar:20<td>Note:ntext<td>Flag:bit", 4, "Name", "", TChartKind::Bar},
  };
  for (const auto& c : cases) {
    // Only the header is loaded; the row count is passed on its own, so the choice rests on the
    // fields and that count.
    const TChartChoice choice = DefaultChartChoice(Result({c.header})->Fields(), c.rows);
    EXPECT_EQ(choice.Label, c.label) << c.what;
    EXPECT_EQ(Joined(choice.Values), c.values) << c.what;
    EXPECT_EQ(choice.Kind, c.kind) << c.what;
  }
}

TEST(ResultChart, NumbersAndDatesAreOfferedFirst) {
  auto ds =
      Result({"AutoRowId:int<td>Name:nvarchar:20<td>Born:date<td>Flag:bit<td>Age:int<td>Note:ntext<td>"
              "Score:float"});
  std::vector<std::string> names;
  for (int i : ValueColumnOrder(ds->Fields())) names.push_back(ds->FieldName(i));
  // Numbers come first, then dates, then texts, then the bit column, each group in column order;
  // AutoRowId is not offered.
  EXPECT_EQ(Joined(names), "Age|Score|Born|Name|Note|Flag");
}

TEST(ResultChart, AKeptChoiceAppliesOnlyWhileItsColumnsAreThere) {
  auto ds = Result({"Country:nvarchar:60<td>n:int<td>total:float", "Sweden<td>3<td>1.5"});
  TChartChoice kept{TChartKind::Pie, "country", {"TOTAL"}};
  // Names are matched regardless of case and returned as the result spells them.
  TChartChoice chosen = ChoiceForResult(kept, ds->Fields(), 1);
  EXPECT_EQ(chosen, (TChartChoice{TChartKind::Pie, "Country", {"total"}})) << "the result's spelling";

  kept.Values = {"total", "n"};
  // Values come back in the result's column order, not in the kept order.
  EXPECT_EQ(ChoiceForResult(kept, ds->Fields(), 1).Values, (std::vector<std::string>{"n", "total"}));

  // A kept choice loses out to the default when its label or a value column is missing or it has
  // no values, and so does no kept choice at all.
  for (TChartChoice stale :
       {TChartChoice{TChartKind::Line, "City", {"n"}}, TChartChoice{TChartKind::Line, "", {"gone"}},
        TChartChoice{TChartKind::Line, "Country", {}}}) {
    EXPECT_EQ(ChoiceForResult(stale, ds->Fields(), 1), DefaultChartChoice(ds->Fields(), 1)) << stale.Label;
  }
  EXPECT_EQ(ChoiceForResult(std::nullopt, ds->Fields(), 1), DefaultChartChoice(ds->Fields(), 1));
}

TEST(ResultChart, CellsThatAreNoNumbersAreLeftOutAndCountedNeverZero) {
  auto ds = Result({"Country:nvarchar:60<td>n:int<td>Code:nvarchar:10", "Sweden<td>3<td>12.5",
                    "Norway<td><dorvan:null><td>n/a", "Chile<td>7<td><dorvan:null>", "Peru<td>-2<td> 4 "});
  // On a category axis, X is the category index. Norway's NULL n drops index 1 from the first
  // series. In Code, "n/a" and the NULL drop out while " 4 " still reads as 4, so the note counts
  // 1 + 2 = 3 cells.
  TChartData data = BuildChartData(*ds, {TChartKind::Line, "Country", {"n", "Code"}});
  ASSERT_TRUE(data.Problem.empty()) << data.Problem;
  EXPECT_EQ(data.XAxis, TChartAxis::Category);
  EXPECT_EQ(Joined(data.Categories), "Sweden|Norway|Chile|Peru");
  ASSERT_EQ(data.Series.size(), 2u);
  EXPECT_EQ(data.Series[0].X, (std::vector<double>{0, 2, 3}));
  EXPECT_EQ(data.Series[0].Y, (std::vector<double>{3, 7, -2}));
  EXPECT_EQ(data.Series[1].X, (std::vector<double>{0, 3}));
  EXPECT_EQ(data.Series[1].Y, (std::vector<double>{12.5, 4}));
  EXPECT_EQ(Joined(data.Notes), "3 cells are NULL or not numbers and are not drawn");

  // Bars keep a place per category: the left-out cell has no value, not 0.
  data = BuildChartData(*ds, {TChartKind::Bar, "Country", {"n"}});
  ASSERT_EQ(data.Series.size(), 1u);
  EXPECT_EQ(data.Series[0].BarValues, (std::vector<std::optional<double>>{3.0, std::nullopt, 7.0, -2.0}));
  // Only n is drawn now, so the note counts its single NULL and uses the singular.
  EXPECT_EQ(Joined(data.Notes), "1 cell is NULL or not a number and is not drawn");
}

TEST(ResultChart, WhatCannotBeDrawnIsSaid) {
  auto numbers =
      Result({"Country:nvarchar:60<td>n:int<td>Born:date", "Sweden<td>-3<td>2020-01-02", "Norway<td>4<td>2021-05-06"});
  auto texts = Result({"AutoRowId:int<td>Country:nvarchar:60<td>Note:ntext", "1<td>Sweden<td>x"});
  auto empty = Result({"Country:nvarchar:60<td>n:int"});
  // AutoRowId does not count as numeric, so the texts result has nothing to chart, and the pie
  // refusal names the column that has negative values.
  const struct {
    const TDataSet* result;
    TChartChoice choice;
    const char* problem;
  } cases[] = {
      {texts.get(), {TChartKind::Bar, "Country", {}}, "No numeric column to chart"},
      {numbers.get(), {TChartKind::Bar, "Country", {}}, "Choose a value column to chart"},
      {numbers.get(), {TChartKind::Pie, "Country", {"n"}}, "A pie cannot show negative values, and n has some"},
      {numbers.get(),
       {TChartKind::Line, "Country", {"n", "Born"}},
       "Dates and numbers cannot share one axis: choose value columns of one kind"},
      {numbers.get(), {TChartKind::Bar, "Country", {"Born"}}, "Dates can be drawn as a line or scatter only"},
      {numbers.get(), {TChartKind::Bar, "City", {"n"}}, "The result has no column City"},
      {empty.get(), {TChartKind::Bar, "Country", {"n"}}, "The result has no rows to chart"},
  };
  for (const auto& c : cases) {
    const TChartData data = BuildChartData(*c.result, c.choice);
    EXPECT_EQ(data.Problem, c.problem);
    // A Problem always comes with no series at all.
    EXPECT_TRUE(data.Series.empty()) << c.problem;
  }
}

TEST(ResultChart, LabelAxes) {
  auto ds = Result({"Day:datetime<td>x:float<td>Name:nvarchar:10<td>v:int", "2024-02-29 13:45:01.123<td>0.5<td>a<td>1",
                    "<dorvan:null><td><dorvan:null><td>a<td>2", "1970-01-02 00:00:00.000<td>-1e3<td>a<td>3"});
  // Dates: milliseconds since 1970 as written.
  TChartData data = BuildChartData(*ds, {TChartKind::Scatter, "Day", {"v"}});
  EXPECT_EQ(data.XAxis, TChartAxis::Date);
  EXPECT_EQ(data.XDateType, FieldType::DateTime);
  ASSERT_EQ(data.Series.size(), 1u);
  // 2024-02-29 13:45:01.123 is 1,709,214,301 s and 123 ms after 1970, taken with no zone shift,
  // and 1970-01-02 is one day, 86,400,000 ms.
  EXPECT_EQ(data.Series[0].X, (std::vector<double>{1709214301123.0, 86400000.0}));
  EXPECT_EQ(data.Series[0].Y, (std::vector<double>{1, 3}));
  // The row with a NULL Day is left out and counted in the note.
  EXPECT_EQ(Joined(data.Notes), "1 row has no Day to place it and is not drawn");
  // Numbers.
  data = BuildChartData(*ds, {TChartKind::Line, "x", {"v"}});
  EXPECT_EQ(data.XAxis, TChartAxis::Number);
  // -1e3 reads as -1000, and the row with a NULL x is dropped.
  EXPECT_EQ(data.Series[0].X, (std::vector<double>{0.5, -1000}));
  // The row number.
  data = BuildChartData(*ds, {TChartKind::Line, "", {"v"}});
  EXPECT_EQ(data.XAxis, TChartAxis::Number);
  EXPECT_EQ(data.XTitle, "Row");
  // Without a label column, rows are numbered from 1.
  EXPECT_EQ(data.Series[0].X, (std::vector<double>{1, 2, 3}));
  // Repeated labels are told apart, a category axis holds each once.
  data = BuildChartData(*ds, {TChartKind::Bar, "Name", {"v"}});
  EXPECT_EQ(Joined(data.Categories), "a|a (2)|a (3)");
  EXPECT_EQ(Joined(data.Notes), "Labels that repeat are told apart by (2), (3), ...");
  // Dates as values: a line or scatter on a date axis.
  data = BuildChartData(*ds, {TChartKind::Line, "Name", {"Day"}});
  // A date value column puts dates on the Y axis, and the NULL Day cell is counted in the notes.
  EXPECT_EQ(data.YAxis, TChartAxis::Date);
  EXPECT_EQ(Joined(data.Notes),
            "Labels that repeat are told apart by (2), (3), ...|1 cell is NULL or not a date and is not drawn");
}

TEST(ResultChart, ManyRows) {
  std::vector<std::string> lines = {"Name:nvarchar:20<td>v:int<td>w:float"};
  for (int i = 0; i < 3000; ++i) lines.push_back("n" + std::to_string(i) + "<td>" + std::to_string(i) + "<td>0.5");
  auto ds = Result(lines);
  // Bars stop at the first 200 rows, and a note says so.
  TChartData bars = BuildChartData(*ds, {TChartKind::Bar, "Name", {"v"}});
  EXPECT_EQ(bars.Categories.size(), 200u);
  EXPECT_EQ(bars.Series[0].BarValues.size(), 200u);
  EXPECT_EQ(Joined(bars.Notes), "Only the first 200 of 3,000 rows are drawn as bars; a line shows them all");
  // A pie draws only the first value column and has the same 200-row limit, with a note for each.
  TChartData pie = BuildChartData(*ds, {TChartKind::Pie, "Name", {"v", "w"}});
  EXPECT_EQ(pie.Series.size(), 1u);
  EXPECT_EQ(Joined(pie.Notes),
            "A pie shows one value column: only v is drawn|"
            "Only the first 200 of 3,000 rows are drawn as slices; a line shows them all");
  // A line keeps all 3,000 points but counts rows on the axis instead of writing 3,000 labels.
  TChartData line = BuildChartData(*ds, {TChartKind::Line, "Name", {"v", "w"}});
  EXPECT_EQ(line.XAxis, TChartAxis::Number);
  EXPECT_EQ(line.XTitle, "Row");
  EXPECT_EQ(line.Series[1].X.size(), 3000u);
  EXPECT_EQ(Joined(line.Notes), "Too many labels to write (3,000): the axis counts rows");
}

TEST(ResultChart, ChoicesKeptPerPageSurviveTheirLines) {
  TChartChoices choices;
  choices.Set("editor_001.sql", {TChartKind::Pie, "Country", {"n"}});
  choices.Set("editor_002.sql", {TChartKind::Scatter, "", {"a\tb", "back\\slash", "line\nbreak", "blank "}});
  choices.Set("editor_003.sql", {TChartKind::Line, "Day", {"x", "y"}});
  // Each choice goes on one line of page, kind, label and values. Tabs, backslashes, newlines and
  // a trailing blank in the values are written so that no line holds a line break or ends in a
  // blank, and FromLines restores them.
  const std::vector<std::string> lines = choices.ToLines();
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.back(), ' ') << "the settings file trims its values";
  }
  TChartChoices back = TChartChoices::FromLines(lines);
  for (const char* page : {"editor_001.sql", "editor_002.sql", "editor_003.sql"})
    EXPECT_EQ(back.Find(page), choices.Find(page)) << page;

  // Renumbered pages take their choice along; a deleted one loses it.
  back.Rename({{"editor_003.sql", "editor_001.sql"}, {"editor_001.sql", "editor_002.sql"}});
  // The pairs apply together: 003's choice lands on 001 and 001's on 002, instead of 003's moving
  // on to 002 through the second pair. No choice is left on 003.
  EXPECT_EQ(back.Find("editor_001.sql"), choices.Find("editor_003.sql"));
  EXPECT_EQ(back.Find("editor_002.sql"), choices.Find("editor_001.sql"));
  EXPECT_FALSE(back.Find("editor_003.sql"));
  back.Erase("editor_002.sql");
  EXPECT_FALSE(back.Find("editor_002.sql"));

  // Lines that cannot be read are dropped, the others kept.
  TChartChoices read = TChartChoices::FromLines(
      {"editor_009.sql\tcolumn\tA\tB", "short\tbar", "bad\tbar\t\\q\tv", "editor_004.sql\tLINE\t\tv"});
  // editor_009's line has the kind "column" and "bad" has the escape \q, and neither is found.
  // "LINE" is read regardless of case, and an empty label field gives no label.
  EXPECT_FALSE(read.Find("editor_009.sql"));
  EXPECT_FALSE(read.Find("bad"));
  EXPECT_EQ(read.Find("editor_004.sql"), (TChartChoice{TChartKind::Line, "", {"v"}}));
}

}  // namespace
