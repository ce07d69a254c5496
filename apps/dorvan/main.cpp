// dorvan: the desktop workbench.
#include <string>
#include <vector>

#include "console_switches.h"
#include "ui/workbench_app.h"

int main(int argc, char** argv) {
  // --version, --help and the installation switches need no display.
  if (auto status = dorvan::RunConsoleSwitches(std::vector<std::string>(argv + 1, argv + argc))) return *status;
  return dorvan::ui::RunWorkbench(argc, argv);
}
