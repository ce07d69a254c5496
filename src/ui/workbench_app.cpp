#include "ui/workbench_app.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "gateway_client/client_diagnostics.h"
#include "install/windowless_local_gateway.h"
#include "projects/command_line.h"
#include "projects/settings_folder.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/unattended_run.h"
#include "util/text.h"

namespace dorvan::ui {

int RunWorkbench(int argc, char** argv) {
  // The unattended modes end before any window (or display) is needed.
  if (auto exitCode = RunUnattended(std::vector<std::string>(argv + 1, argv + argc))) return *exitCode;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Dorvan"));
  QApplication::setApplicationDisplayName(QStringLiteral("Dorvan"));
  QApplication::setOrganizationName(QStringLiteral("Dorvan"));

  // The arguments Qt left (its own, such as -platform, are taken out).
  std::vector<std::string> args;
  const QStringList all = QCoreApplication::arguments();
  for (qsizetype i = 1; i < all.size(); ++i) args.push_back(S(all[i]));
  if (HasSwitch(args, "debug")) SetDebugSwitch(true);

  TSettingsFolderChoice folder;
  try {
    folder = GetSettingsFolder(ProgramFolder(), HasSwitch(args, "noinstall"));
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QStringLiteral("Dorvan"), Q(e.what()));
    return 1;
  }
  TFormMainOptions options;
  options.SettingsFolder = folder.Folder;
  options.Arguments = args;
  // The local gateway's preferred port (the demo sets it); a taken port gives a free one.
  options.LocalGatewayPort = PreferredLocalGatewayPort(options.LocalGatewayPort);
  TFormMain main(options);
  main.show();
  if (!folder.Notice.empty()) QMessageBox::information(&main, QStringLiteral("Dorvan"), Q(folder.Notice));
  return QApplication::exec();
}

}  // namespace dorvan::ui
