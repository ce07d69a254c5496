/*
 * Runs the result exports and the grid's column tools. TExportDialog reads its format, header,
 * name, table and folder fields when Export is pressed, builds a TExportTarget, passes it with the
 * result to ExportResult, and shows the returned report, which it also keeps for the open-folder
 * link. TResultTools belongs to the host window and adds the Export, Open in Excel, column and
 * batch-edit actions. The export and batch actions get the grid's dataset through Result and stop
 * when it is null. The column tools pair the visible columns' captions with their widths in model
 * order, both when saving and when a reset model gets saved widths back.
 */
#include "ui/result_export_dialog.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>

#include "dataset/dataset.h"
#include "gateway_client/gateway_session.h"
#include "ui/batch_edit_dialog.h"
#include "ui/dialogs/qt_notifier.h"
#include "projects/workbench_settings.h"
#include "projects/workspace_controller.h"
#include "ui/panel_hosts.h"
#include "ui/qt_text.h"
#include "ui/result_grid.h"
#include "ui/results_panel.h"
#include "util/text.h"
#include "workspace/execution_result.h"
#include "workspace/result_summary.h"

namespace dorvan::ui {

namespace {

// The order matches the items added to the format box, so the box's index picks the format: index
// 0 is Tsv and 3 is Sqlite.
constexpr TExportFormat kFormats[] = {TExportFormat::Tsv, TExportFormat::Xml, TExportFormat::Xlsx,
                                      TExportFormat::Sqlite};

// A failed report gives only its error. A written one gives the summary, then each loss on a line
// of its own.
QString ReportText(const TExportReport& report) {
  if (!report.written) return Q(report.error);
  QString text = Q(report.Summary());
  for (const auto& loss : report.losses) text += "\n" + Q(loss);
  return text;
}

}  // namespace

TExportDialog::TExportDialog(const TDataSet& result, long long rowCap, std::filesystem::path folder, QWidget* parent,
                             IFileOpener* opener)
    : QDialog(parent), result_(result), rowCap_(rowCap), folder_(std::move(folder)), opener_(opener) {
  setObjectName(QStringLiteral("TFormExport"));
  setWindowTitle(tr("Export"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  format_ = new QComboBox(this);
  format_->setObjectName(QStringLiteral("cbExportFormat"));
  format_->addItems({tr("Tab-separated (.tsv)"), tr("XML data packet (.xml)"), tr("Excel workbook (.xlsx)"),
                     tr("SQLite table (.sqlite)")});
  tsvHeader_ = new QComboBox(this);
  tsvHeader_->setObjectName(QStringLiteral("cbTsvHeader"));
  tsvHeader_->addItems({tr("Typed header (the data import reads it back)"), tr("Column names (for spreadsheets)")});
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("edExportFileName"));
  name_->setPlaceholderText(tr("file name, or a path"));
  table_ = new QLineEdit(this);
  table_->setObjectName(QStringLiteral("edExportTable"));
  table_->setPlaceholderText(tr("the time, yyyy-mm-dd hh:nn:ss"));
  auto* folderRow = new QHBoxLayout;
  where_ = new QLabel(Q(folder_.string()), this);
  where_->setObjectName(QStringLiteral("lblExportFolder"));
  where_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* choose = new QPushButton(tr("Choose..."), this);
  choose->setObjectName(QStringLiteral("bChooseExportFolder"));
  folderRow->addWidget(where_, 1);
  folderRow->addWidget(choose);
  form->addRow(tr("Format:"), format_);
  form->addRow(tr("TSV header:"), tsvHeader_);
  form->addRow(tr("File name:"), name_);
  form->addRow(tr("Table / sheet:"), table_);
  form->addRow(tr("Folder:"), folderRow);
  layout->addLayout(form);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("lblExportStatus"));
  status_->setWordWrap(true);
  // What went wrong beside a written file (the folder not shown): red, apart
  // from the success, which stays in the plain colour.
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("lblExportProblem"));
  problem_->setWordWrap(true);
  problem_->setStyleSheet(QStringLiteral("color: #a33;"));
  problem_->hide();
  layout->addWidget(status_);
  layout->addWidget(problem_);
  openFolder_ = new QPushButton(tr("Open export folder"), this);
  openFolder_->setObjectName(QStringLiteral("bOpenExportFolder"));
  openFolder_->setFlat(true);
  openFolder_->setStyleSheet(QStringLiteral("color: #0645ad; text-decoration: underline; text-align: left;"));
  openFolder_->setCursor(Qt::PointingHandCursor);
  // Without an opener the link is hidden, and its click handler also returns at once.
  openFolder_->setVisible(opener_ != nullptr);
  layout->addWidget(openFolder_, 0, Qt::AlignLeft);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  QPushButton* run = buttons->addButton(tr("Export"), QDialogButtonBox::ActionRole);
  run->setObjectName(QStringLiteral("bExport"));
  run->setDefault(true);
  layout->addWidget(buttons);
  connect(run, &QPushButton::clicked, this, &TExportDialog::Export);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(choose, &QPushButton::clicked, this, &TExportDialog::ChooseFolder);
  // The header choice only affects tab-separated output, which is format index 0.
  connect(format_, &QComboBox::currentIndexChanged, this,
          [this](int index) { tsvHeader_->setEnabled(index == 0); });
  connect(openFolder_, &QPushButton::clicked, this, [this] {
    if (!opener_) return;
    // Uses the last written file's folder when there is one, else the chosen folder.
    const std::filesystem::path folder = report_.written ? report_.file.parent_path() : folder_;
    // The folder the exports go to may not be there yet.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      ShowProblem("Cannot create " + folder.string() + ": " + ec.message());
      return;
    }
    // The opener returns an error text; an empty one hides the problem line.
    ShowProblem(opener_->Open(folder));
  });
  resize(520, sizeHint().height());
}

// Empty text hides the label, so passing {} clears a problem left from an earlier click or export.
void TExportDialog::ShowProblem(const std::string& text) {
  problem_->setText(Q(text));
  problem_->setVisible(!text.empty());
}

void TExportDialog::SetFolder(const std::filesystem::path& folder) {
  // An empty path leaves the folder unchanged.
  if (folder.empty()) return;
  folder_ = folder;
  where_->setText(Q(folder_.string()));
}

void TExportDialog::ChooseFolder() {
  const QString chosen = QFileDialog::getExistingDirectory(this, tr("Export folder"), Q(folder_.string()));
  // A cancelled folder dialog returns an empty string, which keeps the current folder.
  if (!chosen.isEmpty()) SetFolder(std::filesystem::path(S(chosen)));
}

void TExportDialog::Export() {
  // currentIndex is -1 when the box has no current item; max keeps the lookup at index 0.
  const TExportFormat format = kFormats[std::max(0, format_->currentIndex())];
  TExportTarget target;
  target.table = S(table_->text().trimmed());
  target.rowCap = rowCap_;
  target.plainTsvHeader = tsvHeader_->currentIndex() == 1;
  std::string error;
  // A typed path chooses the folder too: absolute, from home ("~/"), or under the folder.
  std::string name = S(name_->text().trimmed());
  std::filesystem::path folder = folder_;
  // For example, folder "/data/exp" with name "sub/out" becomes folder "/data/exp/sub" and name
  // "out". With HOME unset, "~/x/out" gets an empty base and stays relative, so it lands under the
  // folder as "x/out".
  if (name.find('/') != std::string::npos) {
    std::filesystem::path typed(name);
    if (name.starts_with("~/")) {
      const char* home = std::getenv("HOME");
      typed = std::filesystem::path(home ? home : "") / name.substr(2);
    }
    if (typed.is_relative()) typed = folder_ / typed;
    folder = typed.parent_path();
    name = typed.filename().string();
  }
  if (format == TExportFormat::Sqlite) {
    // A SQLite file collects tables: the name is checked, never numbered.
    if (!IsPlainExportName(name)) {
      error = "Invalid characters in database name";
    } else {
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      // ".sqlite" is appended unless the lowercased name already contains it anywhere:
      // "Data.SQLite" stays as it is, and "data" becomes "data.sqlite".
      target.file = folder / (Contains(ToLower(name), ".sqlite") ? name : name + ".sqlite");
    }
  } else {
    // The other formats take a name that TakeFreeExportName finds in the folder with the format's
    // extension; any failure comes back through error.
    target.file = TakeFreeExportName(folder, name, ExportExtension(format), error);
    target.replace = true;  // over the empty file that took the name
  }
  if (!error.empty()) {
    // A fresh report, so nothing from the previous export's file or losses remains beside this
    // error.
    report_ = TExportReport{};
    report_.error = error;
  } else {
    report_ = ExportResult(result_, format, target);
    // A failed export in the other formats deletes the file that reserved the name. A SQLite file
    // may hold other tables, so it is kept.
    if (!report_.written && format != TExportFormat::Sqlite) std::filesystem::remove(target.file);
  }
  status_->setText(ReportText(report_));
  // The plain colour is used only for a full success; errors and exports with losses show in red.
  status_->setStyleSheet(report_.written && report_.losses.empty() ? QString()
                                                                   : QStringLiteral("color: #a33;"));
  ShowProblem({});
  if (report_.written) {
    // A written file moves the dialog's folder to where the file went, so a typed path also
    // changes the next export's folder and what Exported reports.
    SetFolder(report_.file.parent_path());
    emit Exported(Q(folder_.string()));
    // A new file is shown where it lies; a SQLite file only gained a table.
    if (opener_ && format != TExportFormat::Sqlite) {
      ShowProblem(opener_->Open(report_.file.parent_path()));
    }
  }
}

// The tools are children of the host window and start with the desktop opener, which SetOpener can
// replace.
TResultTools::TResultTools(IResultToolsHost& host) : QObject(host.Window()), host_(host), opener_(std::make_unique<TDesktopOpener>()) {
  setObjectName(QStringLiteral("resultTools"));
  QMenu* menu = host.Menu(QStringLiteral("Query"));
  menu->addSeparator();
  QAction* exportItem = menu->addAction(tr("Export..."));
  exportItem->setObjectName(QStringLiteral("miExport"));
  connect(exportItem, &QAction::triggered, this, &TResultTools::OpenExportDialog);
  QAction* excel = menu->addAction(tr("Open in Excel"));
  excel->setObjectName(QStringLiteral("miOpenInExcel"));
  connect(excel, &QAction::triggered, this, &TResultTools::OpenInExcel);

  // The column and batch actions are attached to the grid widget, not to the menu.
  TResultGrid* grid = host.Results()->Grid();
  const std::pair<QString, void (TResultTools::*)()> tools[] = {{tr("Save columns"), &TResultTools::SaveColumns},
                                                                {tr("Restore columns"), &TResultTools::RestoreColumns},
                                                                {tr("Arrange columns"), &TResultTools::ArrangeColumns}};
  for (const auto& [text, slot] : tools) {
    auto* action = new QAction(text, grid);
    connect(action, &QAction::triggered, this, slot);
    grid->addAction(action);
  }
  auto* batch = new QAction(tr("Batch edit (tsv)..."), grid);
  batch->setObjectName(QStringLiteral("btnBatchEdit"));
  connect(batch, &QAction::triggered, this, &TResultTools::OpenBatchEdit);
  grid->addAction(batch);
  // After the grid sized a new result's columns.
  connect(grid->Model(), &QAbstractItemModel::modelReset, this,
          [this] { QTimer::singleShot(0, this, &TResultTools::ApplyColumnLayout); });
}

// Returns the header texts of the visible columns in model order; SaveColumns and
// ApplyColumnLayout walk the columns in the same order.
std::vector<std::string> TResultTools::Captions() const {
  std::vector<std::string> captions;
  TResultGrid* grid = host_.Results()->Grid();
  for (int c = 0; c < grid->Model()->columnCount(); ++c)
    if (!grid->isColumnHidden(c)) captions.push_back(S(grid->Model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()));
  return captions;
}

std::optional<TColumnLayouts> TResultTools::Layouts() {
  // There are no layouts without an open project; otherwise the project's column-sizes file is
  // loaded again on each call.
  if (!host_.Workspace().CurrentProject()) return std::nullopt;
  TColumnLayouts layouts(host_.Workspace().Details().ColumnSizesFile);
  layouts.Load();
  return layouts;
}

void TResultTools::SaveColumns() {
  auto layouts = Layouts();
  const std::vector<std::string> captions = Captions();
  // Nothing is saved without a project, or when every column is hidden.
  if (!layouts || captions.empty()) return;
  TResultGrid* grid = host_.Results()->Grid();
  std::vector<int> widths;
  // The widths cover the same visible columns in the same order as the captions, so the two lists
  // pair index by index.
  for (int c = 0; c < grid->Model()->columnCount(); ++c)
    if (!grid->isColumnHidden(c)) widths.push_back(grid->columnWidth(c));
  if (const std::string failure = layouts->Save(captions, widths); !failure.empty())
    host_.Notifier().ShowError("The column layout was not saved: " + failure);
}

// Hands the columns back to FitColumns with the initial width cap; saved layouts are not read.
void TResultTools::RestoreColumns() { host_.Results()->Grid()->FitColumns(kMaxInitialColumnWidth); }

void TResultTools::ArrangeColumns() {
  TResultGrid* grid = host_.Results()->Grid();
  const int count = static_cast<int>(Captions().size());
  // ArrangedColumnWidth gets the grid's width and the count of visible columns. A result of zero
  // or less leaves every width as it was.
  const int width = ArrangedColumnWidth(grid->width(), count);
  for (int c = 0; c < grid->Model()->columnCount(); ++c)
    if (!grid->isColumnHidden(c) && width > 0) grid->setColumnWidth(c, width);
}

void TResultTools::ApplyColumnLayout() {
  auto layouts = Layouts();
  const std::vector<std::string> captions = Captions();
  if (!layouts || captions.empty()) return;
  // Without widths for this caption list, the grid keeps its own sizing.
  const auto widths = layouts->Find(captions);
  if (!widths) return;
  TResultGrid* grid = host_.Results()->Grid();
  // k walks the saved widths while c walks all columns, so hidden columns are skipped just as
  // Captions skips them.
  size_t k = 0;
  for (int c = 0; c < grid->Model()->columnCount(); ++c)
    if (!grid->isColumnHidden(c)) grid->setColumnWidth(c, (*widths)[k++]);
}

const TDataSet* TResultTools::Result() const {
  TResultGrid* grid = host_.Results()->Grid();
  const TDataSet* ds = grid ? grid->Model()->DataSet().get() : nullptr;
  // Returns null when there is no grid, no dataset, or a dataset without fields, so callers test
  // only one pointer.
  return ds && ds->FieldCount() > 0 ? ds : nullptr;
}

long long TResultTools::RowCap() const {
  // A TResultTable carries its own cap. Other results get the cap for the main connection's page
  // mode, and no result gives 0.
  if (const auto* table = dynamic_cast<const TResultTable*>(Result())) return table->RowCap;
  return Result() ? RowCapOf(UsesEmbeddedPage(host_.MainSettings().MssqlConnectionString)) : 0;
}

void TResultTools::OpenExportDialog() {
  const TDataSet* result = Result();
  if (!result) {
    host_.Notifier().ShowInformation("no source data");
    return;
  }
  // The folder of the last export, kept with the application settings.
  std::string& last = host_.ApplicationSettings().LastExportFolder;
  std::filesystem::path folder = host_.SettingsFolder() / "exports";
  std::error_code ec;
  // The remembered folder is used only while it is still a directory; otherwise exports start in
  // the settings folder's "exports".
  if (!last.empty() && std::filesystem::is_directory(last, ec)) folder = last;
  TExportDialog dialog(*result, RowCap(), folder, host_.Window(), opener_.get());
  // The lambda holds a reference into the settings and runs only during the modal exec below,
  // while both exist. It saves the settings only when the folder changed.
  connect(&dialog, &TExportDialog::Exported, this, [this, &last](const QString& used) {
    if (last == S(used)) return;
    last = S(used);
    host_.SaveApplicationSettings();
  });
  dialog.exec();
}

void TResultTools::OpenBatchEdit() {
  const TDataSet* result = Result();
  if (!result) return;
  TBatchEditDialog dialog(*result, host_.Results()->UpdateTable(), host_.Results()->PrimaryKey(), host_.Window());
  connect(&dialog, &TBatchEditDialog::Messages, this, [this](const QString& text) { host_.Notifier().ShowInformation(S(text)); });
  dialog.exec();
}

void TResultTools::OpenInExcel() {
  const TDataSet* result = Result();
  if (!result) {
    host_.Notifier().ShowInformation("no source data");
    return;
  }
  TExportTarget target;
  // The stamp goes down to milliseconds, so two runs in the same second write different files in
  // the settings folder.
  target.file = host_.SettingsFolder() /
                ("ExcelExport_" + S(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss_zzz"))) + ".xlsx");
  target.rowCap = RowCap();
  const TExportReport report = ExportResult(*result, TExportFormat::Xlsx, target);
  if (!report.written) {
    host_.Notifier().ShowError(report.error);
    return;
  }
  // A written file with losses still opens; the warning that lists them comes first.
  if (!report.losses.empty()) host_.Notifier().ShowWarning(S(ReportText(report)));
  // If the opener fails, the error is shown, and the written file stays.
  if (const std::string failure = opener_->Open(report.file); !failure.empty()) host_.Notifier().ShowError(failure);
}

}  // namespace dorvan::ui
