// Reading the gateway's result pages: the answer checks, the version check, the
// normalisation of table markup into lines and the split into parsed tables.
// Section reading (GetSectionLines, GetSectionText, GetSectionInt) lives in
// util/sections.h, shared with the gateway.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/null_cells.h"
#include "util/sections.h"

namespace dorvan {

class INotifier;

// The field (name, unscrambled value) that asks a gateway to write NULL cells
// as such; sent with every request whose answer is loaded as a result grid.
// A gateway that does not know it answers with empty cells, read as before.
inline std::pair<std::string, std::string> NullCellsRequestField() {
  return {std::string(kNullCellsField), std::string(kNullCellsOn)};
}

// The oldest gateway version (fourth piece of the version text) this client speaks to.
inline constexpr int kMinimumPageVersion = 64;

// "ASPX error: " and the page title ("&quot;" as a double quote) when the text
// holds "<title>" and "</title>", otherwise the whole text.
std::string AspxErrorFromTitle(std::string_view text);

// The table markup normalisation: header rows become plain rows, every
// "<tr><td>" a line break, "<table>" and "</table>" disappear. Raises the page
// title of a server error page, and "parsing failed. elements table, tr, td
// still present. html=" + the text when markup is left.
std::string NormalizeHtmlTablesText(std::string_view text);
std::vector<std::string> NormalizeHtmlTables(std::string_view text);

// The lines of a text split at CR LF, CR or LF, as SplitTextLines splits them.
std::vector<std::string> SplitAnswerLines(std::string_view text);

// Splits an answer into its sections: the header line of each ("[table1]") in
// tablesAr and its non-empty normalised lines in tableDataAr. Raises "Stream
// passed to ParseAllTables is empty" for an empty answer and kDataBeforeSection
// for a non-empty line before the first header; what was added before a failure stays.
inline constexpr const char* kDataBeforeSection = "Result page has data before its first section";
void ParseAllTables(std::string_view answer, std::vector<std::string>& tablesAr,
                    std::vector<std::vector<std::string>>& tableDataAr);

// The same split without copies: the lines are views into the answer when
// its markup reads in one pass (the gateway's own layout), otherwise into
// `storage`, which then holds the normalised text. Answers true in the
// first case: the lines then hold nothing a second normalisation would
// change. Same refusals and texts as ParseAllTables.
bool ParsePage(std::string_view answer, std::string& storage, std::vector<std::string>& tablesAr,
               std::vector<std::vector<std::string_view>>& tableDataAr);

// GetSectionText over the lines of a text, without splitting it into strings.
std::string AnswerSectionText(std::string_view text, std::string_view name);

// The lines of one table ready for the dataset's load: normalised, cut to the
// named section when a name is given (exact case), leading empty lines and a
// leading header line dropped. Raises "Stream passed to OpenHtmlTable is empty"
// and "No data to load for table".
std::vector<std::string> HtmlTableLines(std::string_view text, std::string_view sectionName);

// Writes a diagnostic file (a name like "TestCase.html") with the given text.
using TDiagnosticWriter = std::function<void(const std::string& fileName, const std::string& text)>;

// The answer checks after the debug copy, in their order: error pages, "HTTP
// Error", "error:" and "warning:" texts. Raises the first failing check's text.
// When all pass, the markers "<error :>" and "<warning :>" in the answer are
// turned back into "error:" and "warning:"; answers whether it changed the text.
bool CheckReply(std::string& text, bool ignoreSimpleError, const TDiagnosticWriter& writeFile = {});

// The fourth piece of the version text on the answer's second line. Raises "The
// server returned an unrecognized response (1)", "(2)" or "(3)" when it is not
// there, or not a number. Numbers beyond int range answer INT_MAX.
int PageVersionNumber(const std::vector<std::string>& lines, std::string* piece = nullptr);
// The same over the lines of an answer text.
int PageVersionNumber(std::string_view answer, std::string* piece = nullptr);

// The version check: raises like PageVersionNumber, and TGatewayOutdated
// below kMinimumPageVersion.
void CheckPageVersion(const std::vector<std::string>& lines);
void CheckPageVersion(std::string_view answer);

// At most count characters (not bytes) of a UTF-8 text, from byte position pos.
std::string Utf8Left(std::string_view text, size_t pos, size_t count);

}  // namespace dorvan
