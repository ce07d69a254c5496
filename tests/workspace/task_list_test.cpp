#include "workspace/task_list.h"

#include <gtest/gtest.h>

using namespace dorvan;

namespace {

struct FakeRequest {
  bool running = true;
  int cancels = 0;
  TTaskHandle Handle() {
    return {[this] {
              ++cancels;
              return running;
            },
            [this] { return running; }};
  }
};

TEST(TaskList, RowsIdsAndCancelling) {
  TTaskList tasks;
  int changes = 0;
  tasks.OnChange = [&] { ++changes; };
  std::vector<std::string> told;
  tasks.SetGroupCancelHandler(task_group::kExecution, [&](const TTask& t) { told.push_back(t.Text); });

  FakeRequest a, b, c;
  const int idA = tasks.AddTask("ExecSql: select 1", task_group::kExecution, a.Handle());
  const int idB = tasks.AddTask("Refreshing cache", task_group::kSchemaRefresh, b.Handle());
  const int idC = tasks.AddTask("ExecSql: select 2", task_group::kExecution, c.Handle());
  EXPECT_LT(idA, idB);
  EXPECT_LT(idB, idC);
  EXPECT_TRUE(tasks.TasksInProgress());

  // By group: the first task of the group that is not cancelled yet.
  ASSERT_TRUE(tasks.CancelTaskByGroupId(task_group::kExecution));
  EXPECT_EQ(a.cancels, 1);
  EXPECT_EQ(told, std::vector<std::string>{"[c] ExecSql: select 1"});
  ASSERT_TRUE(tasks.CancelTaskByGroupId(task_group::kExecution));
  EXPECT_EQ(c.cancels, 1);
  EXPECT_FALSE(tasks.CancelTaskByGroupId(task_group::kExecution));
  EXPECT_FALSE(tasks.CancelTask(idA));  // once only
  EXPECT_EQ(a.cancels, 1);

  // A cancelled row stays until its worker ended.
  EXPECT_EQ(tasks.Tasks().size(), 3u);
  a.running = false;
  tasks.SweepEnded();
  EXPECT_EQ(tasks.Tasks().size(), 2u);
  EXPECT_EQ(tasks.Find(idA), nullptr);
  EXPECT_EQ(tasks.Find(idC)->Text, "[c] ExecSql: select 2");

  // Other groups only get the cancel.
  ASSERT_TRUE(tasks.CancelTask(idB));
  EXPECT_EQ(told.size(), 2u);
  // A row whose worker ended is removed by its owner; a missing id is no error.
  tasks.ClearTaskById(idB);
  tasks.ClearTaskById(idB);
  c.running = false;
  tasks.SweepEnded();
  EXPECT_FALSE(tasks.TasksInProgress());
  EXPECT_GT(changes, 6);

  // Ids are never reused.
  FakeRequest d;
  EXPECT_GT(tasks.AddTask("x", "t5", d.Handle()), idC);
}

}  // namespace
