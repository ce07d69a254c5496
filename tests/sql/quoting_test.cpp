// Names into T-SQL text: the whole-name and the part-by-part quoting.
#include "sql/quoting.h"

#include <gtest/gtest.h>

#include <utility>

namespace dorvan::sql {
namespace {

// Each input goes through all three calls. BracketName wraps the text as given and doubles each
// ']' ("a]b" gives "[a]]b]"). QuoteName takes an already bracketed name as one name, so "[a]]b]"
// stays "[a]]b]", and it drops blanks outside the brackets and, for "[ x ]", inside them too.
TEST(Quoting, WholeNames) {
  struct Case {
    const char* in;
    const char* bracketed;  // BracketName: the text as given
    const char* unbracketed;
    const char* quoted;     // QuoteName: an already bracketed name taken as one
  } cases[] = {
      {"Orders", "[Orders]", "Orders", "[Orders]"},
      {"a]b", "[a]]b]", "a]b", "[a]]b]"},
      {"[a]]b]", "[[a]]]]b]]]", "a]b", "[a]]b]"},
      {" [Order Lines] ", "[ [Order Lines]] ]", " [Order Lines] ", "[Order Lines]"},
      {"[ x ]", "[[ x ]]]", " x ", "[x]"},
      {"a]; drop table t--", "[a]]; drop table t--]", "a]; drop table t--", "[a]]; drop table t--]"},
      {"[a]; drop table t--", "[[a]]; drop table t--]", "[a]; drop table t--", "[[a]]; drop table t--]"},
      {"dbo.Orders", "[dbo.Orders]", "dbo.Orders", "[dbo.Orders]"},
      {"", "[]", "", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(BracketName(c.in), c.bracketed);
    EXPECT_EQ(UnbracketName(c.in), c.unbracketed);
    EXPECT_EQ(QuoteName(c.in), c.quoted);
  }
}

// Each dotted part is bracketed on its own. Blanks around dots are dropped. A part already in
// brackets or double quotes is kept as one name, so "[a.b]" is not split. The empty part in
// "db..T" stays empty. A keyword such as "key" is bracketed like any other part.
TEST(Quoting, NamesPartByPart) {
  const std::pair<const char*, const char*> cases[] = {
      {"T", "[T]"},
      {"dbo.T", "[dbo].[T]"},
      {" dbo . T ", "[dbo].[T]"},
      {"[dbo].[T]", "[dbo].[T]"},
      {"[a.b]", "[a.b]"},
      {"x]y", "[x]]y]"},
      {"[x]]y]", "[x]]y]"},
      {"\"q.r\".s", "[q.r].[s]"},
      {"db..T", "[db]..[T]"},
      {"key", "[key]"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(QuoteNameParts(in), out) << in;
}

}  // namespace
}  // namespace dorvan::sql
