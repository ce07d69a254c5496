/*
 * Tests the schema comparison engine on script text built with SchemaBlock. Compare merges the two
 * object lists and gives each name a state under the current options. Filter and BuildTree turn
 * that merged result into list items and grouped nodes, and Details builds the aligned, marked
 * line view that the copy helpers read. A TDdlComparison must be filled by Compare before Merged,
 * Filter or Details are read. Two larger tests run real sample releases and a seeded generated
 * pair whose whole result is pinned by a hash.
 */
#include "compare/compare_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "ddl/sample_schema.h"
#include "util/text.h"

namespace dorvan::compare {
namespace {

using test::SchemaBlock;

// Splits a whole script into lines, the form Compare takes for each side.
std::vector<std::string> Lines(const std::string& script) { return SplitTextLines(script); }

// Renders each merged object as "state type name" in the order Merged returns them, so one vector
// comparison checks the names, short types and states together.
std::vector<std::string> States(const TDdlComparison& c) {
  std::vector<std::string> out;
  for (const auto* o : c.Merged())
    out.push_back(std::string(StateName(StateOf(*o))) + " " + o->ObjectTypeLite + " " + o->ObjectName);
  return out;
}

TEST(Comparison, MergeGivesEveryNameOnceWithItsState) {
  // Left side: Orders has its columns in one order with one collation, OnlyLeft has no partner, p
  // and Same differ from their right partners in layout and letter case, Empty holds one blank
  // line, and Mixed is a table.
  std::string left = SchemaBlock("Orders", "Table", "dbo", "Id int NOT NULL\r\nTitle nvarchar(20) COLLATE Latin1_General_CI_AS NULL\r\n") +
                     SchemaBlock("OnlyLeft", "Table", "dbo", "a int NULL\r\n") +
                     SchemaBlock("p", "Stored Procedure", "dbo", "-- v1\r\nCREATE PROCEDURE [dbo].[p] @a int = NULL\r\nAS\r\nselect 1\r\n") +
                     SchemaBlock("Same", "View", "dbo", "create view Same as select 1\r\n") +
                     SchemaBlock("Empty", "View", "dbo", "\r\n") +
                     SchemaBlock("Mixed", "Table", "dbo", "x int NULL\r\n");
  // Right side: ORDERS differs in case, owner, column order and collation, yet must come out
  // identical under the default options; p selects 2 instead of 1, so it is the one modified
  // object.
  std::string right = SchemaBlock("ORDERS", "Table", "sales", "Title nvarchar(20) COLLATE French_CI_AS NULL\r\nId int NOT NULL\r\n") +
                      SchemaBlock("p", "Stored Procedure", "dbo", "create procedure p @a int=NULL\r\nas\r\n  select 2\r\n") +
                      SchemaBlock("same", "View", "dbo", "CREATE VIEW [dbo].Same AS SELECT 1\r\n") +
                      SchemaBlock("Empty", "View", "dbo", "") +
                      SchemaBlock("OnlyRight", "Function", "dbo", "create function f() returns int as begin return 1 end\r\n") +
                      SchemaBlock("Mixed", "View", "dbo", "x int NULL\r\n");  // matched by name, whatever the type
  TDdlComparison c;
  c.Compare(Lines(left), Lines(right));
  // Six names on each side with five shared give seven entries; Empty's blank line against nothing
  // counts as empty in both, and Mixed takes the left side's table type.
  EXPECT_EQ(States(c), (std::vector<std::string>{"right-only FN OnlyRight", "modified SP p", "empty-in-both V Empty",
                                                 "identical V Same", "identical T Mixed", "left-only T OnlyLeft",
                                                 "identical T Orders"}));
  // Owners count when they are kept: every header then has an unknown type.
  c.Options.IgnoreOwners = false;
  // The same comparison object is reused, and Compare replaces its whole result rather than adding
  // to it.
  c.Compare(Lines(left), Lines(right));
  for (const auto* o : c.Merged()) EXPECT_EQ(o->ObjectTypeLite, "[-]");
  // Letter case matters once asked for.
  c.Options = {};
  c.Options.CaseSensitive = true;
  c.Compare(Lines(left), Lines(right));
  // The fourth merged entry must now differ; the stream prints its name if it does not.
  EXPECT_EQ(StateOf(*c.Merged()[3]), TObjectState::Modified) << c.Merged()[3]->ObjectName;
  // CompareFiles reports false when the paths cannot be read.
  EXPECT_FALSE(c.CompareFiles("/nonexistent/a.sql", "/nonexistent/b.sql"));
  EXPECT_EQ(c.Merged().size(), 7u);  // a missing file changes nothing
}

TEST(Comparison, FiltersListsAndTree) {
  // Left side: sp_helpdiagrams and the type "C " show how the filter treats a system procedure and
  // an unrecognised type; e has an empty body.
  std::string left = SchemaBlock("t1", "Table", "dbo", "a int NULL\r\n") + SchemaBlock("t2", "Table", "dbo", "a int NULL\r\n") +
                     SchemaBlock("v1", "View", "dbo", "create view v1 as select 1\r\n") +
                     SchemaBlock("sp_helpdiagrams", "Stored Procedure", "dbo", "create procedure x as select 1\r\n") +
                     SchemaBlock("e", "View", "dbo", "") +
                     SchemaBlock("ck", "C ", "dbo", "([a]>(0))\r\n");
  // Right side: t1's column widens from int to bigint, t2 is gone, t3 is new, and v1 and e match.
  std::string right = SchemaBlock("t1", "Table", "dbo", "a bigint NULL\r\n") + SchemaBlock("t3", "Table", "dbo", "a int NULL\r\n") +
                      SchemaBlock("v1", "View", "dbo", "create view v1 as select 1\r\n") + SchemaBlock("e", "View", "dbo", "");
  TDdlComparison c;
  c.Compare(Lines(left), Lines(right));
  // Joins each filtered row's left and right item with "|", so a side that has no object shows as
  // an empty half.
  auto items = [&](const TFilterOptions& f) {
    std::vector<std::string> out;
    for (const auto& l : c.Filter(f)) out.push_back(l.LeftItem + "|" + l.RightItem);
    return out;
  };
  TFilterOptions all;
  // Default filter: the system procedure is not listed, the unknown type shows as "[-]", one-sided
  // rows carry a colour tag on the side they exist on, modified rows carry a black tag on both
  // sides, identical rows have no tag, and empty-in-both rows get a suffix.
  EXPECT_EQ(items(all), (std::vector<std::string>{
                            "<font color=blue><b>[[-]] ck|", "[V] e EMPTY IN BOTH|[V] e EMPTY IN BOTH", "[V] v1|[V] v1",
                            "<font color=black><b>[T] t1|<font color=black><b>[T] t1", "<font color=blue><b>[T] t2|",
                            "|<font color=#800000><b>[T] t3"}));
  TFilterOptions f;
  // Names must contain "t" and must not match "t3"; with identical rows dropped, only t1 and t2
  // remain, since v1, e and ck contain no "t".
  f.NameFilter = "t -t3";
  f.Identical = false;
  EXPECT_EQ(items(f), (std::vector<std::string>{"<font color=black><b>[T] t1|<font color=black><b>[T] t1",
                                                "<font color=blue><b>[T] t2|"}));
  f = {};
  // Turning off tables, other types and every non-identical state leaves only the views that match
  // or are empty on both sides.
  f.Tables = f.Other = false;
  f.Modified = f.LeftOnly = f.RightOnly = false;
  EXPECT_EQ(items(f), (std::vector<std::string>{"[V] e EMPTY IN BOTH|[V] e EMPTY IN BOTH", "[V] v1|[V] v1"}));

  // Here BuildTree yields six groups in a fixed order, empty ones kept. Each node's state is the
  // enum value cast to int, so t1 (modified) shows 4, t2 (left-only) 2, t3 (right-only) 3 and v1
  // (identical) 1. The empty-in-both view e gets no node.
  auto tree = BuildTree(c.Filter(all));
  std::vector<std::string> groups;
  for (const auto& g : tree) {
    std::string s = g.Caption + ":";
    for (const auto& n : g.Nodes) s += " " + n.Text + "=" + std::to_string(static_cast<int>(n.State));
    groups.push_back(s);
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"Tables: t1=4 t2=2 t3=3", "Views: v1=1", "Procedures:", "Functions:",
                                              "Triggers:", "Other: ck=2"}));
  // The name is recovered from a list item by dropping the markup, the type tag and the trailing
  // blank.
  EXPECT_EQ(ObjectNameOfItem("<font color=blue><b>[T] t2 "), "t2");
}

TEST(LineMarking, DifferenceColumnAndListItems) {
  // Each case gives the two lines, the case-sensitivity and trim flags, and the expected first
  // differing column, which is nullopt when the lines count as equal.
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
  // Worked cases: "abc" against "abcd" differs at column 3, the end of the shorter line. "abc"
  // against "ABC" is equal unless case counts. With trim on, outer blanks and a tab against a
  // space are ignored; with trim off, "  abc" differs at 0 and "a\tb" at 1. An empty line against
  // "x" differs at 0.
  for (const auto& c : cases) EXPECT_EQ(DifferenceColumn(c.l, c.r, c.cs, c.trim), c.col) << c.l << "|" << c.r;

  std::vector<TDetailLine> l = {{"select a < b", {}}, {"same", {}}, {"extra", {}}};
  std::vector<TDetailLine> r = {{"select a <= b", {}}, {"same", {}}};
  // AlignDifferences marks both sides in place and pads the shorter one; here the right side gains
  // a gap row opposite "extra".
  AlignDifferences(l, r, false, true);
  // The lines share "select a <", ten characters, so the mark falls at column 10; DetailListItem
  // escapes "<" and inserts the red tag at that column.
  EXPECT_EQ(DetailListItem(l[0]), "select a &lt;<font color=red> b");
  EXPECT_EQ(DetailListItem(r[0]), "select a &lt;<font color=red>= b");
  EXPECT_EQ(l[0].Text, "select a < b");  // the raw line stays for copying
  EXPECT_FALSE(l[1].MarkColumn);
  EXPECT_EQ(l[2].MarkColumn, std::optional<size_t>(0));  // a line the right side lacks faces a gap
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(r[2].Gap);
}

// The two texts are aligned: a line inserted on one side leaves the lines
// after it facing their equals, unmarked; changed lines face each other.
TEST(Comparison, DetailLinesAreAlignedLineByLine) {
  // Builds unmarked detail lines from plain text.
  auto lines = [](std::vector<std::string> texts) {
    std::vector<TDetailLine> out;
    for (auto& t : texts) out.push_back({std::move(t), std::nullopt});
    return out;
  };
  // Renders one side for comparison: "~" for a gap row, and "!" before a marked line's text.
  auto shown = [](const std::vector<TDetailLine>& side) {
    std::vector<std::string> out;
    for (const auto& l : side) out.push_back(l.Gap ? "~" : (l.MarkColumn ? "!" : "") + l.Text);
    return out;
  };
  // Each case gives both inputs and the expected display of each side. In the second case, b and c
  // face B2 and a gap, all marked, while a and d stay paired. In the third, "same" is matched and
  // x and y each face a gap. In the last, the right side stays empty: no gap is added and "only"
  // is not marked.
  struct Case {
    std::vector<std::string> left, right, leftShown, rightShown;
  } cases[] = {
      {{"CustomerId int", "Name nvarchar(100)", "PRIMARY KEY: CustomerId"},
       {"CustomerId int", "Name nvarchar(100)", "Email nvarchar(120)", "PRIMARY KEY: CustomerId"},
       {"CustomerId int", "Name nvarchar(100)", "~", "PRIMARY KEY: CustomerId"},
       {"CustomerId int", "Name nvarchar(100)", "!Email nvarchar(120)", "PRIMARY KEY: CustomerId"}},
      {{"a", "b", "c", "d"}, {"a", "B2", "d"}, {"a", "!b", "!c", "d"}, {"a", "!B2", "~", "d"}},
      {{"x", "same"}, {"same", "y"}, {"!x", "same", "~"}, {"~", "same", "!y"}},
      {{"only"}, {}, {"only"}, {}},
  };
  for (auto& c : cases) {
    // Names the case by its first left line, so a failure shows which case it was.
    SCOPED_TRACE(c.left.empty() ? "" : c.left[0]);
    auto l = lines(c.left), r = lines(c.right);
    AlignDifferences(l, r, true, false);
    EXPECT_EQ(shown(l), c.leftShown);
    EXPECT_EQ(shown(r), c.rightShown);
  }
}

TEST(Comparison, DetailsComeFromEitherSide) {
  // The left text starts with a blank line, and its header has a default string holding an "@",
  // which shows how the display splits the header.
  std::string left = SchemaBlock("p", "Stored Procedure", "dbo",
                                 "\r\nCREATE PROCEDURE p @to varchar(50) = 'ops@example.com', @n int\r\nAS\r\nselect @n\r\n");
  std::string right = SchemaBlock("r", "View", "dbo", "create view r as select 1\r\n") +
                      SchemaBlock("p", "Stored Procedure", "dbo", "CREATE PROCEDURE p @to varchar(50), @n int\r\nAS\r\nselect @n\r\n");
  TDdlComparison c;
  c.Compare(Lines(left), Lines(right));
  // The lookup name " P " finds p, so names are matched after trimming and without regard to case.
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
  // A marked line holding "<" is appended to check that copies use the raw text, not the escaped
  // display.
  marked.LeftLines.push_back({"select 1 < 2", 4});
  EXPECT_TRUE(EndsWith(ObjectCopyText(marked, true), "\r\nselect 1 < 2\r\n"));
  // ObjectCopyText starts with the short type and the name, then gives the display lines joined by
  // CRLF.
  EXPECT_TRUE(StartsWith(ObjectCopyText(marked, true), "SP - p\r\nCREATE PROCEDURE p\r\n"));
  // CopyRows takes row indices, here the first and last, and joins their raw text with CRLF and no
  // trailing break; with no rows it returns "-".
  EXPECT_EQ(CopyRows(marked.LeftLines, {0, marked.LeftLines.size() - 1}), "CREATE PROCEDURE p\r\nselect 1 < 2");
  EXPECT_EQ(CopyRows({}, {}), "-");
  // r exists only on the right, so its details are found with an empty left side.
  TObjectDetails onlyRight = c.Details("r");
  EXPECT_TRUE(onlyRight.Found);
  EXPECT_TRUE(onlyRight.LeftLines.empty());
  EXPECT_EQ(onlyRight.RightLines[0].Text, "create view r as select 1");
  EXPECT_FALSE(c.Details("nothing").Found);
}

// A column the gateway knows no collation of prints none, not "COLLATE" alone.
TEST(Comparison, AColumnWithoutCollationShowsNone) {
  // The left column ends in "COLLATE " with no collation name after it.
  const std::string left = SchemaBlock("T", "Table", "dbo", "Name NVarChar(50) NULL COLLATE \r\nId Int NOT NULL\r\n");
  const std::string right =
      SchemaBlock("T", "Table", "dbo", "Name NVarChar(50) NULL COLLATE Latin1_General_CI_AS\r\nId Int NOT NULL\r\n");
  TDdlComparison c;
  c.Compare(Lines(left), Lines(right));
  const TObjectDetails d = c.Details("T");
  ASSERT_FALSE(d.LeftLines.empty());
  EXPECT_EQ(d.LeftLines[0].Text, "Name NVarChar(50) NULL");
  EXPECT_EQ(d.RightLines[0].Text, "Name NVarChar(50) NULL COLLATE Latin1_General_CI_AS");
  // "Name NVarChar(50) NULL" is 22 characters long, so the right side's extra collation is marked
  // from column 22.
  EXPECT_EQ(d.LeftLines[0].MarkColumn, std::optional<size_t>(22));
}

TEST(Comparison, RealReleasesOfTheSameSchema) {
  // Skipped unless the sample scripts folder exists.
  if (!std::filesystem::is_directory(test::SamplesDir() / "tsql")) GTEST_SKIP() << "no sample scripts";
  auto script = [](const char* f) { return Lines(test::SchemaScriptFromSample(test::SamplesDir() / "tsql" / f)); };
  TDdlComparison c;
  c.Compare(script("sakila/sql-server-sakila-schema.2021-07.sql"), script("sakila/sql-server-sakila-schema.2022-03.sql"));
  std::vector<std::string> modified;
  // Collects every non-identical object name in merge order.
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

// A large generated pair of scripts (tables, views, procedures, functions,
// odd types; comments, strings, tabs, collations, runs of blanks, the
// normalising rules' patterns in every case) under several option sets: the
// whole result (order, names, types, states, both comparison forms, list
// items) must stay what it has always been, fingerprinted.
std::string GeneratedScript(bool right) {
  // Each call starts from the same seed, so the output depends only on the right flag.
  std::uint64_t seed = 0x2545F4914F6CDD1DULL;
  // A linear congruential step; the high bits of the state, taken modulo n, give a value in [0,
  // n).
  auto next = [&seed](unsigned n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>((seed >> 33) % n);
  };
  static const char* const kPieces[] = {
      " = NULL", " =  NULL", " AS ", " as ", "  (", " (", "[dbo].", "[DBO].", ", ", " ,", ",  ", " = ", "\t",
      "TIME (7)", "time  (7)", "Latin1_General_CI_AS", "COLLATE SQL_Latin1_General_CP1_CI_AS ", "collate French_CI_AS",
      "-- a comment", "/* block\r\n comment */", "'a -- string'", "[odd -- name]", "  ", "select", "From", "x",
      "@p", "0", "\r\n", "\r\n\r\n", "\r\n  -- alone\r\n", "N'ü'", "GO"};
  // The script opens with a database-collation section before the object blocks.
  std::string s = "[Database Collation]\r\nSQL_Latin1_General_CP1_CI_AS\r\n\r\n";
  static const char* const kTypes[] = {"Table", "View", "Stored Procedure", "Function", "Trigger", "C ", "TR"};
  // 400 objects. The type is chosen by o % 7, so o % 7 == 0 gives a table. Every fifth object
  // changes on the right, every fourth has owner sales, every third has a lower-case "obj" name,
  // and every seventeenth has a renamed right copy.
  for (int o = 0; o < 400; ++o) {
    const char* type = kTypes[o % 7];
    const bool differs = right && o % 5 == 0;
    std::string body;
    // Table bodies get 6 to 14 columns with mixed name case, tab or spaced types, optional
    // collations and trailing blanks; on a differing object, column 2 becomes NOT NULL.
    if (o % 7 == 0) {
      for (int c = 0; c < 6 + o % 9; ++c) {
        body += (c % 3 == 0 ? "col" : "Col") + std::to_string((c * 7 + o) % 11) + (next(2) ? "\tint" : " nvarchar (40)") +
                (differs && c == 2 ? " NOT NULL" : " NULL") + (next(3) == 0 ? " COLLATE Latin1_General_CI_AS" : "") +
                (next(4) == 0 ? "   " : "") + "\r\n";
      }
    } else {
      // Other bodies start from a procedure header with spacing the normalising rules must absorb,
      // then get 20 to 79 random pieces.
      body = "CREATE PROCEDURE [dbo].[p" + std::to_string(o) + "] @a int = NULL , @b varchar(20)= 'x'\r\nAS\r\n";
      const int pieces = 20 + static_cast<int>(next(60));
      for (int k = 0; k < pieces; ++k) body += kPieces[next(sizeof kPieces / sizeof *kPieces)];
      // A differing body gains either an extra predicate or just a comment line.
      if (differs) body += next(2) ? " and b = 2\r\n" : "-- only a comment differs\r\n";
    }
    std::string name = (o % 3 ? "Obj" : "obj") + std::to_string(o);
    if (right && o % 17 == 0) name += "_r";  // one side only
    s += SchemaBlock(name, type, o % 4 ? "dbo" : "sales", body);
  }
  return s;
}

std::uint64_t Fingerprint(const TDdlComparison& c) {
  // Hashes each byte by xor then multiply, and mixes in 0xFF after each string, so moving text
  // between adjacent fields changes the hash.
  std::uint64_t h = 14695981039346656037ULL;
  auto add = [&h](std::string_view text) {
    for (unsigned char ch : text) h = (h ^ ch) * 1099511628211ULL;
    h = (h ^ 0xFF) * 1099511628211ULL;
  };
  for (const auto* o : c.Merged()) {
    add(o->ObjectName);
    add(o->ObjectTypeLite);
    add(StateName(StateOf(*o)));
    add(o->s1Comp);
    add(o->s2Comp);
  }
  // The list items under default filter options are hashed too, so markup and filtering are
  // covered.
  for (const auto& l : c.Filter({})) {
    add(l.LeftItem);
    add(l.RightItem);
  }
  return h;
}

TEST(Comparison, AGeneratedPairGivesTheResultItAlwaysHas) {
  const auto left = Lines(GeneratedScript(false)), right = Lines(GeneratedScript(true));
  struct TCase {
    const char* what;
    void (*set)(TCompareOptions&);
    std::uint64_t fingerprint;
  };
  // Each option set is applied to fresh Options before Compare; the pinned value changes if any
  // name, type, state, comparison form or list item does.
  const TCase cases[] = {
      {"defaults", [](TCompareOptions&) {}, 3131662803151318093ULL},
      {"case sensitive, no trim", [](TCompareOptions& o) { o.CaseSensitive = true; o.Trim = false; }, 5815884203940188837ULL},
      {"lines kept, comments kept", [](TCompareOptions& o) { o.SpSingleLine = false; o.IgnoreComments = false; }, 4677993851204386683ULL},
      {"fields in order, collations kept, owners kept",
       [](TCompareOptions& o) { o.SortFields = false; o.IgnoreCollations = false; o.IgnoreOwners = false; }, 9444589506317334530ULL},
      {"lines containing a word ignored", [](TCompareOptions& o) { o.IgnoreLines = "FROM"; }, 9557899069872523785ULL},
  };
  for (const auto& k : cases) {
    TDdlComparison c;
    k.set(c.Options);
    c.Compare(left, right);
    EXPECT_EQ(Fingerprint(c), k.fingerprint) << k.what;
    // Counts objects per state. Every option set must still leave at least one identical,
    // modified, left-only and right-only object, so a fingerprint cannot pass on a degenerate
    // result.
    std::map<TObjectState, int> states;
    for (const auto* o : c.Merged()) ++states[StateOf(*o)];
    for (auto s : {TObjectState::Identical, TObjectState::Modified, TObjectState::LeftOnly, TObjectState::RightOnly})
      EXPECT_GT(states[s], 0) << k.what << ": no object " << StateName(s);
  }
}

}  // namespace
}  // namespace dorvan::compare
