// The "Edit Object" page: the object name box with the object history, Fetch
// and Save, and the object editor. The object-edit session of the core does
// the work; this page is its view.
#pragma once

#include <QWidget>

#include "object_browser/object_edit.h"

class QComboBox;
class QPushButton;

namespace dorvan::ui {

class TPleaseWaitPanel;
class TSqlEditor;

class TEditObjectPage : public QWidget, public IObjectEditView {
  Q_OBJECT
 public:
  explicit TEditObjectPage(QWidget* parent);

  // The session this page shows; set once by the owner.
  void SetSession(TObjectEditSession* session) { session_ = session; }

  QComboBox* ObjectName() const { return edObjectName_; }
  TSqlEditor* Editor() const { return spSynEdit_; }
  QPushButton* FetchButton() const { return bFetch_; }
  QPushButton* SaveButton() const { return bSave_; }
  TPleaseWaitPanel* PleaseWaitPanel() const { return pleaseWait_; }

  // "Fetch" for the name in the box; "Save" of the editor's text.
  void bGetObjectTextClick();
  void bAlterSPClick();

  // ---- IObjectEditView ----
  std::string EditorText() const override;
  void SetEditorText(const std::string& text) override;
  bool EditorModified() const override;
  void SetEditorModified(bool modified) override;
  void SetFetchEnabled(bool enabled) override;
  void SetSaveEnabled(bool enabled) override;
  void PleaseWait(bool show, const std::string& text) override;
  void ShowAlert(const std::string& text) override;
  void HistoryChanged() override;
  void Fetched() override;

 signals:
  void AlertRequested(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  TObjectEditSession* session_ = nullptr;
  QComboBox* edObjectName_;
  QPushButton* bFetch_;
  QPushButton* bSave_;
  TSqlEditor* spSynEdit_;
  TPleaseWaitPanel* pleaseWait_;
};

}  // namespace dorvan::ui
