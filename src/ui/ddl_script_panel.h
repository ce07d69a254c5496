// The "DDL Script" panel ("View Database Text"): the open project's schema
// script in an editor, 80 % of the main window, with Open folder, Clear,
// Close and Refresh.
#pragma once

#include <filesystem>

#include "ui/floating_panel.h"

class QLabel;

namespace dorvan::ui {

class TSqlEditor;

class TDdlScriptPanel : public TFloatingPanel {
  Q_OBJECT
 public:
  explicit TDdlScriptPanel(QWidget* parent);

  // Shows the panel over its parent and fills the editor from the file
  // (empty when it does not exist).
  void ShowDatabaseText(const std::filesystem::path& script);
  TSqlEditor* Editor() const { return editor_; }

 signals:
  void RefreshRequested();
  // "Open folder": the owner shows the script's folder (or says why not).
  void FolderRequested(const QString& folder);

 private:
  TSqlEditor* editor_;
  QLabel* file_;
  std::filesystem::path script_;
};

}  // namespace dorvan::ui
