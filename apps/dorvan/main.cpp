// dorvan: the desktop workbench.
#include "ui/workbench_app.h"

int main(int argc, char** argv) { return dorvan::ui::RunWorkbench(argc, argv); }
