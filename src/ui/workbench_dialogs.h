// The dialogs the main window opens: "New Project", the "Update database"
// window for the grid's edits and for "Execute Huge Sql", the connection
// string builder and the server configuration dialog for the open project.
// Each call shows its dialog modally over the main window and hands what it
// produced back to the core (the project list, the workspace, the grid).
#pragma once

#include <filesystem>
#include <string>

#include "ui/dialogs/dialog_env.h"

namespace dorvan {
class TDataSet;
class TResultEditSession;
}

namespace dorvan::ui {

class TFormMain;

class TWorkbenchDialogs {
 public:
  explicit TWorkbenchDialogs(TFormMain& main) : main_(main) {}

  // Where "Generate Resources" takes the gateway files from.
  std::filesystem::path ResourcesFolder;

  // What the dialogs get: the project list, the message boxes, the settings
  // of the open project (or of none) for their requests.
  TDialogEnv Env() const;

  // "New Project...": creates the project and opens it; true when one was created.
  bool OpenNewProject();
  // The grid's Apply: the edits of the session's result as one checked
  // transaction in the update dialog, sent through a request dataset of the
  // open project (errors of the script's making are raised). Answers
  // whether the result must be queried again (the user ran an edited script).
  bool ApplyUpdates(TResultEditSession& edits);
  // "Execute Huge Sql...": a script typed into the update dialog, run in chunks.
  void ExecuteHugeSql();
  // The open project's connection string through the builder; OK keeps it.
  void OpenConnectionStringBuilder();
  // The open project's gateway and account; OK keeps a tunnelled project's
  // new values. Without a project the dialog still generates files.
  void OpenServerConfiguration();

 private:
  TFormMain& main_;
};

}  // namespace dorvan::ui
