// The results page's choice of the right side, through the session alone, on
// stored scripts: a dated copy by name, another project's script, "Inverse",
// and a side that cannot be compared leaving no rows of the former one.
#include "compare/compare_session.h"

#include <gtest/gtest.h>

#include <deque>

#include "ddl/sample_schema.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace dorvan::compare {
namespace {

namespace fs = std::filesystem;
using test::SchemaBlock;

class TQueueDispatcher : public IUiDispatcher {
 public:
  void Post(std::function<void()> work) override { work_.push_back(std::move(work)); }
  void ProcessPending() override {
    while (!work_.empty()) {
      auto w = std::move(work_.front());
      work_.pop_front();
      w();
    }
  }

 private:
  std::deque<std::function<void()>> work_;
};

class TSilentView : public ICompareSessionView {
 public:
  void ShowAlert(const std::string& text) override { Alerts.push_back(text); }
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  void SetStatusLine(const std::string&) override {}
  void ShowFetchPanel(bool, const std::string&) override {}
  void SideChanged(TFetchSide) override {}
  void SetRefreshEnabled(bool) override {}
  void ComparisonChanged() override {}
  std::vector<std::string> Alerts, Errors;
};

void WriteScript(const fs::path& file, const std::string& ordersColumns) {
  WriteFileBytes(file, SchemaBlock("Orders", "Table", "dbo", ordersColumns) +
                          SchemaBlock("Same", "View", "dbo", "create view Same as select 1\r\n"));
}

TObjectState StateOf(const TCompareView& view, const std::string& name) {
  for (const auto& row : view.Rows())
    if (row.Object->ObjectName == name) return row.State;
  ADD_FAILURE() << name << " is not listed";
  return TObjectState::EmptyInBoth;
}

TEST(CompareSession, TheRightSideIsChosenAmongSavedScriptsAndProjects) {
  test::TempDir dir;
  const fs::path openFolder = dir.path() / "open", otherFolder = dir.path() / "other";
  fs::create_directories(openFolder);
  fs::create_directories(otherFolder);
  TProject open, other;
  open.ProjectName = "Open";
  other.ProjectName = "Other";
  TProjectDetails openDetails, otherDetails;
  openDetails.DdlFn = openFolder / "MsSqlDdl.sql";
  otherDetails.DdlFn = otherFolder / "MsSqlDdl.sql";
  WriteScript(openDetails.DdlFn, "Id int NOT NULL\r\nNote nvarchar(20) NULL\r\n");
  WriteScript(openFolder / "MsSqlDdl_20260101_100000_000.sql", "Id int NOT NULL\r\n");
  WriteScript(openFolder / "MsSqlDdl_20260102_100000_000.sql", "Id int NOT NULL\r\nNote nvarchar(20) NULL\r\n");
  WriteScript(otherDetails.DdlFn, "Id bigint NOT NULL\r\n");

  TQueueDispatcher ui;
  TWorkers workers(ui);
  TSilentView view;
  TCompareSession session(workers, view);
  session.SetOpenProject(&open, &openDetails);
  EXPECT_EQ(session.HistoryChoices(),
            (std::vector<std::string>{"MsSqlDdl_20260102_100000_000.sql", "MsSqlDdl_20260101_100000_000.sql"}));

  // The newest copy is the script as it is: nothing differs.
  session.ChooseRightHistory("MsSqlDdl_20260102_100000_000.sql");
  EXPECT_EQ(session.Page(), TComparePage::Results);
  EXPECT_EQ(session.RightType(), TRightType::History);
  EXPECT_EQ(StateOf(session.View, "Orders"), TObjectState::Identical);
  // The older one lacks a column; "Inverse" puts the copy on the left.
  session.ChooseRightHistory("MsSqlDdl_20260101_100000_000.sql");
  EXPECT_EQ(StateOf(session.View, "Orders"), TObjectState::Modified);
  EXPECT_EQ(session.View.LeftFile(), openDetails.DdlFn);
  session.Inverse = true;
  session.ChooseRightHistory("MsSqlDdl_20260101_100000_000.sql");
  EXPECT_EQ(session.View.LeftFile(), openFolder / "MsSqlDdl_20260101_100000_000.sql");
  session.Inverse = false;

  // Another project with a script is compared at once, without a fetch.
  session.ChooseRightProject(other, otherDetails);
  EXPECT_FALSE(session.Fetching());
  EXPECT_EQ(session.RightType(), TRightType::Project);
  EXPECT_EQ(session.Side(TFetchSide::Right).ProjectName, "Other");
  EXPECT_EQ(session.View.RightFile(), otherDetails.DdlFn);
  EXPECT_EQ(StateOf(session.View, "Orders"), TObjectState::Modified);

  // A copy that vanished: said on its label; the project's rows do not stay.
  session.ChooseRightHistory("MsSqlDdl_20250101_000000_000.sql");
  EXPECT_EQ(session.Side(TFetchSide::Right).FileLabel, "History file: not found");
  EXPECT_FALSE(session.View.Compared());
  EXPECT_TRUE(session.View.Rows().empty());
  EXPECT_TRUE(view.Errors.empty());
}

}  // namespace
}  // namespace dorvan::compare
