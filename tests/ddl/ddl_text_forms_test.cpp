/*
 * Tests the text forms used when comparing and showing DDL. NormaliseDdlText applies fixed
 * search-and-replace rules, and it is checked both on hand cases and against a byte-by-byte
 * reference on 20000 generated texts. CompareForm turns an object's lines into the string two
 * objects are compared by, shaped by the TCompareOptions fields. DisplayForm lays procedure
 * parameters out one per line. The list markup escape/strip pair is checked as a round trip.
 * CreateToAlter is checked to rewrite only a leading CREATE.
 */
#include "ddl/ddl_text_forms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "util/text.h"

namespace dorvan::ddl {
namespace {

// Splits into lines as the real callers do. isTable is false by default, so line sorting applies
// only where a test asks for it.
std::string Form(const std::string& text, const TCompareOptions& o = {}, bool isTable = false) {
  return CompareForm(SplitTextLines(text), o, isTable);
}

// Rules match without regard to case, so "time (7)" and "[DBO]." are caught, and they write their
// replacement text. "select a as as b" loses both "as": the space put back by the first
// replacement starts the second match.
TEST(NormaliseDdlText, RulesRepeatUntilGone) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\t\tb", "a  b"},
      {"x time (7) y", "x TIME y"},
      {"COLLATE latin1_general_ci_as", "COLLATE SQL_Latin1_General_CP1_CI_AS"},
      {"COLLATE SQL_Latin1_General_CP1_CI_AS", "COLLATE SQL_Latin1_General_CP1_CI_AS"},
      {"f   (a)", "f(a)"},
      {"@a int = null", "@a int=NULL"},
      {"[DBO].[t]", "[t]"},
      {"select a as as b", "select a b"},
      {"a  =  b", "a=b"},
      {"a, , b", "a,,b"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseDdlText(c.in), c.out) << c.in;
}

// The rules replaced byte by byte, the way they always were: what the faster
// pass must give for any text.
std::string NormalisedByteByByte(std::string s) {
  // Each rule runs over the whole text before the next one, in this order.
  static const std::pair<std::string_view, std::string_view> kRules[] = {
      {"\t", " "},   {"TIME (7)", "TIME"}, {"Latin1_General_CI_AS", "SQL_Latin1_General_CP1_CI_AS"},
      {" (", "("},   {" = NULL", "=NULL"}, {"[dbo].", ""},
      {" as ", " "}, {" = ", "="},         {", ", ","},
  };
  // ASCII-only lowering; the pattern is lowered too, so matching ignores case.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (const auto& [from, to] : kRules) {
    const std::string pattern = ToLower(from);
    const size_t n = pattern.size();
    std::string out, pending;
    // The loop runs on while pending holds text, so a replacement is scanned again with the output
    // before it. In "a, , b" the ',' put back after the first ", " meets the next ", " and gives
    // "a,,b".
    for (size_t i = 0; i < s.size() || !pending.empty();) {
      char c;
      if (!pending.empty()) {
        // pending holds the replacement reversed, so pop_back hands it out in order.
        c = pending.back();
        pending.pop_back();
      } else {
        c = s[i++];
      }
      out += c;
      // The match is tested against the tail of out, so it can span characters already emitted.
      if (out.size() < n) continue;
      size_t k = 0;
      while (k < n && lower(out[out.size() - n + k]) == pattern[k]) ++k;
      if (k < n) continue;
      // Drops the matched tail; its replacement comes back through pending.
      out.resize(out.size() - n);
      pending.append(to.rbegin(), to.rend());
    }
    s = std::move(out);
  }
  return s;
}

TEST(NormaliseDdlText, AnyTextAsByteByByte) {
  // The pieces are chosen to sit on or across rule boundaries in both cases, for example half of
  // "Latin1_General_CI_AS" or " =" next to "NULL".
  static const char* const kPieces[] = {" ", "  ", "(", "=", ",", ", ", " =", "NULL", "null", "as", "AS ", "\t",
                                        "[dbo].", "[DBO]", ".", "time", "TIME (7)", " (7)", "Latin1_General_CI_AS",
                                        "latin1_general_ci_", "x", "\r\n", "SQL_"};
  std::uint64_t seed = 42;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // The same fixed seed and step each run, so the 20000 texts repeat and a failure can be
    // reproduced. The high bits pick 0 to 23 pieces, then each piece.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const int pieces = static_cast<int>((seed >> 33) % 24);
    for (int k = 0; k < pieces; ++k) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      text += kPieces[(seed >> 33) % (sizeof kPieces / sizeof *kPieces)];
    }
    // ASSERT stops at the first mismatch and prints the text in brackets.
    ASSERT_EQ(NormaliseDdlText(text), NormalisedByteByByte(text)) << "[" << text << "]";
  }
}

// Under default options, case, leading comments, blank lines, tabs and spacing around '=' and ','
// make no difference.
TEST(CompareForm, DefaultOptionsIgnoreWhatDoesNotMatter) {
  const std::string base = "CREATE PROCEDURE [dbo].[p] @a int = NULL, @b int\r\nAS\r\nselect a, b from t\r\n";
  const std::string same[] = {
      "create procedure [dbo].[p] @a int=NULL,@b int\r\nas\r\n  select a,b   from t\r\n",
      "-- a comment\r\nCREATE PROCEDURE [dbo].[p] @a int = NULL, @b int\r\nAS\r\nselect a, b from t\r\n",
      "/* block\r\n comment */CREATE PROCEDURE [dbo].[p] @a int = NULL, @b int\r\nAS\r\nselect a, b from t\r\n",
      "CREATE PROCEDURE [dbo].[p] @a int = NULL, @b int\r\n\r\nAS\r\nselect\ta, b from t\r\n",
  };
  for (const auto& s : same) EXPECT_EQ(Form(base), Form(s)) << s;
  // Text inside strings is text, not a comment.
  EXPECT_NE(Form("select '--x' from t"), Form("select '' from t"));
  EXPECT_NE(Form("select '/*' + x + '*/' from t"), Form("select '' from t"));
  // Only the first block comment goes.
  EXPECT_EQ(Form("/* a */ x /* b */"), "x /* b */");
  TCompareOptions cs;
  cs.CaseSensitive = true;
  // With CaseSensitive set, the lower-case, unqualified variant no longer gives the same form.
  EXPECT_NE(Form(base, cs), Form("create procedure p @a int = NULL, @b int\r\nAS\r\nselect a, b from t\r\n", cs));
}

TEST(CompareForm, EachOptionChangesTheForm) {
  // t1 and t2 differ only in line order and collation name.
  const std::string t1 = "id int NOT NULL\r\nname nvarchar(10) COLLATE Latin1_General_CI_AS NULL\r\n";
  const std::string t2 = "name nvarchar(10) COLLATE French_CI_AS NULL\r\nid int NOT NULL\r\n";
  TCompareOptions o;
  EXPECT_EQ(Form(t1, o, true), Form(t2, o, true));
  // t1 and t2 give the same table form only through sorting and dropping collations; turning off
  // either makes them differ.
  EXPECT_NE(Form(t1, o, false), Form(t2, o, false));  // only tables sort their lines
  TCompareOptions noSort = o;
  noSort.SortFields = false;
  EXPECT_NE(Form(t1, noSort, true), Form(t2, noSort, true));
  TCompareOptions keepCollations = o;
  keepCollations.IgnoreCollations = false;
  EXPECT_NE(Form(t1, keepCollations, true), Form(t2, keepCollations, true));
  // A whole COLLATE clause is removed, whatever the collation name.
  EXPECT_EQ(Form("a COLLATE x_CI_AS", o), "a");

  TCompareOptions lines = o;
  lines.IgnoreLines = "Audit";
  // IgnoreLines drops any line holding the word, in any case ("@AUDIT"). The comment line goes
  // too, leaving just "select 1".
  EXPECT_EQ(Form("select 1\r\n-- x\r\nset @AUDIT = 1\r\n", lines), Form("select 1\r\n", lines));

  TCompareOptions multi = o;
  multi.SpSingleLine = false;
  // With SpSingleLine off, line breaks stay but each line is trimmed and " , " tightens to ",".
  // With it on, the lines join with one space.
  EXPECT_EQ(Form("a\r\n  b ,  c\r\n", multi), "a\r\nb,c");
  EXPECT_EQ(Form("a\r\n  b ,  c\r\n", o), "a b,c");
  TCompareOptions noTrim = multi;
  noTrim.Trim = false;
  // Trim off keeps the leading spaces.
  EXPECT_EQ(Form("a\r\n  b\r\n", noTrim), "a\r\n  b");
  TCompareOptions comments = o;
  comments.IgnoreComments = false;
  // With comments kept, the comment line is joined to the next like any other line.
  EXPECT_EQ(Form("-- x\r\na", comments), "-- x a");
}

TEST(DisplayForm, ParametersOnePerLine) {
  // Parameters after the name go on their own lines with one leading space, and the line holding
  // only the AS keyword is written as "AS".
  EXPECT_EQ(DisplayForm("CREATE PROCEDURE p @a int, @b varchar(10) = 'x'\r\nas\r\nselect @a\r\n"),
            "CREATE PROCEDURE p\r\n @a int,\r\n @b varchar(10) = 'x'\r\nAS\r\nselect @a\r\n");
  EXPECT_EQ(DisplayForm("create proc p\r\n\t@a int,\r\n\t@b int\r\nAS\r\nbody"),
            "create proc p\r\n @a int,\r\n @b int\r\nAS\r\nbody");
  // "AS" alone on a line wins over "as".
  EXPECT_EQ(DisplayForm("create view v\r\nas\r\nselect 1\r\nAS\r\nx"), "create view v\r\nas\r\nselect 1\r\nAS\r\nx");
  for (const char* unchanged : {"create view v as select 1", "create view v\r\n  as\r\nselect\t1", ""})
    EXPECT_EQ(DisplayForm(unchanged), unchanged);
}

// Escaping turns '&' into "&amp;" before '<' and '>', so a literal "&lt;" survives as "&amp;lt;".
// Stripping removes tags and undoes one level of escaping, so it inverts escaping even with tags
// put in front.
TEST(ListMarkup, EscapeAndStripRoundTrip) {
  struct Case {
    std::string raw, escaped;
  } cases[] = {
      {"a < b > c", "a &lt; b &gt; c"},
      {"x &lt; y", "x &amp;lt; y"},
      {"&&", "&amp;&amp;"},
      {"<font color=red>", "&lt;font color=red&gt;"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeForList(c.raw), c.escaped);
    EXPECT_EQ(StripListMarkup(EscapeForList(c.raw)), c.raw);
    EXPECT_EQ(StripListMarkup("<font color=blue><b>" + EscapeForList(c.raw)), c.raw);
  }
  // A tab becomes two spaces, so that case cannot round-trip and is checked apart.
  EXPECT_EQ(EscapeForList("a\tb"), "a  b");
  // Tags are removed anywhere in the text, and only one level of escaping is undone.
  EXPECT_EQ(StripListMarkup("ab<font color=red>c &amp;lt;"), "abc &lt;");
}

// Only the first word of the first statement counts, after leading line comments, block comments
// and blank lines. Any case of "create" becomes lower-case "alter" and the rest is left as it was.
// A text already starting with ALTER reports true unchanged. A later CREATE, "createview" or a
// CREATE inside a comment gives false.
TEST(CreateToAlter, FirstStatementWordOnly) {
  struct Case {
    std::string in, out;
    bool found;
  } cases[] = {
      {"CREATE PROCEDURE p AS select 1", "alter PROCEDURE p AS select 1", true},
      {"-- note: create here\r\n\r\n  /* create */ create view v as select 'create'",
       "-- note: create here\r\n\r\n  /* create */ alter view v as select 'create'", true},
      {"-- note\r\n\r\n  /* block\r\ncreate x */\r\n   Create Procedure p\r\nas select 1",
       "-- note\r\n\r\n  /* block\r\ncreate x */\r\n   alter Procedure p\r\nas select 1", true},
      {"create/* c */view v as select 1", "alter/* c */view v as select 1", true},
      {"ALTER VIEW v AS select 1", "ALTER VIEW v AS select 1", true},
      {"select 1\r\ncreate view v", "select 1\r\ncreate view v", false},
      {"createview v", "createview v", false},
      {"-- create view x", "-- create view x", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    EXPECT_EQ(CreateToAlter(text), c.found);
    EXPECT_EQ(text, c.out);
  }
}

}  // namespace
}  // namespace dorvan::ddl
