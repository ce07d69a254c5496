// The open table editors of the main window: a tab each in the workspace,
// one tab per table (compared unbracketed, ignoring case), opened from the
// object tree, the F8 panel or any panel that offers "edit table structure".
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "table_editor/table_editor_controller.h"

namespace dorvan {
class TSchemaCache;
}  // namespace dorvan

namespace dorvan::ui {

class ITableEditorsHost;
class TTableEditorPanel;

class TTableEditors : public QObject {
  Q_OBJECT
 public:
  TTableEditors(ITableEditorsHost& host, TSchemaCache& cache);
  ~TTableEditors() override;

  // The project whose tables are edited; closing it closes every editor.
  void ProjectOpened(const std::string& projectId, bool embeddedPage,
                     const std::filesystem::path& backupStateFile);
  void ProjectClosed();

  // Opens the table's editor (or shows its tab); false when refused, the
  // message shown.
  bool OpenTable(const QString& table);
  // A new table: "<new table>", no lock, 30 new rows.
  TTableEditorPanel* OpenNewTable();
  TTableEditorPanel* Find(const QString& table) const;
  // The editors' panels still alive (a closed one goes a little later).
  std::vector<TTableEditorPanel*> Panels() const;
  const TTableEditorRegistry& Registry() const { return registry_; }
  // Called after a change ran (the objects list is refreshed).
  std::function<void()> OnObjectsChanged;
  // Renames for the backup state, where the Backup tab takes them (its
  // definitions read again, the user told); false: not taken, the state file
  // is changed here.
  std::function<bool(const std::string& oldName, const std::string& newName)> OnTableRenamed;
  std::function<bool(const std::string& table, const std::string& oldName, const std::string& newName)> OnFieldRenamed;

 private:
  TTableEditorContext Context() const;
  TTableEditorPanel* AddPanel();
  void Remove(TTableEditorPanel* panel);

  ITableEditorsHost& host_;
  TSchemaCache& cache_;
  TTableEditorRegistry registry_;
  std::string projectId_;
  bool embedded_ = false;
  std::filesystem::path backupStateFile_;
  std::vector<QPointer<TTableEditorPanel>> panels_;
};

}  // namespace dorvan::ui
