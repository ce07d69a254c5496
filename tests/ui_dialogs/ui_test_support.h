// What the widget tests share: a notifier and question box that record
// (callable from worker threads), and a gateway with a SQLite database.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "projects/project_ui.h"
#include "util/notifier.h"

namespace dorvan::test {

struct SafeRecorder : INotifier, IProjectsUi {
  mutable std::mutex mutex;
  // Every question; `yesNo` those asked with Yes and No only.
  std::vector<std::string> errors, infos, warnings, questions, yesNo;
  // Answers of the questions in order; Cancel (No) when none is left.
  std::deque<TAnswer> answers;

  void ShowError(const std::string& t) override { Add(errors, t); }
  void ShowInformation(const std::string& t) override { Add(infos, t); }
  void ShowWarning(const std::string& t) override { Add(warnings, t); }
  bool AskQuestion(const std::string& t) override {
    std::lock_guard lock(mutex);
    questions.push_back(t);
    yesNo.push_back(t);
    if (answers.empty()) return false;
    const TAnswer a = answers.front();
    answers.pop_front();
    return a == TAnswer::Yes;
  }
  TAnswer AskYesNoCancel(const std::string& t) override {
    std::lock_guard lock(mutex);
    questions.push_back(t);
    if (answers.empty()) return TAnswer::Cancel;
    TAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  std::vector<std::string> Errors() const {
    std::lock_guard lock(mutex);
    return errors;
  }
  void Clear() {
    std::lock_guard lock(mutex);
    errors.clear();
    infos.clear();
    warnings.clear();
    questions.clear();
    yesNo.clear();
  }

 private:
  void Add(std::vector<std::string>& v, const std::string& t) {
    std::lock_guard lock(mutex);
    v.push_back(t);
  }
};

// Handles events until the condition holds (or 20 s pass); answers it.
inline bool ProcessEventsUntil(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace dorvan::test
