/*
 * Tests the text helpers: line splitting on CR LF, CR or LF, replace-all, case-insensitive find
 * and suffix checks, blank detection, strict integer parsing, and recognising number text with or
 * without an exponent.
 */
#include "util/text.h"

#include <gtest/gtest.h>

using namespace dorvan;

TEST(Text, SplitTextLinesAcceptsAllLineEnds) {
  EXPECT_EQ(SplitTextLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  // A final line end adds no empty line, so two CR LFs after "a" give "a" and one empty line.
  EXPECT_EQ(SplitTextLines("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(SplitTextLines("").empty());
}

TEST(Text, ReplaceAndCaseHelpers) {
  EXPECT_EQ(ReplaceAll("a<td>b<td>", "<td>", "|"), "a|b|");
  EXPECT_EQ(IFind("Hello DORVAN.aspx", "dorvan.ASPX"), 6u);
  // The third argument is a start offset, so the match at 3 is skipped and the next one, at 10, is
  // found.
  EXPECT_EQ(IFind("dd Dorvan dorvan", "DORVAN", 4), 10u);
  EXPECT_EQ(IFind("abc", "abcd"), std::string_view::npos);
  // Lengths come from the string_views, so embedded zero bytes are compared too.
  EXPECT_EQ(IFind(std::string_view("a\0b", 3), std::string_view("\0B", 2)), 1u);
  EXPECT_TRUE(IsBlankText(" \t\r\n"));
  EXPECT_FALSE(IsBlankText(" x "));
  EXPECT_TRUE(IEndsWith("file.SDF", ".sdf"));
  int v = 0;
  EXPECT_TRUE(TryParseInt(" 17 ", v));
  EXPECT_EQ(v, 17);
  EXPECT_FALSE(TryParseInt("1x", v));
  // Surrounding spaces are accepted, but trailing text fails and so does a value beyond int range.
  EXPECT_FALSE(TryParseInt("99999999999", v));
}

namespace dorvan {
namespace {

TEST(Text, NumberTextIsWhatSqlReadsAsANumber) {
  struct Case {
    const char* text;
    bool withExponent, withoutExponent;
  } cases[] = {
      {"12", true, true},      {"-1.5", true, true},   {"+.5", true, true},   {"5.", true, true},
      {"1e10", true, false},   {"2E-3", true, false},  {"1e", false, false},  {".", false, false},
      {"", false, false},      {"1 or 1=1", false, false}, {"0x1F", false, false}, {"1.2.3", false, false},
  };
  // Number text needs digits, with at most one point and an optional sign. An exponent is accepted
  // only by default and needs digits after the e; hex and trailing text fail.
  for (const auto& c : cases) {
    EXPECT_EQ(IsNumberText(c.text), c.withExponent) << c.text;
    EXPECT_EQ(IsNumberText(c.text, false), c.withoutExponent) << c.text;
  }
}

}  // namespace
}  // namespace dorvan
