// One piece of long work of a window's controller on a thread of its own:
// started from the user-interface thread, it reports through Post (run on
// that thread, never after the owner died), asks questions through Ask (the
// caller waits, a cancel answers no), and ends by a last handler on that
// thread. One run at a time; destroying the object cancels and joins.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "util/ui_dispatcher.h"

namespace dorvan {

class TBackgroundWork {
 public:
  explicit TBackgroundWork(IUiDispatcher& ui) : ui_(ui) {}
  ~TBackgroundWork() {
    cancel_ = true;
    if (onCancel_) onCancel_();
    if (thread_.joinable()) thread_.join();
    alive_.reset();
  }
  TBackgroundWork(const TBackgroundWork&) = delete;
  TBackgroundWork& operator=(const TBackgroundWork&) = delete;

  // Starts the work (user-interface thread); false while a run is going on.
  // `done` runs on the user-interface thread after the work returned or threw
  // (the exception's message, empty when none).
  bool Start(std::function<void()> work, std::function<void(const std::string& error)> done) {
    if (running_) return false;
    if (thread_.joinable()) thread_.join();
    running_ = true;
    cancel_ = false;
    onCancel_ = nullptr;
    thread_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
      std::string error;
      try {
        work();
      } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "failed";
      } catch (...) {
        error = "failed";
      }
      Post([this, done = std::move(done), error] {
        running_ = false;
        if (done) done(error);
      });
    });
    return true;
  }
  // True from Start until `done` ran (user-interface thread).
  bool Running() const { return running_; }
  // Asks the work to stop; `onCancel` (set by the work's owner) may stop a
  // request in flight.
  void Cancel() {
    cancel_ = true;
    if (onCancel_) onCancel_();
  }
  bool Canceled() const { return cancel_; }
  // What Cancel does besides setting the flag (user-interface thread).
  void SetOnCancel(std::function<void()> onCancel) { onCancel_ = std::move(onCancel); }

  // From the work: runs `f` on the user-interface thread, unless the owner died.
  void Post(std::function<void()> f) {
    std::weak_ptr<int> alive = alive_;
    ui_.Post([alive, f = std::move(f)] {
      if (alive.lock()) f();
    });
  }
  // From the work: asks on the user-interface thread and waits for the
  // answer; a cancel (or the owner's end) answers no.
  bool Ask(std::function<bool()> question) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answer->get_future();
    Post([answer, question = std::move(question)] { answer->set_value(question()); });
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (cancel_) return false;
    }
    try {
      return result.get();
    } catch (const std::future_error&) {
      return false;  // the question was dropped with its owner
    }
  }

 private:
  IUiDispatcher& ui_;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
  bool running_ = false;
  std::function<void()> onCancel_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace dorvan
