// Fakes of the user interface for the project tests: recorded messages and
// a form of named controls holding property values.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "projects/project_ui.h"
#include "projects/settings_file_store.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace dorvan::test {

struct RecordingUi : IProjectsUi {
  std::vector<std::string> errors, infos, questions;
  TAnswer answer = TAnswer::Cancel;
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void ShowInformation(const std::string& text) override { infos.push_back(text); }
  TAnswer AskYesNoCancel(const std::string& text) override {
    questions.push_back(text);
    return answer;
  }
  // The input box answers these in turn, then cancels; each prompt is kept.
  std::vector<std::string> typed, prompts;
  std::optional<std::string> AskText(const std::string& caption, const std::string& prompt) override {
    prompts.push_back(caption + "/" + prompt);
    if (typed.empty()) return std::nullopt;
    std::string next = typed.front();
    typed.erase(typed.begin());
    return next;
  }
  // The save-file dialog's answer (nothing: cancelled) and what it was offered.
  std::optional<std::filesystem::path> saveAs;
  std::string offered;
  std::optional<std::filesystem::path> AskSaveFile(const std::string& filter, const std::string& name,
                                                   const std::filesystem::path& folder) override {
    offered = filter + "|" + name + "|" + folder.string();
    return saveAs;
  }
};

// A form: controls by name (compared without regard to case), each with a
// kind, a class name and its property values.
struct FakeForm : ISettingsValues {
  struct Control {
    TValueKind kind = TValueKind::Other;
    std::string className = "TEdit";
    std::map<TPropertyKind, TPropertyValue> values;
  };
  std::map<std::string, Control> controls;

  Control& Add(const std::string& name, TValueKind kind = TValueKind::Other, const std::string& cls = "TEdit") {
    Control& c = controls[ToLower(name)];
    c.kind = kind;
    c.className = cls;
    return c;
  }
  TPropertyValue& At(const std::string& name, TPropertyKind property) { return controls.at(ToLower(name)).values[property]; }

  std::optional<TValueKind> KindOf(const std::string& control) override {
    auto it = controls.find(ToLower(control));
    if (it == controls.end()) return std::nullopt;
    return it->second.kind;
  }
  std::string KindName(const std::string& control) override { return controls.at(ToLower(control)).className; }
  TPropertyValue Get(const std::string& control, TPropertyKind property) override { return At(control, property); }
  void Set(const std::string& control, TPropertyKind property, const TPropertyValue& value) override {
    At(control, property) = value;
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
