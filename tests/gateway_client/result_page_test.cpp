/*
 * Tests the reader of gateway answer pages. ParseAllTables and ParsePage split an answer into
 * bracketed section names, each with its own data lines, and the one-pass ParsePage is checked
 * case by case against ReferenceSplit, which is built from SplitAnswerLines over
 * NormalizeHtmlTablesText. Section text, page version and table lines are compared between their
 * line-based and text-based readers. CheckReply and CheckPageVersion are checked for which answers
 * pass, and for the exact type and message of the error each other answer throws.
 */
#include "gateway_client/result_page.h"

#include <gtest/gtest.h>

#include "gateway_client/gateway_errors.h"
#include "util/notifier.h"
#include "support/recording_notifier.h"

namespace dorvan {
namespace {

using test::RecordingNotifier;

// Header row shared by several cases. Once parsed, the opening tags are gone and only the inner
// "<td>" separator stays, giving "AutoRowId:int<td>name:nvarchar:128" as the first data line of
// the section.
const std::string kHeaderRow = "<tr style='background-color: #aaaaff'><td>AutoRowId:int<td>name:nvarchar:128";

// Four sections, each with one value line, separated by blank lines. The [database] section also
// carries "<br>" as a second line, which the parse keeps verbatim (see the check on data[3]).
std::string Preamble() {
  return "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n\r\n[sql server version]\r\nSQLite 3\r\n\r\n"
         "[timestamp]\r\n2024-01-02 03:04:05.678\r\n\r\n[database]\r\nmaster\r\n<br>\r\n";
}

// Each "<tr>" starts a new data line and loses its leading "<td>", while the inner "<td>"
// separators stay. Entities such as "&amp;" are left undecoded. Both header styles
// (style=background-color and bgcolor) are stripped in the same way.
TEST(ResultPage, TwoResultSetsGiveSixParsedTablesInOrder) {
  std::string answer = Preamble() + "\r\n[table1]\r\n<table>" + kHeaderRow + "<tr><td>1<td>a &amp; b<tr><td>2<td>x&lt;y</table>\r\n" +
                       "\r\n[table2]\r\n<table><tr bgcolor=aaaaff><td>AutoRowId:int<td>n:int<tr><td>1<td>5</table>\r\n";
  std::vector<std::string> tables;
  std::vector<std::vector<std::string>> data;
  ParseAllTables(answer, tables, data);
  EXPECT_EQ(tables, (std::vector<std::string>{"[dorvan version]", "[sql server version]", "[timestamp]",
                                              "[database]", "[table1]", "[table2]"}));
  EXPECT_EQ(data[3], (std::vector<std::string>{"master", "<br>"}));
  EXPECT_EQ(data[4], (std::vector<std::string>{"AutoRowId:int<td>name:nvarchar:128", "1<td>a &amp; b", "2<td>x&lt;y"}));
  EXPECT_EQ(data[5], (std::vector<std::string>{"AutoRowId:int<td>n:int", "1<td>5"}));
}

TEST(ResultPage, ParseFailures) {
  // Only a prefix of the message is given, because the "still present" messages go on with the
  // leftover html.
  struct Case {
    std::string answer;
    std::string message;  // prefix of the message
  } cases[] = {
      {"", "Stream passed to ParseAllTables is empty"},
      {"stray line\r\n[table1]\r\n", kDataBeforeSection},
      {"[table1]\r\n<table><tr class=x><td>a</table>", "parsing failed. elements table, tr, td still present. html=[table1]\r\n<tr class=x><td>a"},
      {"[t]\r\n<table border=1><tr><td>a", "parsing failed. elements table, tr, td still present. html="},
      {"<html><title>Compilation &quot;x&quot;</title><span><H1>Server Error in '/' Application.", "ASPX error: Compilation \"x\""},
  };
  // Fresh outputs for every case, so each case is judged on its own.
  for (const auto& c : cases) {
    std::vector<std::string> tables;
    std::vector<std::vector<std::string>> data;
    try {
      ParseAllTables(c.answer, tables, data);
      ADD_FAILURE() << "no error for " << c.answer;
    } catch (const TGatewayError& e) {
      // Prefix match: e.g. the unterminated "<table border=1>" case is only checked up to "html=".
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
      // A server error page is the gateway's refusal; anything else an answer the client cannot read.
      const bool refusal = dynamic_cast<const TGatewayRefusal*>(&e) != nullptr;
      // The two checks together require every thrown error to be of exactly one kind. Only the
      // server error page is a TGatewayRefusal; every other failure must be a TGatewayAnswerError.
      EXPECT_EQ(refusal, c.message.starts_with("ASPX error")) << c.message;
      EXPECT_EQ(!refusal, dynamic_cast<const TGatewayAnswerError*>(&e) != nullptr) << c.message;
    }
  }
}

// The split as it reads with the full normalisation: the reference for the
// one-pass reader. Answers the tables, or the error text.
std::string ReferenceSplit(const std::string& answer, std::vector<std::string>& tables,
                           std::vector<std::vector<std::string>>& data) {
  // Cleared first, so what is left in the outputs after an error matches what ParsePage leaves.
  tables.clear();
  data.clear();
  try {
    // Empty input fails before any normalisation, with the same text ParseAllTables gives.
    if (answer.empty()) throw TGatewayAnswerError("Stream passed to ParseAllTables is empty");
    // Blank lines are skipped, so the blank separators between sections never become data lines.
    for (const auto& line : SplitAnswerLines(NormalizeHtmlTablesText(answer))) {
      if (line.empty()) continue;
      if (line[0] == '[') {
        tables.push_back(line);
        data.emplace_back();
      } else {
        // A data line before any "[" header is the kDataBeforeSection error, as in the "stray
        // line" case.
        if (data.empty()) throw TGatewayAnswerError(kDataBeforeSection);
        data.back().push_back(line);
      }
    }
  } catch (const std::exception& e) {
    // The error comes back as text so it can be compared with ParsePage's exception; an empty
    // string means success.
    return e.what();
  }
  return {};
}

// ParsePage answers whether it read the page in one pass without a normalised copy. For every
// page, its error text, section names and data lines must equal ReferenceSplit's. The pages cover
// stray "\r" and "\n", a cut tag, nested or misplaced tags and server error pages.
TEST(ResultPage, OnePassReaderAgreesWithTheFullNormalisation) {
  // Head shared by most cases: a version section, then an open [table1] section for the body that
  // follows.
  const std::string head = "[dorvan version]\r\nx.x.x.64\r\n\r\n[table1]\r\n";
  struct Case {
    std::string page;
    bool inPlace;  // read in one pass, without the normalised copy
  } cases[] = {
      {Preamble() + "\r\n[table1]\r\n<table>" + kHeaderRow + "<tr><td>1<td>a &amp; b<tr><td>2<td>x&lt;y</table>\r\n", true},
      {head + "<table><tr bgcolor=aaaaff><td>n:int<tr><td>5</table>\r\n\r\n[table2]\r\n<table><tr><td>a<tr><td>b</table>", true},
      {head + "<table>" + kHeaderRow + "<tr><td>1<td>x<dorvan:ln>y<td>&lt;td&gt;<br></table>\r\n", true},
      {head + "<table>" + kHeaderRow + "<tr><td>1<td><</table>\r\n", true},
      {head + "<table>" + kHeaderRow + "<tr><td>1<td>cut<t", true},
      {head + "a\r<tr><td>b<tr><td>\nc\rd\n\re<tr><td>", true},
      {head + "x\r</table>\ny</table>", true},
      {head + "a</table>b\r\n", false},
      {head + "<table>\r\n<tr><td>1\r\n", false},
      {head + "</table></table>\r\n", false},
      {head + "<tr><table><td>1\r\n", false},
      {head + "<<table>tr><td>1\r\n", false},
      {head + "<t</table>able>\r\n", false},
      {head + "<table><tr class=x><td>1</table>\r\n", false},
      {head + "<span><<table>H1>Server Error in '/' Application.<title>Boom</title>", false},
      {"<html><span><H1>Server Error in '/' Application.</H1><title>Runtime &quot;x&quot;</title>", false},
      {"stray line\r\n[table1]\r\n", true},
      {"", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tables, refTables;
    std::vector<std::vector<std::string>> refData;
    // The lines come back as string_views, so they are turned into strings below before being
    // compared with the reference.
    std::vector<std::vector<std::string_view>> views;
    std::string storage, error;
    bool inPlace = false;
    try {
      // Storage is passed in for the case where the page cannot be read in place.
      inPlace = ParsePage(c.page, storage, tables, views);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // The reference runs on the same page; both error strings stay empty when the page reads.
    const std::string refError = ReferenceSplit(c.page, refTables, refData);
    EXPECT_EQ(error, refError) << c.page;
    EXPECT_EQ(tables, refTables) << c.page;
    std::vector<std::vector<std::string>> data;
    for (const auto& t : views) data.emplace_back(t.begin(), t.end());
    EXPECT_EQ(data, refData) << c.page;
    // The in-place flag is only checked when the page parsed. The last two cases fail, so their
    // flag is never looked at.
    if (error.empty()) {
      EXPECT_EQ(inPlace, c.inPlace) << c.page;
    }
  }
}

// AnswerSectionText over the raw text must equal GetSectionText over the split lines, for a
// repeated name ("message"), a name given with brackets, a name that is absent and a name in the
// wrong case. PageVersionNumber must then agree between its line and text forms, in number or in
// error text, for mixed line ends and for version strings with too few parts.
TEST(ResultPage, SectionTextAndVersionReadFromTheAnswerText) {
  const std::string answer = Preamble() + "\r\n[message]\r\n  done \r\n\r\nsecond\r\n[other]\r\nx\r\n[message]\r\nmore\r\n";
  const auto lines = SplitAnswerLines(answer);
  for (const char* name : {"message", "[other]", "database", "missing", "MESSAGE"}) {
    EXPECT_EQ(AnswerSectionText(answer, name), GetSectionText(lines, name)) << name;
  }
  // These texts mix "\n", "\r", "\r\n" and "\r\r\n" line ends, and include a text of one line and
  // one whose version lacks its last part.
  for (const std::string& text : {answer, std::string("one line"), std::string("a\nb.c.d.70\rz"),
                                  std::string("a\r\nb.c.d\r\n"), std::string("a\r\r\nb.c.d.64")}) {
    std::string viaLines, viaText;
    try {
      // When an exception is thrown, its text is compared in place of the number.
      viaLines = std::to_string(PageVersionNumber(SplitAnswerLines(text)));
    } catch (const std::exception& e) {
      viaLines = e.what();
    }
    try {
      viaText = std::to_string(PageVersionNumber(std::string_view(text)));
    } catch (const std::exception& e) {
      viaText = e.what();
    }
    EXPECT_EQ(viaText, viaLines) << text;
  }
}

// HtmlTableLines takes the section name without brackets and returns that section's data lines.
// The name is matched case-sensitively, and an answer without a table is returned line for line.
TEST(ResultPage, HtmlTableLinesOfOneSection) {
  std::string answer = Preamble() + "\r\n[table1]\r\n<table>" + kHeaderRow + "<tr><td>1<td>master</table>\r\n";
  EXPECT_EQ(HtmlTableLines(answer, "table1"),
            (std::vector<std::string>{"AutoRowId:int<td>name:nvarchar:128", "1<td>master"}));
  // The schema-only answer: one TAB-separated header line.
  EXPECT_EQ(HtmlTableLines("[table1]\r\nid:int\tname:nvarchar:50\r\n", "table1"),
            std::vector<std::string>{"id:int\tname:nvarchar:50"});
  EXPECT_THROW(HtmlTableLines(answer, "TABLE1"), std::runtime_error);  // case matters
  try {
    // FAIL() is reached only if no exception is thrown.
    HtmlTableLines("", "table1");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Stream passed to OpenHtmlTable is empty");
  }
  try {
    // A section that is absent gives its own message, distinct from the one for an empty stream.
    HtmlTableLines(answer, "table9");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No data to load for table");
  }
}

// CheckReply must throw a TGatewayRefusal with exactly the expected text, or return when that text
// is empty. An "HTTP Error" answer is cut to 500 characters from the marker on, dropping the "abc
// " before it. An "error:" answer is cut to 200. With ignoreSimple, an "error:" inside the answer
// and a warning pass, but an answer that starts with "error:" still throws. A C:TEXT:CHAR:255
// column lets the warning pass.
TEST(ResultPage, AnswerChecks) {
  // 600 characters, so both the 200 and the 500 cut take effect.
  const std::string longTail(600, 'z');
  // Expected text of the custom errors case; the answer only has to contain the phrase.
  const std::string customErrors =
      "A runtime error occurred, but the currect settings in web.config do not allow details to be shown.\r"
      "To view details disable customErrors in web.config. <customErrors mode=\"Off\"/> ";
  struct Case {
    const char* what;
    std::string answer;
    bool ignoreSimple;
    std::string expected;  // empty: passes
  } cases[] = {
      {"custom errors", "x prevent the details of the application error y", false, customErrors},
      {"server error without heading", "<b>Server Error</b>", false,
       "A case for which there is a server error, without <span><H1> has been saved in TestCase.html"},
      {"server error page", "<title>Bad &quot;thing&quot;</title><span><H1>Server Error in app", false,
       "ASPX error: Bad \"thing\""},
      {"server error page without title", "<span><H1>Server Error", false, "<span><H1>Server Error"},
      {"usage page passes", "[dorvan version]\r\nServer Error and Usage", false, ""},
      {"http error", "abc HTTP Error 503. " + longTail, false, ("HTTP Error 503. " + longTail).substr(0, 500)},
      {"error answer", "error: unknown connection method " + longTail, false,
       ("error: unknown connection method " + longTail).substr(0, 200)},
      {"error answer, relaxed", "error: boom", true, "error: boom"},
      {"error inside, relaxed", "[table1]\r\nsome error: inside", true, ""},
      {"error inside", "[table1]\r\nsome error: inside", false, "error: inside"},
      {"warning", "[x]\r\nwarning: careful", false, "warning: careful"},
      {"warning, relaxed", "[x]\r\nwarning: careful", true, ""},
      {"warning with char 255 column", "[x]\r\nC:TEXT:CHAR:255\r\nwarning: careful", false, ""},
      {"php warning", "<b>Warning</b>: include(x)", true, "warning</b>: include(x)"},
      {"plain answer", "[dorvan version]\r\ndorvan_ASPX_1.0.0.64", false, ""},
  };
  for (const auto& c : cases) {
    std::string text = c.answer;
    std::vector<std::string> written;
    try {
      // The callback records the name of every file CheckReply writes.
      CheckReply(text, c.ignoreSimple, [&](const std::string& name, const std::string&) { written.push_back(name); });
      // Reached only when CheckReply did not throw, so the case must expect no error.
      EXPECT_EQ(c.expected, "") << c.what;
    } catch (const TGatewayRefusal& e) {
      EXPECT_EQ(e.what(), c.expected) << c.what;
    }
    // Only the server error page without a heading writes a file, TestCase.html.
    if (std::string(c.what) == "server error without heading") {
      EXPECT_EQ(written, std::vector<std::string>{"TestCase.html"});
    }
  }
}

// The "<warning :>" and "<error :>" markers inside table data do not trigger the checks, and
// afterwards they are rewritten in the text to "warning:" and "error:". CheckReply answers true
// for this table answer and false for a plain section.
TEST(ResultPage, MarkersAreRestoredAfterTheChecks) {
  std::string text = "[table1]\r\n<table><tr><td>1<td>a <warning :> b <error :> c</table>";
  EXPECT_TRUE(CheckReply(text, false));
  EXPECT_EQ(text, "[table1]\r\n<table><tr><td>1<td>a warning: b error: c</table>");
  // The text is reassigned inside the call, because CheckReply takes it by reference.
  EXPECT_FALSE(CheckReply(text = "[x]\r\nplain", false));
}

// Lone 0xC3 bytes are not valid UTF-8, yet CheckReply must still throw runtime_error rather than
// crash.
TEST(ResultPage, ErrorTextsAreCutByCharactersNotBytes) {
  std::string text = "error: " + std::string(300, '\xC3') ;  // not valid UTF-8 either; must not crash
  EXPECT_THROW(CheckReply(text, false), std::runtime_error);
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
  text = "error: " + accents;
  try {
    CheckReply(text, false);
  } catch (const std::runtime_error& e) {
    // The 200-character cut counts characters: "error: " is 7, so 193 two-byte accents follow,
    // which is 2 * 193 = 386 bytes.
    EXPECT_EQ(std::string(e.what()), "error: " + accents.substr(0, 2 * 193));
  }
}

// CheckPageVersion reads the number after the fourth dot of the second line. Spaces around it are
// ignored, and it must be at least 64. Each malformed shape has its own numbered message: no
// second line (1), too few parts (2), a part that is not a number or is blank (3). The 14-digit
// number must pass rather than fail.
TEST(ResultPage, VersionCheck) {
  struct Case {
    std::vector<std::string> lines;
    std::string error;  // empty: no error
    bool passes;
  } cases[] = {
      {{"[dorvan version]", "dorvan_ASPX_1.0.0.64"}, "", true},
      {{"[dorvan version]", "dorvan_ASPX_1.0.0.100"}, "", true},
      {{"[dorvan version]", "dorvan_ASPX_1.0.0. 99999999999999 "}, "", true},
      {{"[dorvan version]", "dorvan_ASPX_1.0.0.63"}, "", false},
      {{"[dorvan version]"}, "The server returned an unrecognized response (1)", false},
      {{"x", "dorvan_ASPX_1.0.64"}, "The server returned an unrecognized response (2)", false},
      {{"x", "dorvan_ASPX_1.0.0.6a"}, "The server returned an unrecognized response (3)", false},
      {{"x", "dorvan_ASPX_1.0.0. "}, "The server returned an unrecognized response (3)", false},
  };
  for (const auto& c : cases) {
    try {
      CheckPageVersion(c.lines);
      // Reached only without an exception.
      EXPECT_TRUE(c.passes) << c.lines.back();
    } catch (const TGatewayOutdated& e) {
      EXPECT_FALSE(c.passes);
      EXPECT_EQ(c.error, "");
      // The text can be fixed at "63<64" because the only outdated case is version 63.
      EXPECT_STREQ(e.what(), "The server aspx file is out of date and not compatible with this version of Dorvan (63<64)");
    } catch (const TGatewayAnswerError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace dorvan
