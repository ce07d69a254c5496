// The F8 panel "Browse Database Objects": a filtered list of the cached
// objects with the Fields and Text pages of the selected one. It shows what
// the object browser core gives and tells its owner what was chosen.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "object_browser/object_list.h"
#include "ui/floating_panel.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace dorvan {
class TObjectBrowser;
}

namespace dorvan::ui {

class TSqlEditor;

// Where a chosen name goes.
enum class TReceiveTargetF8 { rtCode1, rtEditObject2, rtImport3, rtEditTable4 };

class TObjectsF8Panel : public TFloatingPanel {
  Q_OBJECT
 public:
  TObjectsF8Panel(TObjectBrowser& browser, QWidget* parent);

  TReceiveTargetF8 receiveTargetF8 = TReceiveTargetF8::rtCode1;

  // Opens the panel centred with the filter text, focused, filtered at once.
  void Open(const QString& filter, TReceiveTargetF8 target);
  // Refills the list from the cache through the filters.
  void ShowObjectsInF8();
  // The selected object's name; empty when none.
  QString SelectedName() const;
  void SelectName(const QString& name);
  // The field rows shown (after the field filter).
  const std::vector<TFieldRow>& FieldRowsShown() const { return fields_; }

  QLineEdit* Filter() const { return edFilter_; }
  QTreeWidget* Objects() const { return lvObjects_; }
  QTreeWidget* Fields() const { return lvFields_; }
  QTabWidget* Pages() const { return pages_; }
  TSqlEditor* Preview() const { return preview_; }
  QCheckBox* SearchText() const { return cbSearchText_; }
  QCheckBox* TypeBox(const QString& caption) const;
  QPushButton* RefreshButton() const { return bRefresh_; }

 signals:
  // Enter, double click or "Select" on an object.
  void ObjectChosen(const QString& name, dorvan::ui::TReceiveTargetF8 target);
  // Enter or double click on a field: "object.field".
  void FieldChosen(const QString& text, dorvan::ui::TReceiveTargetF8 target);
  void EditRequested(const QString& name);
  void CopyText(const QString& text, bool appendInEditor);
  void Hidden(dorvan::ui::TReceiveTargetF8 target);
  void RefreshRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RestartLateFilter();
  void ShowSelected();
  void ShowFields(const std::string& object);
  void ChooseObject();
  void ChooseField();
  void CopyFields(TCopyFieldsForm form);
  // An insert or update skeleton (as a procedure with the flag) of the chosen fields.
  void CopySkeleton(bool update, bool procedure);
  std::vector<TFieldRow> ChosenFieldRows() const;
  void SetSearchTextWidth();
  bool EditFilterByKey(QLineEdit* filter, class QKeyEvent* key);

  TObjectBrowser& browser_;
  QLineEdit* edFilter_;
  QCheckBox* cbTables_;
  QCheckBox* cbViews_;
  QCheckBox* cbProcedures_;
  QCheckBox* cbTriggers_;
  QCheckBox* cbFunctions_;
  QCheckBox* cbSubstring_;
  QCheckBox* cbSearchText_;
  QCheckBox* cbKeepOpen_;
  QCheckBox* cbAppendInEditor_;
  QPushButton* bRefresh_;
  QTreeWidget* lvObjects_;
  QLineEdit* edSelected_;
  QTabWidget* pages_;
  QLineEdit* edFieldFilter_;
  QTreeWidget* lvFields_;
  TSqlEditor* preview_;
  QTimer* lateFilter_;
  std::vector<TFieldRow> fields_;
  std::string shownObject_;
};

}  // namespace dorvan::ui
