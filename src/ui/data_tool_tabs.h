// The "Data Import" and "Backup" tabs of the main window: created with it,
// told when a project opens or closes, reached from the Tools menu. Each tab
// is a panel over its controller; closing the project or the window cancels
// and joins their work.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "ui/backup_panel.h"
#include "ui/import_panel.h"
#include "ui/panel_hosts.h"

namespace dorvan {
struct TProject;
struct TProjectDetails;
}  // namespace dorvan

namespace dorvan::ui {

class TDetachedStarter;
class TQtUiDispatcher;

class TDataToolTabs : public QObject {
  Q_OBJECT
 public:
  explicit TDataToolTabs(IDataToolsHost& host);
  ~TDataToolTabs() override;

  TImportPanel* ImportPanel() const { return import_; }
  TBackupPanel* BackupPanel() const { return backup_; }

  // True while an import runs, or backup work a user would miss if it stopped.
  bool Busy() const;
  void ProjectOpened(const TProject& project, const TProjectDetails& details);
  void ProjectClosed();

 private:
  IDataToolsHost& host_;
  std::unique_ptr<TQtUiDispatcher> dispatcher_;
  std::unique_ptr<TDetachedStarter> starter_;
  QPointer<TImportPanel> import_;
  QPointer<TBackupPanel> backup_;
};

}  // namespace dorvan::ui
