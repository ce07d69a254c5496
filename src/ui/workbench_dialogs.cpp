/*
 * Runs the main window's dialogs on top of TFormMain: each builds its dialog from Env(), shows it
 * modally and writes what it produced back into the project store, the workspace or the edited
 * result. The update paths open a fresh project session, wrap it in a chunk sender and build an
 * update target over it. The project dialogs look the current project up again after the dialog
 * returns and save through KeepProjectChanges.
 */
#include "ui/workbench_dialogs.h"


#include "gateway_client/gateway_session.h"
#include "projects/connection_string.h"
#include "projects/project_connection.h"
#include "projects/project_store.h"
#include "ui/dialogs/apply_updates_dialog.h"
#include "workspace/execution_result.h"
#include "workspace/external_programs.h"
#include "workspace/result_edit_session.h"
#include "workspace/session_chunk_sender.h"
#include "ui/dialogs/connection_string_builder_dialog.h"
#include "ui/dialogs/new_project_dialog.h"
#include "ui/dialogs/qt_notifier.h"
#include "ui/dialogs/server_configuration_dialog.h"
#include "ui/main_window.h"
#include "ui/object_panels.h"
#include "util/text.h"
#include "chunked_apply/chunked_execution.h"

namespace dorvan::ui {

TDialogEnv TWorkbenchDialogs::Env() const {
  TDialogEnv env;
  env.store = &main_.Store();
  env.notifier = &main_.Notifier();
  env.questions = &main_.Notifier();
  env.baseSettings = main_.MainSettings();
  // An empty folder in the main settings falls back to the window's settings folder.
  if (env.baseSettings.SettingsFolder.empty()) env.baseSettings.SettingsFolder = main_.SettingsFolder().string();
  env.resourcesFolder = ResourcesFolder;
  // Throws what is missing (the dialogs show it).
  env.showFolder = [&programs = main_.ExternalPrograms()](const std::filesystem::path& folder) {
    programs.ShowInFileManager(folder);
  };
  return env;
}

bool TWorkbenchDialogs::OpenNewProject() {
  TFormNewProject dialog(Env(), &main_);
  dialog.exec();
  // A cancelled dialog yields no project. A created project that the store cannot find is not
  // opened, yet still counts as created.
  if (!dialog.Project()) return false;
  const int index = main_.Store().IndexOfProject(*dialog.Project());
  if (index >= 0) main_.OpenProject(index);
  return true;
}

bool TWorkbenchDialogs::ApplyUpdates(TResultEditSession& edits) {
  if (!edits.DataSet()) return false;
  TDataSet& edited = *edits.DataSet();
  std::unique_ptr<TGatewaySession> session = main_.Workspace().NewProjectSession();
  TSessionChunkSender sender(*session);
  // The result came from the open project's gateway: its flavour is the result's.
  const auto* result = dynamic_cast<const TResultTable*>(&edited);
  TUpdateTarget target = UpdateTargetOf(edited, sender, &main_.Notifier(), *session,
                                        result ? result->Flavour : session->SqlFlavour());
  TFormApplyUpdates dialog(&main_.Notifier(), &main_.Notifier(), &main_);
  edits.Apply(target, dialog);
  // The answer is whatever the apply left in target.requery.
  return target.requery;
}

void TWorkbenchDialogs::ExecuteHugeSql() {
  std::unique_ptr<TGatewaySession> session = main_.Workspace().NewProjectSession();
  TSessionChunkSender sender(*session);
  TDataSet noEdits;  // a typed script changes no result
  TUpdateTarget target = UpdateTargetOf(noEdits, sender, &main_.Notifier(), *session, session->SqlFlavour());
  TFormApplyUpdates dialog(&main_.Notifier(), &main_.Notifier(), &main_);
  // With an empty script and note and editing allowed, the user types the script in the dialog.
  PrepareUpdateDialog(target, dialog, "", "", true);
  // The object browser is told of a schema change only when the script was executed, may change
  // the schema, and the object panels exist.
  if (dialog.Executed() && MayChangeSchema(Join(dialog.ScriptLines(), "\n")))
    if (TObjectPanels* objects = main_.ObjectPanels()) objects->Browser().SchemaChanged();
}

namespace {

// The open project keeps its changed connection: saved, and the requests
// that start from now on use it.
void KeepProjectChanges(TFormMain& main, TProject& project) {
  // The project is saved first, then its connection is applied to new requests, then the databases
  // box shows its default database.
  main.Store().SaveProjects();
  ApplyProjectConnection(project, main.MainSettings());
  main.SetDatabasesText(project.DefaultDatabase);
}

}  // namespace

void TWorkbenchDialogs::OpenConnectionStringBuilder() {
  TProject* project = main_.Workspace().CurrentProject();
  if (!project) {
    main_.OpenProjectsList();
    return;
  }
  std::unique_ptr<TGatewaySession> session = main_.Workspace().NewProjectSession();
  const std::string built = TConnectionStringBuilderDialog::Execute(
      Env(), session.get(), !project->LocalWebServer, project->Type1ConnectionString, &main_,
      ConnectionDatabaseOf(*project));
  // The dialog may have switched projects meanwhile: look the project up again.
  project = main_.Workspace().CurrentProject();
  // Nothing changes when the builder returned nothing, no project is open any more, or the string
  // is unchanged.
  if (built.empty() || !project || built == project->Type1ConnectionString) return;
  project->Type1ConnectionString = built;
  const std::string catalog = GetInitialCatalog(built);
  // The default database follows the string's initial catalog only when the string names one.
  if (!catalog.empty()) project->DefaultDatabase = catalog;
  try {
    KeepProjectChanges(main_, *project);
  } catch (const std::exception& e) {
    main_.Notifier().ShowError(e.what());
  }
}

void TWorkbenchDialogs::OpenServerConfiguration() {
  const TProject* open = main_.Workspace().CurrentProject();
  // Only a project with a remote gateway gives the dialog its url and account; otherwise the
  // dialog starts with empty values and the default user.
  const bool tunnelled = open && !open->LocalWebServer;
  TFormServerConfiguration dialog(Env(), tunnelled ? open->DorvanUrl : std::string(),
                                  tunnelled ? open->DorvanPassword : std::string(),
                                  tunnelled ? open->DorvanUserName : std::string(kDefaultGatewayUser), &main_);
  if (dialog.exec() != QDialog::Accepted) return;
  TProject* project = main_.Workspace().CurrentProject();
  // Values are kept only if the current project after the dialog is still tunnelled; e.g. with a
  // local-server project open, the dialog's values are not saved.
  if (!tunnelled || !project || project->LocalWebServer) return;
  const std::string url = dialog.Url(), user = dialog.UserName(), password = dialog.Password();
  // Unchanged values save nothing.
  if (url == project->DorvanUrl && user == project->DorvanUserName && password == project->DorvanPassword) return;
  project->DorvanUrl = url;
  project->DorvanUserName = user;
  project->DorvanPassword = password;
  try {
    KeepProjectChanges(main_, *project);
  } catch (const std::exception& e) {
    main_.Notifier().ShowError(e.what());
  }
}

}  // namespace dorvan::ui
