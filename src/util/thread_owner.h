// TThreadOwner: the debug check of objects that one thread uses at a time.
// The first checked call binds the object to the calling thread; a checked
// call from any other thread then stops the program with a message, because
// two threads in one object corrupt it silently. BindToCurrentThread hands
// the object to another thread (call it there, after the first thread is done
// with it). Active when NDEBUG is not defined; in release builds every call
// is empty. The check costs one atomic load and compare.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace dorvan {

class TThreadOwner {
 public:
  // `what` names the object and the call in the message.
  void Check([[maybe_unused]] const char* what) const {
#ifndef NDEBUG
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id owner = owner_.load(std::memory_order_relaxed);
    if (owner == self) return;
    if (owner == std::thread::id() && owner_.compare_exchange_strong(owner, self)) return;
    if (owner == self) return;
    std::fprintf(stderr, "%s: used by a second thread while it belongs to another\n", what);
    std::abort();
#endif
  }
  void BindToCurrentThread() { owner_.store(std::this_thread::get_id()); }
  // Unbound: the next checked call binds again.
  void Unbind() { owner_.store(std::thread::id()); }

 private:
  mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace dorvan
