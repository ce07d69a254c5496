/*
 * Runs one work function on its own thread and posts its end to the owner's event queue, where
 * Finish joins the thread, clears the call's state and runs `done`. Each call gets a fresh State
 * shared with its thread. Finish ignores an end whose State is abandoned or no longer current, and
 * the destructor marks the State abandoned before cancelling and joining.
 */
#include "ui/dialogs/background_call.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace dorvan {

void TBackgroundCall::Start(std::function<void()> work, std::function<void()> done, std::function<void()> cancel) {
  if (Running()) return;
  auto state = std::make_shared<State>();
  state_ = state;
  cancel_ = std::move(cancel);
  thread_ = std::thread([this, state, work = std::move(work), done = std::move(done)] {
    work();
    // Set before the end is posted, so Wait and the destructor can see that the thread is about to
    // return.
    state->finished = true;
    // Dropped by Qt when the owner is gone by then.
    QMetaObject::invokeMethod(
        owner_, [this, state, done] { Finish(state, done); }, Qt::QueuedConnection);
  });
}

void TBackgroundCall::Finish(const std::shared_ptr<State>& state, const std::function<void()>& done) {
  if (state->abandoned || state != state_) return;
  if (thread_.joinable()) thread_.join();
  state_.reset();
  cancel_ = nullptr;
  if (done) done();
}

void TBackgroundCall::Wait() {
  while (Running() && state_) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (state_ && state_->finished && thread_.joinable()) {
      // The end step is queued; handle it now.
      QCoreApplication::sendPostedEvents(owner_);
    }
  }
}

TBackgroundCall::~TBackgroundCall() {
  if (!thread_.joinable()) return;
  state_->abandoned = true;
  if (cancel_) cancel_();
  while (!state_->finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  thread_.join();
}

}  // namespace dorvan
