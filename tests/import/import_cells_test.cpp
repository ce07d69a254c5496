// Cells of an import: escapes, the check against the destination column, and
// the literals each gateway page reads.
#include <gtest/gtest.h>

#include "dataset/dataset_values.h"
#include "import/import_cells.h"
#include "support/error_of.h"

namespace dorvan {
namespace {

// The cases show each volume-writer escape being undone: "<dorvan:ln>" becomes CRLF,
// "<dorvan:tab>" a tab, and "<error :>" and "<warning :>" lose their space. HTML entities, other
// tags, a lone "<" and an escape cut off before its closing ">" pass through unchanged.
TEST(ImportCells, OnlyTheVolumeWritersEscapesAreUndone) {
  const std::pair<const char*, const char*> cases[] = {
      {"a<dorvan:ln>b", "a\r\nb"},
      {"a<dorvan:tab>b", "a\tb"},
      {"<error :> x <warning :>", "error: x warning:"},
      {"&lt;b&gt; &amp;", "&lt;b&gt; &amp;"},
      {"<b>1 < 2", "<b>1 < 2"},
      {"<dorvan:ln", "<dorvan:ln"},
  };
  for (const auto& [in, out] : cases) {
    // Each case starts from an empty string because AppendVolumeUnescaped appends, so no earlier
    // case's output can leak into the comparison.
    std::string s;
    AppendVolumeUnescaped(in, s);
    // Streaming the input names the failing case in the report.
    EXPECT_EQ(s, out) << in;
  }
}

// Every case uses the same column name and third argument, so only the FieldType changes what
// ConvertCell does.
TFieldDef Field(FieldType t) { return TFieldDef{"c", t, 50}; }

TEST(ImportCells, CellsAreCheckedAgainstTheirColumn) {
  // A case either expects a stored value or, when error is non-empty, a refusal whose message
  // contains that text. For a date that does not parse, the expected text is the cell itself.
  struct Case {
    std::optional<std::string> cell;
    FieldType type;
    TDateMode mode;
    std::optional<std::string> stored;  // nullopt: NULL
    const char* error;                  // non-empty: the cell is refused
  };
  const std::optional<std::string> null;
  // In the date rows the stored form is yyyymmdd, "T", hh:mm:ss and three millisecond digits.
  // "13:14:15" becomes "13:14:15000" and "13:14" becomes "13:14:00000". The same text "12/31/2024"
  // passes under Mdy but is refused under Ymd, while "31/12/2024" is refused under Mdy and passes
  // under Dmy.
  const Case cases[] = {
      {null, FieldType::WideString, TDateMode::Ymd, null, ""},  // a NULL the source knows stays NULL
      {"", FieldType::WideString, TDateMode::Ymd, "", ""},       // an empty cell is '' for text
      {"", FieldType::Integer, TDateMode::Ymd, null, ""},        // and NULL otherwise
      {"-12", FieldType::Integer, TDateMode::Ymd, "-12", ""},
      {"1.5", FieldType::Integer, TDateMode::Ymd, null, "'1.5' is not a valid integer value"},
      {"2.50", FieldType::BCD, TDateMode::Ymd, "2.50", ""},
      {"abc", FieldType::Float, TDateMode::Ymd, null, "'abc' is not a valid floating point value"},
      {"1", FieldType::Boolean, TDateMode::Ymd, "TRUE", ""},
      {"False", FieldType::Boolean, TDateMode::Ymd, "FALSE", ""},
      {"yes", FieldType::Boolean, TDateMode::Ymd, null, "'yes' is not a valid boolean value"},
      {"2024-02-29 13:14:15.250", FieldType::DateTime, TDateMode::Ymd, "20240229T13:14:15250", ""},
      // Volumes give dates as the database holds them.
      {"2024-02-29 13:14:15", FieldType::DateTime, TDateMode::Ymd, "20240229T13:14:15000", ""},
      {"2024-02-29T13:14:15.1234567", FieldType::DateTime, TDateMode::Ymd, "20240229T13:14:15123", ""},
      {"2024-02-29 13:14", FieldType::DateTime, TDateMode::Ymd, "20240229T13:14:00000", ""},
      {"2024-02-30", FieldType::DateTime, TDateMode::Ymd, null, "2024-02-30"},
      {"12/31/2024", FieldType::DateTime, TDateMode::Mdy, "20241231T00:00:00000", ""},
      {"31/12/2024", FieldType::DateTime, TDateMode::Mdy, null, "31/12/2024"},
      {"31/12/2024", FieldType::DateTime, TDateMode::Dmy, "20241231T00:00:00000", ""},
      {"12/31/2024", FieldType::DateTime, TDateMode::Ymd, null, "12/31/2024"},
  };
  for (const auto& c : cases) {
    // The trace gives the cell, or "<null>" for a source NULL, and the column type, since one cell
    // text appears under several modes.
    SCOPED_TRACE(c.cell.value_or("<null>") + " as " + FieldTypeName(c.type));
    if (*c.error) {
      // ErrorOf is run a second time only to print the whole message when the expected fragment is
      // missing.
      EXPECT_NE(test::ErrorOf([&] { ConvertCell(c.cell, Field(c.type), c.mode); }).find(c.error), std::string::npos)
          << test::ErrorOf([&] { ConvertCell(c.cell, Field(c.type), c.mode); });
    } else {
      EXPECT_EQ(ConvertCell(c.cell, Field(c.type), c.mode), c.stored);
    }
  }
}

// The SqlServer page writes a datetime with "T" and a date as yyyymmdd, while the Embedded page
// uses a space and dashes. Text gets an N prefix with quotes doubled, and a control character is
// cut out and joined back as NCHAR(7) with "+" or char(7) with "||". A trailing N'' follows the
// last piece.
TEST(ImportCells, LiteralsForEachPage) {
  // This is the stored form ConvertCell produces in the previous test, so these literals start
  // from what a converted cell holds.
  const std::string when = "20240229T13:14:15250";
  struct Case {
    FieldType type;
    std::optional<std::string> stored;
    const char* sqlServer;
    const char* embedded;
  } cases[] = {
      {FieldType::DateTime, when, "'2024-02-29T13:14:15.250'", "'2024-02-29 13:14:15.250'"},
      {FieldType::Date, when, "'20240229'", "'2024-02-29'"},
      {FieldType::Time, when, "'13:14:15.250'", "'13:14:15.250'"},
      {FieldType::WideString, std::nullopt, "null", "null"},
      {FieldType::WideString, "it's", "N'it''s'", "N'it''s'"},
      {FieldType::Boolean, "TRUE", "1", "1"},
      {FieldType::BCD, "-3.25", "-3.25", "-3.25"},
      {FieldType::WideString, "a\ab\a", "(N'a' + NCHAR(7) + N'b' + NCHAR(7) + N'')",
       "(N'a' || char(7) || N'b' || char(7) || N'')"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImportLiteral(Field(c.type), c.stored, TPageKind::SqlServer), c.sqlServer);
    EXPECT_EQ(ImportLiteral(Field(c.type), c.stored, TPageKind::Embedded), c.embedded);
  }
}

}  // namespace
}  // namespace dorvan
