// The project manager (TFormProjectManager, "Project Manager"): all projects
// in a filtered list, edited through the connection frame, duplicated,
// deleted (to the trash), reordered, opened here or in a new session. Its
// logic is TProjectManager (src/projects/project_manager.h); rows name
// projects by Id.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "projects/project_manager.h"
#include "ui/dialogs/dialog_env.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace dorvan {

class TFrameDorvanConnection;

inline constexpr const char* kProjectManagerLockName = "dorvan_project_manager2";
inline constexpr const char* kMsgManagerActiveElsewhere =
    "Project manager is already active in another Dorvan StudioL instance";
inline constexpr const char* kAskDeleteProject = "Are you sure you want to delete the selected project?";
inline constexpr const char* kAskDeleteCurrentProject = "Are you sure you want to delete the CURRENT project?";
inline constexpr const char* kMsgTasksInProgress = "You cannot switch to a new project, while tasks are in progress.";
inline constexpr const char* kAskSaveChanges = "Save changes?";

// What the manager asks of the main window.
struct TProjectManagerHost {
  std::function<std::string()> OpenProjectId;   // "" when no project is open
  std::function<bool()> TasksRunning;
  std::function<void(const std::string& id)> OpenProject;
  // Closes the open project; false when it stays open (tasks run).
  std::function<bool()> CloseOpenProject;
  // The open project's settings changed (Update): it reconnects.
  std::function<void(const std::string& id)> ProjectChanged;
  // Starts a program detached (argv[0] a path). Default: StartDetached.
  std::function<void(const std::vector<std::string>& argv)> StartProgram;
  // The program that "Open in new session" starts. Default: this program.
  std::string ProgramPath;
  // The name to select first (the remembered last project).
  std::string LastProject;
};

class TFormProjectManager : public QDialog {
  Q_OBJECT
 public:
  // env.store, env.notifier and env.questions are required.
  TFormProjectManager(const TDialogEnv& env, TProjectManagerHost host, QWidget* parent = nullptr);
  ~TFormProjectManager() override;

  // Shows the manager modally under the lock that keeps it to one across all
  // instances; when another holds it, says so and answers false. The lock is
  // released however the manager ends.
  static bool Run(const TDialogEnv& env, TProjectManagerHost host, QWidget* parent);

  TProjectManager& Manager() { return manager_; }
  TFrameDorvanConnection* frame1() const { return frame1_; }
  // The Id of the selected row ("" when none).
  std::string SelectedId() const;
  void SelectId(const std::string& id);

  void DisplayProjects();
  void bEditClick();
  void bUpdateClick();
  void bCancelClick();
  void bNewProjectClick();
  void bDuplicateClick();
  void bDeleteProjectClick();
  void MoveClick(int direction);
  // Choosing the selected project; `newSession`: Shift or Ctrl held.
  void ChooseProject(bool newSession);
  void bOpenInNewSessionClick();
  void bOpenSettingsFolderClick();

  void done(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowSelected();
  void SetEditMode(bool on);
  bool Refused(const std::function<void()>& action);

  TDialogEnv env_;
  TProjectManagerHost host_;
  TProjectManager manager_;
  std::string onlyId_;  // a new project is listed alone while it is made

  QLineEdit* edFilter_;
  QPushButton* bRemoveFilter_;
  QTreeWidget* lvProjects_;
  QPushButton* bNewProject_;
  QPushButton* bEdit_;
  QPushButton* bUpdate_;
  QPushButton* bCancel_;
  TFrameDorvanConnection* frame1_;
  QWidget* panelBottomActions_;
  QPushButton* bOK_;
};

}  // namespace dorvan
