// One thread at a time: a dataset binds to the thread that first loads or
// edits it; another thread stops the program in debug builds unless the
// dataset was handed over.
#include <gtest/gtest.h>

#include <thread>

#include "dataset/dataset.h"

namespace dorvan {
namespace {

const std::vector<std::string> kTable = {"id:int<td>name:nvarchar:10", "1<td>a"};

TEST(DatasetThreads, LoadedOnAWorkerThenHandedBack) {
  TDataSet ds;  // made here, first used on the worker: it belongs to the worker
  std::thread worker([&] { ds.LoadFromSl_HtmlTd(kTable); });
  worker.join();
  ds.BindToCurrentThread();
  ds.SetMssqlPrimaryKey("id");
  ds.SetValueText(0, 1, "b");
  EXPECT_EQ(ds.ValueText(0, 1), "b");
}

#ifndef NDEBUG
TEST(DatasetThreadsDeathTest, SecondThreadWithoutHandOverStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TDataSet ds;
        ds.LoadFromSl_HtmlTd(kTable);
        ds.SetMssqlPrimaryKey("id");
        std::thread other([&] { ds.SetValueText(0, 1, "b"); });
        other.join();
      },
      "TDataSet::Edit: used by a second thread");
}
#endif

}  // namespace
}  // namespace dorvan
