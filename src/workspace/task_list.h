// The task list of the main window: one row per running background request,
// with its id, text and group id. The "Active Tasks" panel shows it and
// cancels from it; the owners of requests (query execution, schema fetches,
// backups) add and clear their rows and are told when a row of their group is
// cancelled.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/workers.h"

namespace dorvan {

// Group ids: which owner a task belongs to.
namespace task_group {
inline constexpr const char* kExecution = "t0";
inline constexpr const char* kTableDownload = "t1";
inline constexpr const char* kTableScan = "t2";
inline constexpr const char* kBackupJob = "t3";
inline constexpr const char* kBackupFiles = "t4";
inline constexpr const char* kSchemaRefresh = "t5";
inline constexpr const char* kTableEditor = "t6";
inline constexpr const char* kObjectText = "th";
inline constexpr const char* kObjectSave = "sp";
inline constexpr const char* kCompareInternal = "ti";
inline constexpr const char* kCompareExternal = "te";
}  // namespace task_group

// What a task row knows of its request.
struct TTaskHandle {
  // Cancels the request; false when it had ended already.
  std::function<bool()> Cancel;
  // True while the request's worker runs; a cancelled row stays until then.
  std::function<bool()> Running;
};

// The handle of a run on a worker (util/workers.h): cancels it and tells
// whether it still runs; neither keeps the run alive.
inline TTaskHandle WorkerTaskHandle(const std::shared_ptr<TWork>& run) {
  std::weak_ptr<TWork> weak = run;
  return TTaskHandle{[weak] {
                       auto r = weak.lock();
                       return r && r->Cancel();
                     },
                     [weak] {
                       auto r = weak.lock();
                       return r && r->Running();
                     }};
}

struct TTask {
  int Id = 0;
  std::string Text;
  std::string GroupId;
  bool Canceled = false;
  TTaskHandle Handle;
};

class TTaskList {
 public:
  // Adds a row and answers its id: numbers counted from 1 per process, never reused.
  int AddTask(const std::string& text, const std::string& groupId, TTaskHandle handle);
  // Removes the row; nothing when there is none.
  void ClearTaskById(int id);
  // Marks the row "[c] ", cancels its request and tells its group's owner.
  // The row stays until its worker has ended (SweepEnded). False when there
  // is no such row or it was cancelled already.
  bool CancelTask(int id);
  // Cancels the first task of the group that is not cancelled yet.
  bool CancelTaskByGroupId(const std::string& groupId);
  // Cancels every task.
  void CancelAll();
  // Removes the cancelled rows whose workers have ended.
  void SweepEnded();

  bool TasksInProgress() const { return !tasks_.empty(); }
  const std::vector<TTask>& Tasks() const { return tasks_; }
  const TTask* Find(int id) const;

  // The owner of a group, told after one of its tasks was cancelled.
  void SetGroupCancelHandler(const std::string& groupId, std::function<void(const TTask&)> handler);
  // Called after every change of the rows.
  std::function<void()> OnChange;

 private:
  void Changed();
  std::vector<TTask> tasks_;
  std::map<std::string, std::function<void(const TTask&)>> groupHandlers_;
};

}  // namespace dorvan
