// The object tree on the left of the main window: the cached objects in
// their groups under a filter box, with a popup menu of what can be done
// with one object.
#pragma once

#include <QWidget>

class QLineEdit;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace dorvan {
class TObjectBrowser;
}

namespace dorvan::ui {

class TObjectTreePanel : public QWidget {
  Q_OBJECT
 public:
  // The popup menu's actions, for tests.
  enum TMenuItem { miEdit, miEditInNewQuery, miScriptToClipboard, miSelectTop100, miSelectTop1000, miSelectCount,
                   miDiagram };

  TObjectTreePanel(TObjectBrowser& browser, QWidget* parent);

  // Refills the tree; keeps the selected node unless told to forget it.
  void ShowObjectsInTreeView(bool forgetSelection = false);
  QTreeWidget* Tree() const { return tree_; }
  QLineEdit* Filter() const { return filter_; }
  // "Search Text" of the F8 panel widens the filter to the objects' texts.
  bool SearchText = false;
  // Prepares the popup menu for a node as opening it does (tests call it).
  QMenu* PrepareMenu(QTreeWidgetItem* node);
  QAction* MenuAction(TMenuItem item) const;

 signals:
  void EditRequested(const QString& name);
  void EditInNewQueryRequested(const QString& name);
  void ScriptToClipboardRequested(const QString& name);
  void ExecuteRequested(const QString& sql);
  // "Diagram of this table and its neighbours".
  void DiagramRequested(const QString& table);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TObjectBrowser& browser_;
  QLineEdit* filter_;
  QTreeWidget* tree_;
  QMenu* menu_;
  QList<QAction*> actions_;
  QString menuNode_;
};

}  // namespace dorvan::ui
