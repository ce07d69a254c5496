/*
 * Keeps the list of tasks that can be canceled. Ids come from one process-wide counter, so they
 * are unique across lists. Canceling marks the task, prefixes its text with "[c]", calls its
 * handle's Cancel and its group's handler, then sweeps away canceled tasks that are no longer
 * running. Every change to the list calls OnChange.
 */
#include "workspace/task_list.h"

#include <algorithm>
#include <atomic>

#include "util/text.h"

namespace dorvan {

namespace {
std::atomic<int> gNextTaskId{1};
}

int TTaskList::AddTask(const std::string& text, const std::string& groupId, TTaskHandle handle) {
  TTask task;
  task.Id = gNextTaskId++;
  task.Text = text;
  task.GroupId = groupId;
  task.Handle = std::move(handle);
  tasks_.push_back(std::move(task));
  Changed();
  return tasks_.back().Id;
}

void TTaskList::ClearTaskById(int id) {
  const auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const TTask& t) { return t.Id == id; });
  if (it == tasks_.end()) return;
  tasks_.erase(it);
  Changed();
}

const TTask* TTaskList::Find(int id) const {
  const auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const TTask& t) { return t.Id == id; });
  return it == tasks_.end() ? nullptr : &*it;
}

bool TTaskList::CancelTask(int id) {
  auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const TTask& t) { return t.Id == id; });
  if (it == tasks_.end() || it->Canceled) return false;
  it->Canceled = true;
  if (!Contains(it->Text, "[c]")) it->Text = "[c] " + it->Text;
  // The callbacks receive a copy, and the iterator is not used after they run, so they may add or
  // clear tasks.
  const TTask copy = *it;
  if (copy.Handle.Cancel) copy.Handle.Cancel();
  if (const auto h = groupHandlers_.find(copy.GroupId); h != groupHandlers_.end() && h->second) h->second(copy);
  // The cancel may have ended the worker at once.
  SweepEnded();
  Changed();
  return true;
}

bool TTaskList::CancelTaskByGroupId(const std::string& groupId) {
  // Only the first uncanceled task of the group is canceled.
  for (const TTask& t : tasks_)
    if (t.GroupId == groupId && !t.Canceled) return CancelTask(t.Id);
  return false;
}

void TTaskList::CancelAll() {
  // The ids are collected first, because CancelTask sweeps and erases from `tasks_`.
  std::vector<int> ids;
  for (const TTask& t : tasks_)
    if (!t.Canceled) ids.push_back(t.Id);
  for (int id : ids) CancelTask(id);
}

void TTaskList::SweepEnded() {
  const auto before = tasks_.size();
  // A task without a Running check counts as ended. A canceled task still running stays until a
  // later sweep.
  std::erase_if(tasks_, [](const TTask& t) { return t.Canceled && (!t.Handle.Running || !t.Handle.Running()); });
  if (tasks_.size() != before) Changed();
}

void TTaskList::SetGroupCancelHandler(const std::string& groupId, std::function<void(const TTask&)> handler) {
  // Replaces any earlier handler of the group; an empty handler is skipped when a task is
  // canceled.
  groupHandlers_[groupId] = std::move(handler);
}

void TTaskList::Changed() {
  if (OnChange) OnChange();
}

}  // namespace dorvan
