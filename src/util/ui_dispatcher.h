// What background work needs of the user-interface thread: a way to have a
// piece of work run there, and a way for that thread to run what is waiting
// while it waits itself. The desktop program implements it with its event
// loop; tests and dorvan-cli use TQueueDispatcher, a queue that the waiting
// thread empties.
#pragma once

#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <utility>

namespace dorvan {

class IUiDispatcher {
 public:
  virtual ~IUiDispatcher() = default;
  // Queues work for the user-interface thread; callable from any thread.
  // Work runs in the order it was posted.
  virtual void Post(std::function<void()> work) = 0;
  // Runs the work waiting now ("process pending messages"); called on the
  // user-interface thread only.
  virtual void ProcessPending() = 0;
};

// The user-interface thread is whichever thread calls ProcessPending. Work
// posted while ProcessPending runs waits for the next call.
class TQueueDispatcher : public IUiDispatcher {
 public:
  void Post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  void ProcessPending() override {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(queue_);
    }
    while (!batch.empty()) {
      std::function<void()> work = std::move(batch.front());
      batch.pop_front();
      try {
        work();
      } catch (...) {
        // What was not run yet stays first in line.
        std::lock_guard lock(mutex_);
        queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        throw;
      }
    }
  }
  size_t PendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace dorvan
