// The object panels of the main window: the F8 panel, the object tree on the
// left, the "Edit Object" tab, the schema diagram and the Database menu, over the object
// browser core (the schema cache of the open project and its refreshes) and
// the object-edit session. The main window creates it and tells it when a
// project opens or closes.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>

#include "object_browser/object_browser.h"
#include "object_browser/object_edit.h"
#include "ui/ddl_script_panel.h"
#include "ui/edit_object_page.h"
#include "ui/object_tree_panel.h"
#include "ui/objects_f8_panel.h"
#include "ui/panel_hosts.h"
#include "ui/schema_diagram_window.h"
#include "ui/table_editors.h"

class QDockWidget;

namespace dorvan {
struct TProject;
struct TProjectDetails;
}  // namespace dorvan

namespace dorvan::ui {

class TSqlEditor;

class TObjectPanels : public QObject {
  Q_OBJECT
 public:
  explicit TObjectPanels(IObjectPanelsHost& host);
  ~TObjectPanels() override;

  TObjectBrowser& Browser() { return *browser_; }
  TObjectEditSession& Session() { return *session_; }
  TObjectsF8Panel* F8Panel() const { return f8_; }
  TObjectTreePanel* TreePanel() const { return tree_; }
  TEditObjectPage* EditObjectPage() const { return page_; }
  TDdlScriptPanel* DdlScriptPanel() const { return ddl_; }
  // The table editors' tabs; EditTable opens a table's editor (any panel
  // offering to edit a table's structure calls it).
  TTableEditors* TableEditors() const { return tables_; }
  bool EditTable(const QString& table) { return tables_->OpenTable(table); }

  void ProjectOpened(const TProject& project, const TProjectDetails& details);
  void ProjectClosed();

  // F8: the panel with a receive target chosen by the focused control.
  void ActionBrowseSchemaF8Execute();
  // "Refresh Cache" / "Refresh Schema" (Shift+F8).
  void RefreshSchema();
  // "View Database Text": the "DDL Script" panel.
  void ShowDatabaseText();
  // Tables go to the table editor, other objects to "Edit Object".
  void EditObjectByName(const QString& name);
  // "Schema diagram...": the diagram window on the whole schema; a table and
  // its neighbours (the object tree's popup).
  void ShowSchemaDiagram();
  void ShowTableDiagram(const QString& table);
  // The diagram window, made on first use.
  TSchemaDiagramWindow* DiagramWindow();
  // Puts a text at the caret of an editor, with commas when asked.
  static void InsertTextToMemo(TSqlEditor* editor, const std::string& text, bool addCommas);

 private:
  void ObjectChosen(const QString& name, TReceiveTargetF8 target);
  void ShowEditObjectTab();
  void ScriptObject(const QString& name, bool toClipboard);
  void RefreshButtonsEnabled();

  IObjectPanelsHost& host_;
  std::unique_ptr<TObjectBrowser> browser_;
  QPointer<TObjectsF8Panel> f8_;
  QPointer<TObjectTreePanel> tree_;
  QPointer<QDockWidget> dock_;
  QPointer<TEditObjectPage> page_;
  QPointer<TDdlScriptPanel> ddl_;
  std::unique_ptr<TObjectEditSession> session_;
  QPointer<TTableEditors> tables_;
  QPointer<TSchemaDiagramWindow> diagram_;
};

}  // namespace dorvan::ui
