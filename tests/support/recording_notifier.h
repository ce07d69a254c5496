// An INotifier that keeps every message, for checking what a user would see.
#pragma once

#include <string>
#include <vector>

#include "util/notifier.h"

namespace dorvan::test {

struct RecordingNotifier : INotifier {
  std::vector<std::string> errors, infos, warnings;
  // Every message in order, marked "E:" (error), "I:" (information) or "W:" (warning).
  std::vector<std::string> messages;

  void ShowError(const std::string& text) override {
    errors.push_back(text);
    messages.push_back("E:" + text);
  }
  void ShowInformation(const std::string& text) override {
    infos.push_back(text);
    messages.push_back("I:" + text);
  }
  void ShowWarning(const std::string& text) override {
    warnings.push_back(text);
    messages.push_back("W:" + text);
  }
  // Every question in order; each is answered with `answer` (no unless set).
  std::vector<std::string> questions;
  bool answer = false;
  bool AskQuestion(const std::string& text) override {
    questions.push_back(text);
    return answer;
  }
};

}  // namespace dorvan::test
