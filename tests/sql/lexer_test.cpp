// The T-SQL lexer over tricky texts, GO batches, the helpers, and real
// scripts read back whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sql/batches.h"
#include "sql/lexer.h"
#include "sample_scripts.h"

using namespace dorvan::sql;
using dorvan::sql::test::ReadFile;
using dorvan::sql::test::SamplesDir;

namespace {

const char* Code(TokenKind k) {
  switch (k) {
    case TokenKind::kSpace: return "sp";
    case TokenKind::kLineComment: return "lc";
    case TokenKind::kBlockComment: return "bc";
    case TokenKind::kString: return "str";
    case TokenKind::kNString: return "nstr";
    case TokenKind::kQuotedName: return "qn";
    case TokenKind::kBracketName: return "br";
    case TokenKind::kBacktickName: return "bt";
    case TokenKind::kVariable: return "var";
    case TokenKind::kTempName: return "tmp";
    case TokenKind::kNumber: return "num";
    case TokenKind::kWord: return "w";
    case TokenKind::kOperator: return "op";
    case TokenKind::kGo: return "go";
  }
  return "?";
}

// "kind{text} kind{text}" of every token but blanks (blanks: "sp" alone when
// withBlanks).
std::string Describe(std::string_view text, bool withBlanks = false) {
  std::string out;
  for (const Token& t : Tokenize(text)) {
    if (t.kind == TokenKind::kSpace && !withBlanks) continue;
    if (!out.empty()) out += ' ';
    out += Code(t.kind);
    if (t.kind != TokenKind::kSpace) out += "{" + std::string(TokenText(text, t)) + "}";
  }
  return out;
}

// Tokens cover the text in order without gap or overlap, and the lexer
// without a vector gives the same tokens.
void ExpectCovers(std::string_view text, const std::string& label) {
  auto tokens = Tokenize(text);
  size_t at = 0;
  std::string joined;
  for (const Token& t : tokens) {
    ASSERT_EQ(t.begin, at) << label;
    ASSERT_LT(t.begin, t.end) << label;
    joined += TokenText(text, t);
    at = t.end;
  }
  EXPECT_EQ(at, text.size()) << label;
  EXPECT_EQ(joined, text) << label;
  Lexer lx(text);
  Token t;
  size_t k = 0;
  while (lx.Next(t)) {
    ASSERT_LT(k, tokens.size()) << label;
    EXPECT_TRUE(t.kind == tokens[k].kind && t.begin == tokens[k].begin && t.end == tokens[k].end) << label << " #" << k;
    ++k;
  }
  EXPECT_EQ(k, tokens.size()) << label;
}

TEST(SqlLexer, EveryKindAndTheNastyCases) {
  struct Case {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"select a1_$#@x, _b from T", "w{select} w{a1_$#@x} op{,} w{_b} w{from} w{T}"},
      // Brackets: "]]" escapes, quotes and comment openers inside are text.
      {"[a]]b] [x'y] [--no] [/*] [a\"b]", "br{[a]]b]} br{[x'y]} br{[--no]} br{[/*]} br{[a\"b]}"},
      {"[]]]]", "br{[]]]]}"},
      // Strings: doubled quotes, N'', comment openers and brackets inside.
      {"'it''s' N'''' n'x' '--' '/*' '[' N", "str{'it''s'} nstr{N''''} nstr{n'x'} str{'--'} str{'/*'} str{'['} w{N}"},
      {"''''''", "str{''''''}"},
      {"IN'x' abcN'y'", "w{IN} str{'x'} w{abcN} str{'y'}"},
      {"\"x\"\"y\" `a``b` \"it's\"", "qn{\"x\"\"y\"} bt{`a``b`} qn{\"it's\"}"},
      // Comments: a line comment keeps neither LF nor CR LF; block comments nest.
      {"a -- c 'x [y\nb", "w{a} lc{-- c 'x [y} w{b}"},
      {"a --c\r\nb --\r\n", "w{a} lc{--c} w{b} lc{--}"},
      {"x /* 1 /* 2 */ 3 */ y /**/ z /*/ */", "w{x} bc{/* 1 /* 2 */ 3 */} w{y} bc{/**/} w{z} bc{/*/ */}"},
      {"/* 'x */ '*/'", "bc{/* 'x */} str{'*/'}"},
      {"a-b--c\n", "w{a} op{-} w{b} lc{--c}"},
      // Variables and temporary names; a lone @ or # is an operator.
      {"@x @@rowcount #t ##g @ # @1 @x#y", "var{@x} var{@@rowcount} tmp{#t} tmp{##g} op{@} op{#} var{@1} var{@x#y}"},
      // Numbers, and where a number stops.
      {"1 12.5 .5 1. 2e10 1.5E-3 3e+2 0x1F 0X 0xabG 1e 5x t.c",
       "num{1} num{12.5} num{.5} num{1.} num{2e10} num{1.5E-3} num{3e+2} num{0x1F} num{0X} num{0xab} w{G} num{1} w{e} "
       "num{5} w{x} w{t} op{.} w{c}"},
      {"1.2.3 1e-x", "num{1.2} num{.3} num{1} w{e} op{-} w{x}"},
      // Operators of two bytes, the rest one byte each.
      {"a<=b<>c!=d>=e!<f!>g::h||i", "w{a} op{<=} w{b} op{<>} w{c} op{!=} w{d} op{>=} w{e} op{!<} w{f} op{!>} w{g} op{::} "
                                    "w{h} op{||} w{i}"},
      {"+= -= *= /= %= &= |= ^= = ( ) ; , * ~ < > !", "op{+=} op{-=} op{*=} op{/=} op{%=} op{&=} op{|=} op{^=} op{=} "
                                                    "op{(} op{)} op{;} op{,} op{*} op{~} op{<} op{>} op{!}"},
      {"count(*)=1", "w{count} op{(} op{*} op{)} op{=} num{1}"},
      // Multi-byte UTF-8 in names; a byte-order mark is a blank.
      {"select ñame, [naïve], Größe from 表", "w{select} w{ñame} op{,} br{[naïve]} op{,} w{Größe} w{from} w{表}"},
      {"\xEF\xBB\xBFselect", "w{select}"},  // not part of the word
      // Control bytes are operators of one byte each.
      {std::string_view("a\0b", 3), std::string_view("w{a} op{\0} w{b}", 15)},
      // Unterminated: to the end of the text.
      {"select 'abc", "w{select} str{'abc}"},
      {"select N'", "w{select} nstr{N'}"},
      {"x [a]]", "w{x} br{[a]]}"},
      {"x \"a", "w{x} qn{\"a}"},
      {"x `a", "w{x} bt{`a}"},
      {"x /* a /* b */ c", "w{x} bc{/* a /* b */ c}"},
      {"x /*", "w{x} bc{/*}"},
      {"x --", "w{x} lc{--}"},
      {"'", "str{'}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(c.text), c.want) << c.text;
    ExpectCovers(c.text, std::string(c.text));
  }
}

TEST(SqlLexer, GoLines) {
  struct Case {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"select 1\nGO\nselect 2", "w{select} num{1} go{GO} w{select} num{2}"},
      {"GO", "go{GO}"},
      {"  go 5  -- twice more\r\nx", "go{go 5} lc{-- twice more} w{x}"},
      {"a\r\nGo\t\r\nb", "w{a} go{Go} w{b}"},
      {"\xEF\xBB\xBFGO\n", "go{GO}"},
      // Not GO lines.
      {"select 'x\nGO\n'", "w{select} str{'x\nGO\n'}"},
      {"/*\nGO\n*/", "bc{/*\nGO\n*/}"},
      {"-- GO\n", "lc{-- GO}"},
      {"select 1 GO", "w{select} num{1} w{GO}"},
      {"GO;", "w{GO} op{;}"},
      {"GOTO x", "w{GOTO} w{x}"},
      {"GO 5x", "w{GO} num{5} w{x}"},
      {"GO /* c */", "w{GO} bc{/* c */}"},
      {"GO\rselect", "w{GO} w{select}"},
      {"/* c */ GO", "bc{/* c */} w{GO}"},
      {"[x\nGO\n]", "br{[x\nGO\n]}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(c.text), c.want) << c.text;
    ExpectCovers(c.text, std::string(c.text));
  }
  EXPECT_EQ(GoCount("GO"), 1u);
  EXPECT_EQ(GoCount("go 12"), 12u);
  EXPECT_EQ(GoCount("GO\t0"), 0u);
  EXPECT_EQ(GoCount("GO 99999999999999999999"), UINT32_MAX);
}

TEST(SqlLexer, BatchesBetweenGoLines) {
  struct Want {
    std::string text;
    std::uint32_t count;
  };
  auto batches = [](std::string_view text) {
    std::vector<Want> out;
    for (const Batch& b : SplitBatches(text)) out.push_back({std::string(text.substr(b.begin, b.end - b.begin)), b.count});
    return out;
  };
  auto same = [](const std::vector<Want>& a, const std::vector<Want>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].text != b[i].text || a[i].count != b[i].count) return false;
    return true;
  };
  struct Case {
    std::string_view text;
    std::vector<Want> want;
  } cases[] = {
      {"a\r\nGO\r\nb\n  GO 3 -- x\nc", {{"a\r\n", 1}, {"b\n", 3}, {"c", 1}}},
      {"create view v as select 1\nGO", {{"create view v as select 1\n", 1}, {"", 1}}},
      {"GO\nGO\n", {{"", 1}, {"", 1}, {"", 1}}},
      {"no batches here", {{"no batches here", 1}}},
      {"", {{"", 1}}},
      // GO in a string or comment ends nothing.
      {"select 'a\nGO\nb'\n/* GO\nGO\n*/ x\nGO\ny", {{"select 'a\nGO\nb'\n/* GO\nGO\n*/ x\n", 1}, {"y", 1}}},
  };
  for (const auto& c : cases) EXPECT_TRUE(same(batches(c.text), c.want)) << c.text;
}

TEST(SqlLexer, Helpers) {
  const std::pair<std::string_view, std::string_view> unquoted[] = {
      {"[a]]b]", "a]b"}, {"\"x\"\"y\"", "x\"y"}, {"`a``b`", "a`b"}, {"'it''s'", "it's"}, {"N'it''s'", "it's"},
      {"[open", "open"}, {"[a]]", "a]"}, {"'", ""}, {"word", "word"}, {"N", "N"}, {"", ""}, {"[ ]", " "},
  };
  for (const auto& [in, out] : unquoted) EXPECT_EQ(Unquote(in), out) << in;

  EXPECT_EQ(Describe("\xEF\xBB\xBFselect\r\n", true), "sp w{select} sp");
  EXPECT_TRUE(EqualsNoCase("SeLeCt", "select"));
  EXPECT_FALSE(EqualsNoCase("select", "selects"));
  EXPECT_FALSE(EqualsNoCase("Größe", "GRÖSSE"));

  const std::pair<std::string_view, bool> terminated[] = {
      {"'a'", true}, {"'a''", false}, {"[a]]]", true}, {"[a]]", false}, {"/* /* */ */", true},
      {"/* /* */", false}, {"-- x", true}, {"N'", false}, {"`a`", true}, {"\"\"\"", false},
  };
  for (const auto& [text, want] : terminated) {
    auto tokens = Tokenize(text);
    ASSERT_EQ(tokens.size(), 1u) << text;
    EXPECT_EQ(IsTerminated(text, tokens[0]), want) << text;
  }

  std::string_view text = "select  a /* c */ from t";
  auto tokens = Tokenize(text);
  Lexer lx(text);
  Token t;
  std::string significant;
  while (lx.NextSignificant(t)) significant += std::string(TokenText(text, t)) + "|";
  EXPECT_EQ(significant, "select|a|from|t|");
  EXPECT_EQ(SkipTrivia(tokens, 1), 2u);                 // "a"
  EXPECT_EQ(SkipTriviaBack(tokens, 6), 2u);             // back over blanks and the comment to "a"
  EXPECT_EQ(SkipTriviaBack(tokens, 0), tokens.size());  // nothing before
  EXPECT_TRUE(IsKeyword(text, tokens[6], "FROM"));
  EXPECT_EQ(TokenIndexAt(tokens, 0), 0u);
  EXPECT_EQ(TokenIndexAt(tokens, 7), 1u);  // the blanks after "select"
  EXPECT_EQ(TokenIndexAt(tokens, 8), 2u);
  EXPECT_EQ(TokenIndexAt(tokens, text.size()), tokens.size());
}

TEST(SqlLexer, CaretInsideStringsNamesAndComments) {
  // 0         1         2
  // 0123456789012345678901234
  // select 'ab' -- c\n[x]] N'
  std::string_view text = "select 'ab' -- c\n[x]] N'";
  auto tokens = Tokenize(text);
  const std::pair<size_t, bool> carets[] = {
      {0, false}, {7, false},  {8, true},  {10, true},  {11, false},  // around 'ab'
      {12, false}, {13, false}, {14, true}, {16, true},               // the line comment, to its end
      {17, false}, {18, true}, {21, true},                            // [x]] runs on: unterminated
      {22, true},  // still the unterminated name (its text takes the blank)
  };
  for (const auto& [caret, inside] : carets) EXPECT_EQ(CaretInsideDelimited(text, tokens, caret), inside) << caret;
  std::string_view closed = "x [a] N'b'";
  auto ct = Tokenize(closed);
  EXPECT_FALSE(CaretInsideDelimited(closed, ct, 5));  // after "]"
  EXPECT_FALSE(CaretInsideDelimited(closed, ct, 7));  // between N and '
  EXPECT_TRUE(CaretInsideDelimited(closed, ct, 8));
  EXPECT_FALSE(CaretInsideDelimited(closed, ct, closed.size()));
}

// Real scripts: tokens cover them, nothing in them is left open, every GO
// line is found, and the batches join back to the script.
TEST(SqlLexer, RealScriptsReadBackWhole) {
  auto dir = SamplesDir() / "tsql";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no sample scripts at " << dir;
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().extension() != ".sql") continue;
    ++files;
    std::string text = ReadFile(e.path());
    std::string label = e.path().filename().string();
    ExpectCovers(text, label);
    size_t goTokens = 0;
    for (const Token& t : Tokenize(text)) {
      EXPECT_TRUE(IsTerminated(text, t)) << label << " at " << t.begin;
      goTokens += t.kind == TokenKind::kGo;
    }
    auto batches = SplitBatches(text);
    ASSERT_EQ(batches.size(), goTokens + 1) << label;
    EXPECT_EQ(batches.front().begin, 0u);
    EXPECT_EQ(batches.back().end, text.size());
    for (size_t i = 0; i + 1 < batches.size(); ++i) {
      std::string_view goLine = std::string_view(text).substr(batches[i].end, batches[i + 1].begin - batches[i].end);
      auto lineTokens = Tokenize(goLine);
      size_t go = SkipTrivia(lineTokens, 0);
      ASSERT_LT(go, lineTokens.size()) << label;
      EXPECT_EQ(lineTokens[go].kind, TokenKind::kGo) << label << ": " << goLine;
      EXPECT_EQ(SkipTrivia(lineTokens, go + 1), lineTokens.size()) << label << ": " << goLine;
    }
  }
  EXPECT_GT(files, 5);
}

// The quick look for GO lines: true whenever SplitBatches finds one (and for
// a GO in a string or comment that begins a line, which it leaves to the lexer).
TEST(SqlLexer, QuickLookForGoLines) {
  const std::pair<const char*, bool> cases[] = {
      {"select 1\nGO\nselect 2", true},   {"select 1\r\n  go 3 -- again\r\n", true},
      {"GO", true},                         {"\tGo;", true},
      {"select 1\n'\nGO\n'", true},        {"select goods from t\ngoto x", false},
      {"select 1 go", false},               {"insert into T values (1),\r\n(2)", false},
      {"", false},                          {"go_on\ngo2\ngo#x", false},
  };
  for (const auto& [text, may] : cases) {
    EXPECT_EQ(MayHoldGoLine(text), may) << text;
    if (!may) {
      EXPECT_EQ(SplitBatches(text).size(), 1u) << text;
    }
  }
}

// Counts of GO lines in the sample scripts, taken by reading the lines.
TEST(SqlLexer, GoLinesOfARealScript) {
  auto file = SamplesDir() / "tsql" / "pubs" / "instpubs.sql";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no sample script " << file;
  std::string text = ReadFile(file);
  size_t lines = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t b = line.find_first_not_of(" \t");
    lines += b != std::string::npos && EqualsNoCase(line.substr(b), "go");
  }
  EXPECT_GT(lines, 10u);
  EXPECT_EQ(SplitBatches(text).size(), lines + 1);
}

}  // namespace

namespace {

bool SameTokens(const std::vector<Token>& a, const std::vector<Token>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].begin != b[i].begin || a[i].end != b[i].end) return false;
  return true;
}

// Lexing again after an edit gives what lexing the new text gives.
void ExpectRetokenized(std::string_view before, std::string_view after) {
  std::vector<Token> tokens = Tokenize(before);
  Retokenize(before, after, tokens);
  EXPECT_TRUE(SameTokens(tokens, Tokenize(after))) << "before: " << before << "\nafter: " << after;
}

}  // namespace

// Edits that change a token ahead of them, or one lines away: a word
// typed on, a comment, string or name opened or closed, a GO line made or
// unmade by the rest of its line, a number's exponent completed. And the
// last token left of a place, which a cut there can change the same ways.
TEST(SqlLexer, LexingAgainAfterAnEditGivesTheSameTokens) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"select a from t", "select ab from t"},
      {"select a from t where x = 1", "select a from t where x = 1e"},
      {"select 1e", "select 1e-"},
      {"select 1e-", "select 1e-5"},
      {"select a -", "select a --"},
      {"select a /", "select a /* x"},
      {"select a\n/* open\nline\n", "select a\n/* open\nline\n*/ b"},
      {"select 'abc\nd", "select 'abc\nd'"},
      {"select [a b\nc", "select [a b\nc] x"},
      {"select n", "select n'x'"},
      {"select 1\ngo", "select 1\ngo x"},
      {"select 1\ngo x", "select 1\ngo"},
      {"select 1\ngo\nselect 2", "select 1\ngo 3\nselect 2"},
      {"  \n  go", "  \n  go -- run"},
      {"select a\r\n", "select a\r\nfrom"},
      {"select a -- note\r", "select a -- note\r\n"},
      {"\xEF\xBB", "\xEF\xBB\xBF select"},
      {"select a from t", "select a from t"},
      {"select a from t", ""},
      {"", "select a"},
      {"select x\nfrom t\nwhere a < ", "select x\nfrom t\nwhere a <="},
      {"select x\nfrom t\nwhere a = 1", "select x\nfrom T\nwhere a = 1"},
  };
  for (const auto& c : cases) {
    ExpectRetokenized(c.before, c.after);
    ExpectRetokenized(c.after, c.before);
    // The last token left of every place, from the whole text's tokens.
    const std::string_view text = c.after;
    const std::vector<Token> tokens = Tokenize(text);
    for (size_t n = 0; n <= text.size(); ++n) {
      const std::vector<Token> left = Tokenize(text.substr(0, n));
      Token last{};
      ASSERT_EQ(LastTokenBefore(text, tokens, n, last), !left.empty()) << text << " at " << n;
      if (left.empty()) continue;
      EXPECT_TRUE(last.kind == left.back().kind && last.begin == left.back().begin && last.end == left.back().end)
          << text << " at " << n;
    }
  }
}

// Every place of real scripts, typed at or deleted from.
TEST(SqlLexer, LexingAgainAfterEditsOfRealScripts) {
  auto dir = SamplesDir() / "tsql";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no sample scripts at " << dir;
  const char* typed[] = {"'", "--", "/*", "*/", "]", "[", "\n", "go\n", "N'", "1e", "-", "x", "\"", "\r\n"};
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().extension() != ".sql" || std::filesystem::file_size(e.path()) > 40000 || ++files > 8) continue;
    const std::string text = ReadFile(e.path());
    const size_t step = std::max<size_t>(1, text.size() / 50);
    for (size_t at = 0, k = 0; at <= text.size(); at += step, ++k) {
      const std::string inserted = text.substr(0, at) + typed[k % std::size(typed)] + text.substr(at);
      const std::string removed = text.substr(0, at) + text.substr(std::min(text.size(), at + 1 + k % 5));
      ExpectRetokenized(text, inserted);
      ExpectRetokenized(inserted, text);
      ExpectRetokenized(text, removed);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(files, 5);
}
