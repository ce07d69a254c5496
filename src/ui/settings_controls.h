// The controls that hold the main window's persisted settings, by the names
// the settings files know them ("edLastSelectedProject", "edLastSQL", ...).
// They live on a widget that is never shown.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace dorvan::ui {

class TSettingsControls : public QWidget {
  Q_OBJECT
 public:
  explicit TSettingsControls(QWidget* parent);

  // The entries of ApplicationSettings and ProjectSettings.
  static std::vector<std::string> ApplicationEntries();
  static std::vector<std::string> ProjectEntries();

  QLineEdit* LastSelectedProject;
  QLineEdit* WorkStationId;
  QSpinBox* SplitterHeight;
  QSpinBox* EditorZoom;
  QPlainTextEdit* LastSql;
  QPlainTextEdit* Databases;
  QLineEdit* LastEditor;
  // The folder of the last export ("Export...").
  QLineEdit* LastExportFolder;
};

}  // namespace dorvan::ui
