// The "New Project" dialog (TFormNewProject): one new project from a
// connection frame, tested first when the user wants, added to the project
// list and saved. The main window opens it by name afterwards.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "ui/dialogs/dialog_env.h"

class QPushButton;

namespace dorvan {

class TFrameDorvanConnection;

inline constexpr const char* kAskTestBeforeCreating = "Do you want to test the connection, before creating the project?";

class TFormNewProject : public QDialog {
  Q_OBJECT
 public:
  // env.store and env.questions are required.
  explicit TFormNewProject(const TDialogEnv& env, QWidget* parent = nullptr);

  TFrameDorvanConnection* frame1() const { return frame1_; }
  // The created project's name, once OK created one.
  const std::optional<std::string>& Project() const { return project_; }

  // "OK": validation, the test question, the test (on a worker), the project.
  void bOKClick();

 private:
  void CreateProject();

  TDialogEnv env_;
  TFrameDorvanConnection* frame1_;
  QPushButton* bOK_;
  std::optional<std::string> project_;
};

}  // namespace dorvan
