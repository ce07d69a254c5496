#include "compare/compare_engine.h"

#include <gtest/gtest.h>

#include "ddl/sample_schema.h"
#include "util/text.h"

namespace dorvan::compare {
namespace {

using test::SchemaBlock;

std::vector<std::string> Lines(const std::string& script) { return SplitTextLines(script); }

std::vector<std::string> States(const TDdlComparison& c) {
  std::vector<std::string> out;
  for (const auto* o : c.Merged())
    out.push_back(std::string(StateName(StateOf(*o))) + " " + o->ObjectTypeLite + " " + o->ObjectName);
  return out;
}

TEST(Comparison, MergeGivesEveryNameOnceWithItsState) {
  std::string left = SchemaBlock("Orders", "Table", "dbo", "Id int NOT NULL\r\nTitle nvarchar(20) COLLATE Latin1_General_CI_AS NULL\r\n") +
                     SchemaBlock("OnlyLeft", "Table", "dbo", "a int NULL\r\n") +
                     SchemaBlock("p", "Stored Procedure", "dbo", "-- v1\r\nCREATE PROCEDURE [dbo].[p] @a int = NULL\r\nAS\r\nselect 1\r\n") +
                     SchemaBlock("Same", "View", "dbo", "create view Same as select 1\r\n") +
                     SchemaBlock("Empty", "View", "dbo", "\r\n") +
                     SchemaBlock("Mixed", "Table", "dbo", "x int NULL\r\n");
  std::string right = SchemaBlock("ORDERS", "Table", "sales", "Title nvarchar(20) COLLATE French_CI_AS NULL\r\nId int NOT NULL\r\n") +
                      SchemaBlock("p", "Stored Procedure", "dbo", "create procedure p @a int=NULL\r\nas\r\n  select 2\r\n") +
                      SchemaBlock("same", "View", "dbo", "CREATE VIEW [dbo].Same AS SELECT 1\r\n") +
                      SchemaBlock("Empty", "View", "dbo", "") +
                      SchemaBlock("OnlyRight", "Function", "dbo", "create function f() returns int as begin return 1 end\r\n") +
                      SchemaBlock("Mixed", "View", "dbo", "x int NULL\r\n");  // matched by name, whatever the type
  TDdlComparison c;
  c.Compare(Lines(left), Lines(right));
  EXPECT_EQ(States(c), (std::vector<std::string>{"right-only FN OnlyRight", "modified SP p", "empty-in-both V Empty",
                                                 "identical V Same", "identical T Mixed", "left-only T OnlyLeft",
                                                 "identical T Orders"}));
  // Owners count when they are kept: every header then has an unknown type.
  c.Options.IgnoreOwners = false;
  c.Compare(Lines(left), Lines(right));
  for (const auto* o : c.Merged()) EXPECT_EQ(o->ObjectTypeLite, "[-]");
  // Letter case matters once asked for.
  c.Options = {};
  c.Options.CaseSensitive = true;
  c.Compare(Lines(left), Lines(right));
  EXPECT_EQ(StateOf(*c.Merged()[3]), TObjectState::Modified) << c.Merged()[3]->ObjectName;
  EXPECT_FALSE(c.CompareFiles("/nonexistent/a.sql", "/nonexistent/b.sql"));
  EXPECT_EQ(c.Merged().size(), 7u);  // a missing file changes nothing
}

TEST(Comparison, FiltersListsAndTree) {
  std::string left = SchemaBlock("t1", "Table", "dbo", "a int NULL\r\n") + SchemaBlock("t2", "Table", "dbo", "a int NULL\r\n") +
                     SchemaBlock("v1", "View", "dbo", "create view v1 as select 1\r\n") +
                     SchemaBlock("sp_helpdiagrams", "Stored Procedure", "dbo", "create procedure x as select 1\r\n") +
                     SchemaBlock("e", "View", "dbo", "") +
                     SchemaBlock("ck", "C ", "dbo", "([a]>(0))\r\n");
  std::string right = SchemaBlock("t1", "Table", "dbo", "a bigint NULL\r\n") + SchemaBlock("t3", "Table", "dbo", "a int NULL\r\n") +
                      SchemaBlock("v1", "View", "dbo", "create view v1 as select 1\r\n") + SchemaBlock("e", "View", "dbo", "");
  TDdlComparison c;
  c.Compare(Lines(left), Lines(right));
  auto items = [&](const TFilterOptions& f) {
    std::vector<std::string> out;
    for (const auto& l : c.Filter(f)) out.push_back(l.LeftItem + "|" + l.RightItem);
    return out;
  };
  TFilterOptions all;
  EXPECT_EQ(items(all), (std::vector<std::string>{
                            "<font color=blue><b>[[-]] ck|", "[V] e EMPTY IN BOTH|[V] e EMPTY IN BOTH", "[V] v1|[V] v1",
                            "<font color=black><b>[T] t1|<font color=black><b>[T] t1", "<font color=blue><b>[T] t2|",
                            "|<font color=#800000><b>[T] t3"}));
  TFilterOptions f;
  f.NameFilter = "t -t3";
  f.Identical = false;
  EXPECT_EQ(items(f), (std::vector<std::string>{"<font color=black><b>[T] t1|<font color=black><b>[T] t1",
                                                "<font color=blue><b>[T] t2|"}));
  f = {};
  f.Tables = f.Other = false;
  f.Modified = f.LeftOnly = f.RightOnly = false;
  EXPECT_EQ(items(f), (std::vector<std::string>{"[V] e EMPTY IN BOTH|[V] e EMPTY IN BOTH", "[V] v1|[V] v1"}));

  auto tree = BuildTree(c.Filter(all));
  std::vector<std::string> groups;
  for (const auto& g : tree) {
    std::string s = g.Caption + ":";
    for (const auto& n : g.Nodes) s += " " + n.Text + "=" + std::to_string(static_cast<int>(n.State));
    groups.push_back(s);
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"Tables: t1=4 t2=2 t3=3", "Views: v1=1", "Procedures:", "Functions:",
                                              "Triggers:", "Other: ck=2"}));
  EXPECT_EQ(ObjectNameOfItem("<font color=blue><b>[T] t2 "), "t2");
}

TEST(LineMarking, DifferenceColumnAndListItems) {
  struct Case {
    std::string l, r;
    bool cs, trim;
    std::optional<size_t> col;
  } cases[] = {
      {"abc", "abd", false, true, 2},   {"abc", "abcd", false, true, 3}, {"abc", "ABC", false, true, std::nullopt},
      {"abc", "ABC", true, true, 0},    {"  abc", "abc ", false, true, std::nullopt},
      {"  abc", "abc", false, false, 0}, {"a\tb", "a b", false, true, std::nullopt}, {"a\tb", "a b", false, false, 1},
      {"", "x", false, true, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DifferenceColumn(c.l, c.r, c.cs, c.trim), c.col) << c.l << "|" << c.r;

  std::vector<TDetailLine> l = {{"select a < b", {}}, {"same", {}}, {"extra", {}}};
  std::vector<TDetailLine> r = {{"select a <= b", {}}, {"same", {}}};
  MarkDifferences(l, r, false, true);
  EXPECT_EQ(DetailListItem(l[0]), "select a &lt;<font color=red> b");
  EXPECT_EQ(DetailListItem(r[0]), "select a &lt;<font color=red>= b");
  EXPECT_EQ(l[0].Text, "select a < b");  // the raw line stays for copying
  EXPECT_FALSE(l[1].MarkColumn);
  EXPECT_FALSE(l[2].MarkColumn);
}

TEST(Comparison, DetailsComeFromEitherSide) {
  std::string left = SchemaBlock("p", "Stored Procedure", "dbo",
                                 "\r\nCREATE PROCEDURE p @to varchar(50) = 'ops@example.com', @n int\r\nAS\r\nselect @n\r\n");
  std::string right = SchemaBlock("r", "View", "dbo", "create view r as select 1\r\n") +
                      SchemaBlock("p", "Stored Procedure", "dbo", "CREATE PROCEDURE p @to varchar(50), @n int\r\nAS\r\nselect @n\r\n");
  TDdlComparison c;
  c.Compare(Lines(left), Lines(right));
  TObjectDetails d = c.Details(" P ");
  ASSERT_TRUE(d.Found);
  EXPECT_EQ(d.TypeFull, "Stored Procedure");
  // The original text, for scripts and copies; the display form breaks the
  // header at every "@", the literal's too.
  EXPECT_EQ(d.LeftText, "CREATE PROCEDURE p @to varchar(50) = 'ops@example.com', @n int\r\nAS\r\nselect @n\r\n\r\n\r\n");
  ASSERT_GE(d.LeftLines.size(), 4u);
  EXPECT_EQ(d.LeftLines[0].Text, "CREATE PROCEDURE p");
  EXPECT_EQ(d.LeftLines[1].Text, " @to varchar(50) = 'ops");
  EXPECT_EQ(d.LeftLines[2].Text, " @example.com',");
  EXPECT_EQ(d.RightLines[1].Text, " @to varchar(50),");
  EXPECT_EQ(d.LeftLines[1].MarkColumn, std::optional<size_t>(16));
  EXPECT_FALSE(d.LeftLines[0].MarkColumn);
  // Copies give the exact text, "<" and the literal included.
  TObjectDetails marked = c.Details("p");
  marked.LeftLines.push_back({"select 1 < 2", 4});
  EXPECT_TRUE(EndsWith(ObjectCopyText(marked, true), "\r\nselect 1 < 2\r\n"));
  EXPECT_TRUE(StartsWith(ObjectCopyText(marked, true), "SP - p\r\nCREATE PROCEDURE p\r\n"));
  EXPECT_EQ(CopyRows(marked.LeftLines, {0, marked.LeftLines.size() - 1}), "CREATE PROCEDURE p\r\nselect 1 < 2");
  EXPECT_EQ(CopyRows({}, {}), "-");
  TObjectDetails onlyRight = c.Details("r");
  EXPECT_TRUE(onlyRight.Found);
  EXPECT_TRUE(onlyRight.LeftLines.empty());
  EXPECT_EQ(onlyRight.RightLines[0].Text, "create view r as select 1");
  EXPECT_FALSE(c.Details("nothing").Found);
}

TEST(Comparison, RealReleasesOfTheSameSchema) {
  if (!std::filesystem::is_directory(test::SamplesDir() / "tsql")) GTEST_SKIP() << "no sample scripts";
  auto script = [](const char* f) { return Lines(test::SchemaScriptFromSample(test::SamplesDir() / "tsql" / f)); };
  TDdlComparison c;
  c.Compare(script("sakila/sql-server-sakila-schema.2021-07.sql"), script("sakila/sql-server-sakila-schema.2022-03.sql"));
  std::vector<std::string> modified;
  for (const auto* o : c.Merged())
    if (StateOf(*o) != TObjectState::Identical) modified.push_back(o->ObjectName);
  // The second release widened the small integer key columns.
  EXPECT_EQ(modified, (std::vector<std::string>{"category", "city", "country", "film", "film_category", "film_text",
                                                "language", "payment", "rental", "staff", "store"}));
  // Whitespace and layout changes between the AdventureWorks releases do not count.
  c.Compare(script("adventureworks/instawdb.2023-08.sql"), script("adventureworks/instawdb.2025-11.sql"));
  EXPECT_GT(c.Merged().size(), 100u);
  for (const auto* o : c.Merged()) EXPECT_EQ(StateOf(*o), TObjectState::Identical) << o->ObjectName;
}

}  // namespace
}  // namespace dorvan::compare
