// The result's exports in the window: the "Export" dialog (tab-separated,
// XML packet, Excel workbook or a SQLite table, into the folder the user
// chose, the settings folder's "exports" at first) and "Open in Excel" (a
// stamped .xlsx opened by the desktop's opener). Both go through
// ExportResult and say what could not be kept.
#pragma once

#include <QDialog>
#include <QObject>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "workspace/result_edit_tools.h"
#include "workspace/result_export.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dorvan::ui {

class IResultToolsHost;

class TExportDialog : public QDialog {
  Q_OBJECT
 public:
  // `folder`: where exports go until the user chooses another; `opener`
  // shows the folder of each new export file, and "Open export folder"
  // opens it (none: neither, and the link is hidden).
  TExportDialog(const TDataSet& result, long long rowCap, std::filesystem::path folder, QWidget* parent,
                IFileOpener* opener = nullptr);
  QComboBox* Format() const { return format_; }
  // A name, or a path (absolute, "~/...", or under the folder) that also
  // chooses the folder.
  QLineEdit* FileName() const { return name_; }
  QLineEdit* Table() const { return table_; }
  // Tab-separated: 0 the typed header the import reads back, 1 plain column names.
  QComboBox* TsvHeader() const { return tsvHeader_; }
  // The folder chooser's answer ("Choose..." asks for it).
  void SetFolder(const std::filesystem::path& folder);
  const std::filesystem::path& Folder() const { return folder_; }
  // "Export": the report of the last export (its text shown in `status`).
  void Export();
  const TExportReport& LastReport() const { return report_; }
  QLabel* Status() const { return status_; }
  // A failure beside a written file (its folder could not be shown); hidden when none.
  QLabel* Problem() const { return problem_; }
  // "Open export folder": the folder of the last export, else the chosen
  // one, made when it is missing.
  QPushButton* OpenFolderButton() const { return openFolder_; }

 signals:
  // An export was written into this folder.
  void Exported(const QString& folder);

 private:
  void ChooseFolder();
  void ShowProblem(const std::string& text);

  const TDataSet& result_;
  long long rowCap_;
  std::filesystem::path folder_;
  IFileOpener* opener_;
  QComboBox* format_;
  QLineEdit* name_;
  QLineEdit* table_;
  QComboBox* tsvHeader_;
  QLabel* where_;
  QLabel* status_;
  QLabel* problem_;
  QPushButton* openFolder_;
  TExportReport report_;
};

// The menu items "Export..." and "Open in Excel" of the main window, and the
// first grid's column tools with the layouts of the project's Columns.ini
// (a result whose column names were saved gets their widths).
class TResultTools : public QObject {
  Q_OBJECT
 public:
  explicit TResultTools(IResultToolsHost& host);
  // Tests put a recorder in the desktop's place.
  void SetOpener(std::unique_ptr<IFileOpener> opener) { opener_ = std::move(opener); }
  void OpenExportDialog();
  void OpenInExcel();
  // "Batch edit (tsv)": the result into insert and update statements.
  void OpenBatchEdit();
  // "save columns", "restore columns", "arrange columns".
  void SaveColumns();
  void RestoreColumns();
  void ArrangeColumns();
  // The saved widths for the first grid's columns, when there are any.
  void ApplyColumnLayout();

 private:
  std::vector<std::string> Captions() const;
  std::optional<TColumnLayouts> Layouts();

  const TDataSet* Result() const;
  long long RowCap() const;

  IResultToolsHost& host_;
  std::unique_ptr<IFileOpener> opener_;
};

}  // namespace dorvan::ui
