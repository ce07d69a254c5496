// What the client logic needs from the user interface. The desktop program
// implements it with message boxes (also when called from worker threads);
// the command-line client writes to standard error; tests record the calls.
#pragma once

#include <string>

namespace dorvan {

class INotifier {
 public:
  virtual ~INotifier() = default;
  // A modal error box owned by the active window.
  virtual void ShowError(const std::string& text) = 0;
  // An information box without owner.
  virtual void ShowInformation(const std::string& text) = 0;
  // A warning box (for example the first short row of a table load).
  virtual void ShowWarning(const std::string& text) = 0;
  // A yes/no question; answers true for yes.
  virtual bool AskQuestion(const std::string& text) = 0;
};

// Answers every question with no and drops every message.
class SilentNotifier : public INotifier {
 public:
  void ShowError(const std::string&) override {}
  void ShowInformation(const std::string&) override {}
  void ShowWarning(const std::string&) override {}
  bool AskQuestion(const std::string&) override { return false; }
};

}  // namespace dorvan
