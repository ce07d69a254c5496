// One piece of work on a worker thread at a time, its end handled on the
// user-interface thread. The window stays responsive meanwhile; a message
// box the work asks for shows on the user-interface thread (TQtNotifier).
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace dorvan {

class TBackgroundCall {
 public:
  // `owner` receives the end of each call; it owns this object.
  explicit TBackgroundCall(QObject* owner) : owner_(owner) {}
  // Stops a running call (its cancel step) and waits for it, handling events
  // meanwhile so that a message box it asks for can show; its `done` step is
  // then skipped.
  ~TBackgroundCall();
  TBackgroundCall(const TBackgroundCall&) = delete;
  TBackgroundCall& operator=(const TBackgroundCall&) = delete;

  bool Running() const { return thread_.joinable(); }
  // `work` runs on a new thread; then `done` runs on the user-interface
  // thread. `cancel` (optional, any thread) asks the work to end early.
  // Ignored while a call runs.
  void Start(std::function<void()> work, std::function<void()> done, std::function<void()> cancel = {});
  // Waits for the running call and runs its `done` step, handling events
  // meanwhile.
  void Wait();

 private:
  struct State {
    std::atomic<bool> finished{false};
    std::atomic<bool> abandoned{false};
  };
  void Finish(const std::shared_ptr<State>& state, const std::function<void()>& done);

  QObject* owner_;
  std::thread thread_;
  std::shared_ptr<State> state_;
  std::function<void()> cancel_;
};

}  // namespace dorvan
