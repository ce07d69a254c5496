// A notifier that writes every message as one line to a stream (the
// command-line client uses standard error). Safe to call from several threads.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

#include "util/notifier.h"

namespace dorvan {

class TStreamNotifier : public INotifier {
 public:
  explicit TStreamNotifier(std::ostream& out) : out_(out) {}
  void ShowError(const std::string& text) override { Write("error: ", text); }
  void ShowInformation(const std::string& text) override { Write("", text); }
  void ShowWarning(const std::string& text) override { Write("warning: ", text); }
  // Nobody can answer: every question is answered no.
  bool AskQuestion(const std::string& text) override {
    Write("question (answered no): ", text);
    return false;
  }
  int ErrorCount() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  void Write(const char* prefix, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (prefix[0] == 'e') ++errors_;
    // Messages from the gateway may already begin with "error: ".
    if (text.rfind(prefix, 0) == 0) {
      out_ << text << '\n';
    } else {
      out_ << prefix << text << '\n';
    }
    out_.flush();
  }
  std::ostream& out_;
  mutable std::mutex mutex_;
  int errors_ = 0;
};

}  // namespace dorvan
