// Import tasks: their saved properties, associations and file names.
#include <gtest/gtest.h>

#include <map>

#include "import/import_task.h"
#include "support/error_of.h"

namespace dorvan {
namespace {

// Builds a task with many non-default settings, checks the saved list's order and encoding, then
// rebuilds the task from a map keyed by name.
TEST(ImportTask, PropertiesRoundTripInTheirSavedOrder) {
  TImportTask t;
  t.customHeader = "id:Integer,name";
  t.destinationTable = "select id, name from dbo.T";
  t.insertPrimaryKey = false;
  t.dates = TDateMode::Dmy;
  t.header = THeaderMode::Custom;
  t.sourceFields = {"ID", "Name"};
  t.destinationFields = {"id", "name"};
  t.textFile = "/data/in_[yyyy].tsv";
  t.volumeTable = "Items..updates";
  t.emptyCellsAsEmptyText = true;
  const TTaskProperties props = ImportTaskProperties(t);
  // Pins the number of saved properties, so adding or dropping one shows up here.
  ASSERT_EQ(props.size(), 23u);
  EXPECT_EQ(props.front().first, "edSchemaSource.Text");
  // Booleans are saved as one-element lists holding "1"; the Dmy date mode is expected at index 3
  // as a checked box.
  EXPECT_EQ(props[3], (std::pair<std::string, std::vector<std::string>>{"date_ddmmyy.Checked", {"1"}}));
  EXPECT_EQ(props[6].second, t.destinationFields);
  EXPECT_EQ(props.back(), (std::pair<std::string, std::vector<std::string>>{"cbEmptyCellsAsEmptyText.Checked", {"1"}}));

  // The map sorts entries by name and drops the saved order, so this round trip shows that reading
  // does not rely on that order.
  std::map<std::string, std::vector<std::string>> saved(props.begin(), props.end());
  TImportTask back = ImportTaskFromProperties(saved);
  EXPECT_EQ(ImportTaskProperties(back), props);
  EXPECT_EQ(ImportTaskMap(back), (std::vector<std::pair<std::string, std::string>>{{"ID", "id"}, {"Name", "name"}}));

  // A new task's defaults: "yyyy-mm-dd", the header from the file, the key inserted.
  TImportTask fresh = ImportTaskFromProperties({});
  EXPECT_EQ(fresh.dates, TDateMode::Ymd);
  EXPECT_EQ(fresh.header, THeaderMode::FromFile);
  EXPECT_TRUE(fresh.insertPrimaryKey);
  EXPECT_FALSE(fresh.emptyCellsAsEmptyText);

  back.sourceFields.pop_back();
  // With one source field fewer than the destination fields, the pairing fails with this message.
  EXPECT_EQ(test::ErrorOf([&] { ImportTaskMap(back); }), "Number of source fields <> number of destination fields");
}

TEST(ImportTask, FileNamesAndTheTaskList) {
  // Blanks at the ends are trimmed and the slash becomes an underscore; ".." is kept as it is,
  // which gives three dots before "import".
  EXPECT_EQ(ImportTaskFileName("host_db_", " daily/orders "), "host_db_daily_orders.import.ini");
  EXPECT_EQ(ImportTaskFileName("host_db_", ".."), "host_db__...import.ini");
  // Only names with both the prefix and the ".import.ini" ending are listed, with both removed; an
  // inner blank survives.
  EXPECT_EQ(ImportTaskNames({"host_db_a.import.ini", "other_db_b.import.ini", "host_db_c.ini", "host_db_d e.import.ini"},
                            "host_db_"),
            (std::vector<std::string>{"a", "d e"}));
}

}  // namespace
}  // namespace dorvan
