// The "_Settings" tab (Ctrl+Shift+O): where the settings are kept, the
// workstation id, the programs the workbench starts, and the local
// gateway's account, whose password the user may replace with one of their
// own.
#pragma once

#include <QWidget>
#include <filesystem>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dorvan::ui {

class TSettingsTab : public QWidget {
  Q_OBJECT
 public:
  TSettingsTab(const std::filesystem::path& settingsFolder, const std::filesystem::path& serviceFolder,
               QWidget* parent = nullptr);

  void SetWorkstationId(const QString& id);
  // "Compare program" and "Text editor" (persisted application settings).
  QLineEdit* ComparePathEdit() const { return edWinmergePath_; }
  QLineEdit* EditorPathEdit() const { return edTextEditorPath_; }
  QLineEdit* FileManagerPathEdit() const { return edFileManagerPath_; }
  // "Accept completion with Space and punctuation" (persisted, off by default).
  QCheckBox* AcceptCompletionBox() const { return cbAcceptCompletion_; }
  // Enabled again once a password change ended.
  void SetPasswordBusy(bool busy);

 signals:
  // "Open" beside a folder: the owner shows it (or says why it cannot).
  void FolderRequested(const QString& folder);
  // "Set password" with a password that is not empty.
  void SetPasswordRequested(const QString& password);

 private:
  QLabel* lblWorkstationId_;
  QLineEdit* edWinmergePath_;
  QLineEdit* edTextEditorPath_;
  QLineEdit* edFileManagerPath_;
  QCheckBox* cbAcceptCompletion_;
  QLineEdit* edLocalPassword_;
  QPushButton* bSetLocalPassword_;
};

}  // namespace dorvan::ui
