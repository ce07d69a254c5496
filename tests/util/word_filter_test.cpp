/*
 * Checks how WordFilter splits a filter text into required and excluded words, and which texts it
 * then accepts by them.
 */
#include "util/word_filter.h"

#include <gtest/gtest.h>

using namespace dorvan;

TEST(WordFilter, SplitsWordsWithQuotes) {
  // Words are lowercased. Quotes keep blanks inside one word, and a doubled quote inside them
  // gives one quote. A leading "-" excludes a word, while a lone "-" and an empty "" add nothing.
  WordFilter f(R"(  Sales "order line"  -"old stuff" "say ""hi""" -  "" )");
  EXPECT_EQ(f.required(), (std::vector<std::string>{"sales", "order line", "say \"hi\""}));
  EXPECT_EQ(f.excluded(), (std::vector<std::string>{"old stuff"}));
}

TEST(WordFilter, AcceptsByRules) {
  struct Case {
    const char* filter;
    const char* text;
    bool accepted;
  };
  // Matching ignores case and finds each word anywhere in the text and in any order: "prod" is
  // found inside "PRODUCTION".
  const Case cases[] = {
      {"", "anything", true},
      {"   ", "anything", true},
      {"-", "anything", true},  // a lone "-" is ignored
      {"prod", "  My PRODUCTION db ", true},
      {"prod east", "production west", false},
      {"prod east", "east production", true},
      {"prod -test", "production", true},
      {"prod -test", "production test", false},
      {"-TEST", "testing", false},
      {"\"sql server\"", "MS SQL Server 2019", true},
      {"\"sql server\"", "server sql", false},
      {"\"say \"\"hi\"\"\"", "they say \"hi\"", true},
      {"a\"b c\"d", "xab cdx", true},  // quotes group blanks inside a word too
  };
  for (const auto& c : cases)
    EXPECT_EQ(WordFilter(c.filter).Accepts(c.text), c.accepted) << c.filter << " / " << c.text;
}
