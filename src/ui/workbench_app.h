// Running the workbench: the application object, the settings folder, the
// main window, the event loop.
#pragma once

namespace dorvan {
class ILocalGateway;
}

namespace dorvan::ui {

class IWorkbenchDialogs;

struct TWorkbenchPlugins {
  IWorkbenchDialogs* Dialogs = nullptr;
  ILocalGateway* LocalGateway = nullptr;
};

// Runs the program with its command line; answers the exit code.
int RunWorkbench(int argc, char** argv, const TWorkbenchPlugins& plugins = {});

}  // namespace dorvan::ui
