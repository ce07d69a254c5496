// Running the workbench: the application object, the settings folder, the
// main window, the event loop.
#pragma once

namespace dorvan::ui {

// Runs the program with its command line; answers the exit code.
int RunWorkbench(int argc, char** argv);

}  // namespace dorvan::ui
