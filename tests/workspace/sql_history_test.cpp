/*
 * Checks the SQL history. It covers the one-line display form and each outcome of adding a
 * statement. It also covers the file format (a UTF-8 BOM, then CRLF records each opened by a
 * "----" line and a time line), reading back all or only the last rows, and searching. A second
 * test checks that pending alerts are appended as time-stamped lines to a log in the given folder.
 * Each test writes into its own TempDir, so no file is shared.
 */
#include "workspace/sql_history.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/files.h"

using namespace dorvan;
using namespace dorvan::test;
using std::chrono::system_clock;

namespace {

// Each run of CR, LF or '#' collapses to a single '#', and runs at the start ("##") or end are
// trimmed or dropped, so "##x###" gives "#x".
TEST(SqlHistory, OneLineForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"select 1", "select 1"},
      {"select *\r\nfrom t\r\n", "select *#from t"},
      {"a\n\n\nb", "a#b"},
      {"a\r\r\n\nb\n\n", "a#b"},
      {"##x###", "#x"},
  };
  for (const auto& c : cases) EXPECT_EQ(OneLineForm(c.in), c.out) << c.in;
}

TEST(SqlHistory, AddsOnceAppendsRecordsAndReadsThemBack) {
  TempDir dir;
  const auto file = dir / "History.log";
  const auto t = system_clock::now();
  TSqlHistory history;
  history.Open(file);
  EXPECT_TRUE(history.Rows().empty());

  EXPECT_EQ(history.Add("select *\nfrom Orders", t), TSqlHistory::TAddResult::Added);
  // Differs only in line breaks: the same statement.
  EXPECT_EQ(history.Add("select *\r\n\r\nfrom Orders\n", t), TSqlHistory::TAddResult::SameAsLast);
  EXPECT_EQ(history.Add("select 2", t), TSqlHistory::TAddResult::Added);
  // Only the last row is compared, so repeating an older statement adds it again.
  EXPECT_EQ(history.Add("select *\nfrom Orders", t), TSqlHistory::TAddResult::Added);
  EXPECT_EQ(history.Add("", t), TSqlHistory::TAddResult::Empty);
  EXPECT_EQ(history.Add(std::string(2001, 'x'), t), TSqlHistory::TAddResult::TooLong);
  // 2,000 characters is the longest statement accepted; 2,001 is refused.
  EXPECT_EQ(history.Add(std::string(2000, 'x'), t), TSqlHistory::TAddResult::Added);
  // A statement holding a "----" line of its own.
  const std::string tricky = "select 1\n----\nselect 2";
  EXPECT_EQ(history.Add(tricky, t), TSqlHistory::TAddResult::Added);
  // Empty, TooLong and SameAsLast add nothing, leaving five of the eight calls as rows.
  ASSERT_EQ(history.Rows().size(), 5u);
  EXPECT_EQ(history.Rows()[0].Number, 1);
  EXPECT_EQ(history.Rows()[0].OneLine, "select *#from Orders");
  EXPECT_EQ(history.Rows()[0].Time, HistoryTime(t));
  // Copying gives the statement exactly as it ran.
  EXPECT_EQ(history.Rows()[0].Text, "select *\nfrom Orders");

  const std::string bytes = ReadFileBytes(file);
  // The statement is stored with its own line breaks unchanged, followed by a blank CRLF line
  // before the next separator.
  EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF----\r\n" + HistoryTime(t) + "\r\nselect *\nfrom Orders\r\n\r\n----\r\n"));

  TSqlHistory again;
  again.Open(file);
  ASSERT_EQ(again.Rows().size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(again.Rows()[i].Text, history.Rows()[i].Text) << i;
    EXPECT_EQ(again.Rows()[i].Time, history.Rows()[i].Time) << i;
  }
  // The statement survives reading back even though it holds its own "----" line.
  EXPECT_EQ(again.Rows()[4].Text, tricky);
  // Same as the last row read back: not added again.
  EXPECT_EQ(again.Add(tricky, t), TSqlHistory::TAddResult::SameAsLast);

  TSqlHistory lastTwo;
  // Opening with a limit of 2 keeps only the last two records, yet numbering in the rows starts
  // again at 1.
  lastTwo.Open(file, 2);
  ASSERT_EQ(lastTwo.Rows().size(), 2u);
  EXPECT_EQ(lastTwo.Rows()[0].Number, 1);
  EXPECT_EQ(lastTwo.Rows()[1].Text, tricky);

  // "orders" matches the two Orders rows regardless of case; an empty query returns every row's
  // index.
  EXPECT_EQ(again.Search("orders -select2"), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(again.Search("").size(), 5u);
}

}  // namespace

#include "workspace/pending_alerts.h"

namespace {

TEST(PendingAlerts, AppendedWithTimeToTheSettingsFolder) {
  TempDir dir;
  const auto t = system_clock::now();
  AppendPendingAlert(dir.path(), "Loading database: Sales", t);
  AppendPendingAlert(dir.path(), "second", t);
  // The BOM is written once at the start of the file; each append adds time, ": ", the text and
  // CRLF.
  EXPECT_EQ(ReadFileBytes(dir / "pending_alerts.log"),
            "\xEF\xBB\xBF" + HistoryTime(t) + ": Loading database: Sales\r\n" + HistoryTime(t) + ": second\r\n");
}

}  // namespace
