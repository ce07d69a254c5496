// The "Query Editor" page area: the page bar (the page list "cbEditors",
// previous / next, new, delete and the page options: Arrange, Search,
// Delete) and the SQL editor. It is the editor control
// of TEditorPages, which holds the page logic.
#pragma once

#include <QWidget>
#include <memory>

#include "util/notifier.h"
#include "workspace/editor_pages.h"

class QComboBox;
class QLabel;
class QToolButton;

namespace dorvan::ui {

class TSqlEditor;

class TEditorPanel : public QWidget, public IPageEditor {
  Q_OBJECT
 public:
  TEditorPanel(INotifier& notifier, QWidget* parent);

  TEditorPages& Pages() { return *pages_; }
  TSqlEditor* Editor() const { return editor_; }
  QComboBox* PageList() const { return pageList_; }

  // ---- IPageEditor ----
  std::string Text() const override;
  void SetText(const std::string& text) override;
  bool Modified() const override;
  void SetModified(bool modified) override;
  void SetReadOnly(bool readOnly) override;
  void ShowPageList(const std::vector<std::string>& names, int selected) override;
  void Alert(const std::string& text) override;

  // Asks for a line number and goes there.
  void GoToLine();
  // Refreshes the shown page's title in the list (after typing).
  void RefreshCurrentTitle();

 signals:
  void AlertRequested(const QString& text);
  // The shown page changed (another file), whoever changed it: the page
  // bar, the Query menu, Find Query, a new or deleted page.
  void PageChanged();
  void FindQueryRequested();

 private:
  TSqlEditor* editor_;
  QComboBox* pageList_;
  QToolButton* prev_;
  QToolButton* next_;
  QToolButton* add_;
  QToolButton* delete_;
  QToolButton* options_;
  QLabel* readOnlyNote_;
  // Tells PageChanged once the shown page is another than last told.
  void TellPageShown();

  std::unique_ptr<TEditorPages> pages_;
  bool filling_ = false;
  std::string toldPage_;  // the page PageChanged last told of
};

}  // namespace dorvan::ui
