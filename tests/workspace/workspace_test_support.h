// Fakes for the workspace tests: an editor control, a notifier that records
// and answers questions, a private runtime folder for named locks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/notifier.h"
#include "workspace/editor_pages.h"

namespace dorvan::test {

struct AnsweringNotifier : INotifier {
  std::vector<std::string> messages;  // "E:", "I:", "W:", "Q:" + text
  bool answer = true;
  void ShowError(const std::string& text) override { messages.push_back("E:" + text); }
  void ShowInformation(const std::string& text) override { messages.push_back("I:" + text); }
  void ShowWarning(const std::string& text) override { messages.push_back("W:" + text); }
  bool AskQuestion(const std::string& text) override {
    messages.push_back("Q:" + text);
    return answer;
  }
  std::string Last() const { return messages.empty() ? std::string() : messages.back(); }
};

struct FakeEditor : IPageEditor {
  std::string text;
  bool modified = false;
  bool readOnly = false;
  std::vector<std::string> list;
  int selected = -1;
  std::vector<std::string> alerts;

  std::string Text() const override { return text; }
  void SetText(const std::string& t) override { text = t; }
  bool Modified() const override { return modified; }
  void SetModified(bool m) override { modified = m; }
  void SetReadOnly(bool r) override { readOnly = r; }
  void ShowPageList(const std::vector<std::string>& names, int sel) override {
    list = names;
    selected = sel;
  }
  void Alert(const std::string& t) override { alerts.push_back(t); }
  // What a user typing does.
  void Type(const std::string& t) {
    text = t;
    modified = true;
  }
};

// Gives each test its own runtime folder for named locks.
class PrivateRuntimeDir : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
  TempDir runtime_;
};

}  // namespace dorvan::test
