// What the dialogs need of the program around them: the project list, where
// messages and questions go, the settings the datasets they make start from,
// and the places of the gateway files.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gateway_client/connection_settings.h"

namespace dorvan {

class INotifier;
class IProjectsUi;
class TProjectStore;

struct TDialogEnv {
  // The project list (validation, the URL list, new projects). Required by
  // the connection frame and the "New Project" dialog.
  TProjectStore* store = nullptr;
  // Every message of the dialogs and of the requests they send; called from
  // worker threads too (TQtNotifier shows them on the user-interface thread).
  INotifier* notifier = nullptr;
  // Yes/No/Cancel questions.
  IProjectsUi* questions = nullptr;
  // What every dataset of the dialogs starts from: the settings folder (for
  // diagnostic files), the instance id, the scrambling key and the local
  // gateway (LocalGateway) for projects that use it.
  TConnectionSettings baseSettings;
  // "Generate Resources": the resources folder, and the deployment folder
  // (empty: DeploymentFolder()).
  std::filesystem::path resourcesFolder;
  std::filesystem::path deploymentFolder;
  // Shows a folder in the file manager (empty: the desktop's default).
  std::function<void(const std::filesystem::path&)> showFolder;
  // The servers the connection string builder offers without a gateway
  // (empty: ListOdbcServers).
  std::function<std::vector<std::string>()> listServers;
};

}  // namespace dorvan
