// "Find Query": searches the text of every page of the project. A click on
// a result previews the page; a double click switches to it; F5 in the
// preview runs the preview's selection.
#pragma once

#include "ui/floating_panel.h"
#include "workspace/editor_pages.h"

class QLineEdit;
class QListWidget;

namespace dorvan::ui {

class TSqlEditor;

class TFindQueryPanel : public TFloatingPanel {
  Q_OBJECT
 public:
  TFindQueryPanel(TEditorPages& pages, QWidget* parent);
  // Places the panel (768 x 486, centred), fills the results and focuses the search box.
  void Open();
  void Refresh();
  TSqlEditor* Preview() const { return preview_; }

 signals:
  void OpenPage(const QString& name);
  void ExecuteText(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TEditorPages& pages_;
  QLineEdit* search_;
  QListWidget* results_;
  TSqlEditor* preview_;
};

}  // namespace dorvan::ui
