// Where the dialogs of the workbench plug into the main window. The main
// window calls these from its menus and actions; each answers whether it
// handled the call, and the main window falls back to its own small
// behaviour when it did not (a project list to choose from, the changes as
// a script in the editor, a notice that the dialog is missing).
#pragma once

namespace dorvan {
class TDataSet;
}

namespace dorvan::ui {

class TFormMain;

class IWorkbenchDialogs {
 public:
  virtual ~IWorkbenchDialogs() = default;
  // "Projects List" (Ctrl+L): the project manager. The main window holds
  // the lock "dorvan_project_manager2" while it is open.
  virtual bool OpenProjectManager(TFormMain& main) { return (void)main, false; }
  // "New Project...": the new project dialog; also when F5 finds no project at all.
  virtual bool OpenNewProject(TFormMain& main) { return (void)main, false; }
  // "Apply changes..." of the result grid: the update dialog on the edited
  // dataset (its update table and key are set). On success the dialog
  // merges the dataset's change log; the grid shows the dataset again after.
  virtual bool ApplyUpdates(TFormMain& main, TDataSet& edited) { return (void)main, (void)edited, false; }
  // "Execute Huge Sql...": a script run in chunks through the update dialog.
  virtual bool ExecuteHugeSql(TFormMain& main) { return (void)main, false; }
  // Tools menu: the connection string builder and the server configuration
  // dialog ("Generate Dorvan.config", "Generate Resources").
  virtual bool OpenConnectionStringBuilder(TFormMain& main) { return (void)main, false; }
  virtual bool OpenServerConfiguration(TFormMain& main) { return (void)main, false; }
  // Tools > Local gateway: start, test ("Test DorvanService" on a scratch
  // dataset) and stop the local gateway.
  virtual bool HasLocalGateway() const { return false; }
  virtual void StartLocalGateway(TFormMain& main) { (void)main; }
  virtual void TestLocalGateway(TFormMain& main) { (void)main; }
  virtual void StopLocalGateway(TFormMain& main) { (void)main; }
};

}  // namespace dorvan::ui
