/*
 * Builds a hidden widget whose child controls carry the object names that settings entries refer
 * to, so values can be stored in and read from them by name. Named creates each control, names it
 * and appends it to the widget's vertical layout. The constructor keeps pointers only to the
 * controls other code reads directly. ApplicationEntries and ProjectEntries list entries of the
 * form "objectName.Property".
 */
#include "ui/settings_controls.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace dorvan::ui {

namespace {
// Creates a T owned by parent, gives it the settings name and appends it to parent's layout;
// parent must already have a layout or the addWidget call has nothing to act on.
template <class T>
T* Named(QWidget* parent, const char* name) {
  auto* w = new T(parent);
  w->setObjectName(QString::fromLatin1(name));
  parent->layout()->addWidget(w);
  return w;
}
}  // namespace

TSettingsControls::TSettingsControls(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tsSettings"));
  // Must exist before the first Named call, since Named adds every control to this layout.
  new QVBoxLayout(this);
  // Application
  LastSelectedProject = Named<QLineEdit>(this, "edLastSelectedProject");
  Named<QComboBox>(this, "edServer");
  SplitterHeight = Named<QSpinBox>(this, "edSplitterHeight");
  // -1 is both the lowest allowed value and the starting one, so a height never loaded reads back
  // as -1.
  SplitterHeight->setRange(-1, 100000);
  SplitterHeight->setValue(-1);
  WorkStationId = Named<QLineEdit>(this, "edWorkStationId");
  Named<QListWidget>(this, "edTunnels");
  EditorZoom = Named<QSpinBox>(this, "edEditorZoom");
  EditorZoom->setRange(-10, 30);
  LastExportFolder = Named<QLineEdit>(this, "edLastExportFolder");
  // Project
  Named<QLineEdit>(this, "edBackupRelativePath");
  LastSql = Named<QPlainTextEdit>(this, "edLastSQL");
  Named<QPlainTextEdit>(this, "edNewBackupTables");
  Named<QListWidget>(this, "edSimilarProjects");
  Databases = Named<QPlainTextEdit>(this, "edDatabases");
  LastEditor = Named<QLineEdit>(this, "edLastEditor");
  hide();
}

// Each entry is "objectName.Property"; edWinmergePath, edTextEditorPath and
// cbAcceptCompletionWithPunctuation are names given to controls of the settings tab, not of this
// widget.
std::vector<std::string> TSettingsControls::ApplicationEntries() {
  return {"edLastSelectedProject.Text", "edServer.Items",  "edSplitterHeight.Value",
          "edWorkStationId.Text",       "edTunnels.Items", "edEditorZoom.Value",
          "edWinmergePath.Text",        "edTextEditorPath.Text", "cbAcceptCompletionWithPunctuation.Checked",
          "edLastExportFolder.Text"};
}

std::vector<std::string> TSettingsControls::ProjectEntries() {
  return {"edBackupRelativePath.Text", "edLastSQL.Lines",    "edNewBackupTables.Lines", "cbEditors.Items",
          "edSimilarProjects.Items",   "edDatabases.Lines", "edLastEditor.Text"};
}

}  // namespace dorvan::ui
