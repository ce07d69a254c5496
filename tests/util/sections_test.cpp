/*
 * Tests reading bracketed sections from a list of lines. A section runs from its header to the
 * next header, and a repeated header continues it. Blank lines are skipped and matching is
 * case-sensitive unless asked otherwise. Helpers return the lines, joined text, a string or an
 * integer.
 */
#include "util/sections.h"

#include <gtest/gtest.h>

using namespace dorvan;

namespace {
const std::vector<std::string> kPage = {
    "[dorvan version]", "dorvan_ASPX_1.0.0.64", "", "[count]", " 42 ", "[Text]",
    "first", "  ", "second  ", "[other]", "x", "[text]", "late",
};
}

TEST(Sections, ReadsLinesUntrimmedAndSkipsBlankLines) {
  // Lines keep their spaces ("second  ") and whitespace-only lines are dropped; the name works
  // with or without brackets.
  EXPECT_EQ(GetSectionLines(kPage, "Text"), (std::vector<std::string>{"first", "second  "}));
  // GetSectionText joins the lines with CR LF and trims the end of the result.
  EXPECT_EQ(GetSectionText(kPage, "[Text]"), "first\r\nsecond");
}

TEST(Sections, CaseMattersUnlessAsked) {
  // Case-sensitive: only the late lower-case section matches.
  EXPECT_EQ(GetSectionLines(kPage, "text"), (std::vector<std::string>{"late"}));
  // Case-insensitive: "[Text]" opens, "[other]" closes after lines were collected.
  EXPECT_EQ(GetSectionLines(kPage, "text", true), (std::vector<std::string>{"first", "second  "}));
}

TEST(Sections, RepeatedHeaderContinuesCollection) {
  std::vector<std::string> lines = {"[a]", "1", "[a]", "2", "[b]", "3"};
  EXPECT_EQ(GetSectionLines(lines, "a"), (std::vector<std::string>{"1", "2"}));
}

TEST(Sections, EmptySectionDoesNotStopSearch) {
  std::vector<std::string> lines = {"[dorvan_username]", "[other]", "[dorvan_username]", "bob"};
  EXPECT_EQ(GetIniSectionStr("dorvan_username", lines), "bob");
}

TEST(Sections, IntegerOrZero) {
  EXPECT_EQ(GetSectionInt(kPage, "count"), 42);
  // A section whose text is not a number gives 0, as does a missing one; " 42 " parses despite its
  // spaces.
  EXPECT_EQ(GetSectionInt(kPage, "Text"), 0);
  EXPECT_EQ(GetSectionInt(kPage, "missing"), 0);
}

TEST(Sections, GatewaySplitTrimsAndSplitsAtEveryBreak) {
  // CR LF, a lone LF and a lone CR each split, and every piece is trimmed.
  EXPECT_EQ(SplitLinesTrimmed("  a\r\nb\nc\rd \r\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
  // Empty input gives one empty string, not an empty list.
  EXPECT_EQ(SplitLinesTrimmed(""), (std::vector<std::string>{""}));
}
