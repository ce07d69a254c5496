#include "util/text.h"

#include <gtest/gtest.h>

using namespace dorvan;

TEST(Text, SplitTextLinesAcceptsAllLineEnds) {
  EXPECT_EQ(SplitTextLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitTextLines("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(SplitTextLines("").empty());
}

TEST(Text, ReplaceAndCaseHelpers) {
  EXPECT_EQ(ReplaceAll("a<td>b<td>", "<td>", "|"), "a|b|");
  EXPECT_EQ(IFind("Hello DORVAN.aspx", "dorvan.ASPX"), 6u);
  EXPECT_EQ(IFind("dd Dorvan dorvan", "DORVAN", 4), 10u);
  EXPECT_EQ(IFind("abc", "abcd"), std::string_view::npos);
  EXPECT_EQ(IFind(std::string_view("a\0b", 3), std::string_view("\0B", 2)), 1u);
  EXPECT_TRUE(IsBlankText(" \t\r\n"));
  EXPECT_FALSE(IsBlankText(" x "));
  EXPECT_TRUE(IEndsWith("file.SDF", ".sdf"));
  int v = 0;
  EXPECT_TRUE(TryParseInt(" 17 ", v));
  EXPECT_EQ(v, 17);
  EXPECT_FALSE(TryParseInt("1x", v));
  EXPECT_FALSE(TryParseInt("99999999999", v));
}
