/*
 * The backup panel of the main window, built with Qt widgets. It has two pages. The Tables page
 * holds a grid of backup definitions and three read-only session texts. The Files page holds lists
 * of local, server and not-downloaded volumes, plus rows for extraction, export, DXT restore and
 * single-table download. Below the pages sit status, notification and download panels. Each button
 * handler sets endedWork_, starts a job on the TBackupTab (tab_) and shows the right panel. The
 * tab reports back through the functions under the IBackupTabView heading, and WorkEnded uses
 * endedWork_ to decide what to show.
 */
#include "ui/backup_panel.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "backup/gateway_table_columns.h"
#include "backup/volume_extract.h"
#include "gateway_client/gateway_session.h"
#include "ui/program_starter.h"
#include "ui/qt_text.h"
#include "util/notifier.h"
#include "util/text.h"

namespace dorvan::ui {

namespace {

// Foreground colours used by data(): kLastValue for every last-value column, and kChangedValue for
// a current value that is not empty and differs from its last value.
const QColor kLastValue(0, 0, 200);
const QColor kChangedValue(200, 0, 0);

// Byte counts are shown with thousands separators, as WithThousands formats the decimal text.
QString Size(std::int64_t bytes) { return Q(WithThousands(std::to_string(bytes))); }

// A bar of 0..1000 for a part of a whole (a whole not known yet: empty).
void SetBar(QProgressBar* bar, std::int64_t done, std::int64_t total) {
  // Every bar in the panel uses the range 0..1000, so one step is a tenth of a percent and the
  // "%p%" format still shows whole percents.
  bar->setRange(0, 1000);
  // An unknown or zero total gives no ratio. A total of 0 shows full. A negative total shows full
  // only once something is done, so a download of unknown size fills as soon as it starts.
  if (total <= 0) {
    bar->setValue(done > 0 || total == 0 ? 1000 : 0);
    return;
  }
  // Integer per-mille, clamped so that overshoot cannot pass the range. For example, 3 of 7 gives
  // 3000/7 = 428, and 1500 of 1000 gives 1000.
  bar->setValue(static_cast<int>(std::min<std::int64_t>(1000, done * 1000 / total)));
}

// Extended selection lets several volumes be picked: extraction and export take all of them, while
// examine, locate and edit take the first. The name column stretches and the size column fits its
// text.
QTreeWidget* VolumeList(const QString& name) {
  auto* list = new QTreeWidget;
  list->setObjectName(name);
  list->setColumnCount(2);
  list->setHeaderLabels({QObject::tr("Volume"), QObject::tr("Size")});
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  list->header()->setStretchLastSection(false);
  return list;
}

// The list is rebuilt from scratch, so any selection is lost each time the tab reports changed
// volumes.
void FillVolumes(QTreeWidget* list, const std::vector<TVolumeEntry>& volumes) {
  list->clear();
  for (const auto& v : volumes) {
    auto* item = new QTreeWidgetItem(list, {Q(v.Name), Size(v.Size)});
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  }
}

// The columns of a table for the editing panel: the schema cache's when
// given, else the gateway's.
class TFallbackColumns : public ITableColumns {
 public:
  // The session is built from the connection's settings, so the gateway fallback does not depend
  // on the connection object after construction.
  TFallbackColumns(ITableColumns* first, const TGatewaySession& connection)
      : first_(first), session_(connection.Settings()) {}
  // The first source may be null or may not know the table (nullopt). In both cases a fresh
  // TGatewayTableColumns over the stored session asks the gateway instead.
  std::optional<std::vector<TTableColumn>> ColumnsOf(const std::string& table) override {
    if (first_) {
      if (auto columns = first_->ColumnsOf(table)) return columns;
    }
    return TGatewayTableColumns(session_).ColumnsOf(table);
  }

 private:
  ITableColumns* first_;
  TGatewaySession session_;
};

}  // namespace

// ---------------------------------------------------------------- the model

int TBackupDefinitionsModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has children, one row per backup record.
  return parent.isValid() ? 0 : static_cast<int>(defs_.Records.size());
}

int TBackupDefinitionsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

// Header names are indexed by column number, so their order must match the model's column
// enumeration. A section outside 0..ColumnCount-1 gets no header.
QVariant TBackupDefinitionsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const names[] = {"Table",   "Kept",  "Backup ID", "last value", "database value", "Date field 1", "last value",
                                      "database value", "Date field 2", "last value", "database value", "Skip"};
  return section >= 0 && section < ColumnCount ? tr(names[section]) : QVariant();
}

QVariant TBackupDefinitionsModel::data(const QModelIndex& index, int role) const {
  // The row check also guards views that ask for a row after the records shrank and before Reset
  // told them so.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TBackupRecord& r = defs_.Records[static_cast<size_t>(index.row())];
  const int c = index.column();
  // Backup IDs are formatted with thousands separators, while dates are shown as stored. Last and
  // current are formatted the same way, so the later comparison is not upset by the formatting.
  auto pair = [&](const std::string& last, const std::string& current, bool key) -> std::pair<std::string, std::string> {
    return {key ? WithThousands(last) : last, key ? WithThousands(current) : current};
  };
  std::string last, current;
  // Only the three last/current column pairs fill last and current; every other column leaves both
  // empty.
  if (c == KeyLast || c == KeyCurrent) std::tie(last, current) = pair(r.lastBackupId, r.currentId, true);
  if (c == Date1Last || c == Date1Current)
    std::tie(last, current) = pair(r.lastBackupDate1, r.currentDate1, false);
  if (c == Date2Last || c == Date2Current)
    std::tie(last, current) = pair(r.lastBackupDate2, r.currentDate2, false);
  if (role == Qt::DisplayRole) {
    switch (c) {
      case Table: return Q(r.tableName);
      case Kept: return Q(KeptAs(r));
      // A skipped table shows "<skip>" in place of its ID field name, as well as in the Skip
      // column.
      case KeyField: return r.skip ? QStringLiteral("<skip>") : Q(r.idField);
      case Date1: return Q(r.dateField1);
      case Date2: return Q(r.dateField2);
      case KeyLast: case Date1Last: case Date2Last: return Q(last);
      case KeyCurrent: case Date1Current: case Date2Current: return Q(current);
      case Skip: return r.skip ? QStringLiteral("<skip>") : QString();
      default: return {};
    }
  }
  if (role == Qt::ForegroundRole) {
    if (c == KeyLast || c == Date1Last || c == Date2Last) return kLastValue;
    // The red marks a change since the last backup. For example, last "1200" and current "1350"
    // become "1,200" and "1,350" (or whatever WithThousands gives), which differ, so the value is
    // red. An empty current value, meaning one not read yet, never turns red.
    if ((c == KeyCurrent || c == Date1Current || c == Date2Current) && !current.empty() && current != last)
      return kChangedValue;
  }
  // Only the ID columns are right-aligned; date values keep the default alignment.
  if (role == Qt::TextAlignmentRole && (c == KeyLast || c == KeyCurrent))
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

// Nothing changes between begin and end. The records are altered through the tab's definitions,
// outside the model, and the reset only makes attached views read every row and column again.
void TBackupDefinitionsModel::Reset() {
  beginResetModel();
  endResetModel();
}

// ---------------------------------------------------------------- the panel

TBackupPanel::TBackupPanel(IUiDispatcher& ui, INotifier& notifier, QWidget* parent)
    : QWidget(parent), ui_(ui), notifier_(notifier), tab_(std::make_unique<TBackupTab>(ui, *this)) {
  // The object names here and on the child widgets let the panel's widgets be found by name.
  setObjectName(QStringLiteral("panelBackup"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  pages_ = new QTabWidget;
  pages_->setObjectName(QStringLiteral("pcBackup"));
  // Page order matters: OpenTableBackup switches to index 1 to show the Files page.
  pages_->addTab(BuildTablesPage(), tr("Tables"));
  pages_->addTab(BuildFilesPage(), tr("Files"));

  // The status list is shared by every job; ShowStatusPanel retitles and clears it at each start.
  statusPanel_ = new QGroupBox(tr("Database Backup Status"));
  statusPanel_->setObjectName(QStringLiteral("panelBackupStatus"));
  auto* statusLayout = new QVBoxLayout(statusPanel_);
  statusList_ = new QListWidget;
  statusList_->setObjectName(QStringLiteral("lbBackupProgress"));
  // A long line (an extraction's reasons) wraps rather than hiding past the edge.
  statusList_->setWordWrap(true);
  statusList_->setTextElideMode(Qt::ElideNone);
  statusList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  statusList_->setResizeMode(QListView::Adjust);
  statusLayout->addWidget(statusList_);
  auto* statusButtons = new QHBoxLayout;
  statusButtons->addStretch();
  statusCancel_ = new QPushButton(tr("Cancel"));
  statusClose_ = new QPushButton(tr("Close"));
  statusButtons->addWidget(statusCancel_);
  statusButtons->addWidget(statusClose_);
  statusLayout->addLayout(statusButtons);
  // Cancel goes to the tab's running job, while Close only hides the panel and stops nothing.
  connect(statusCancel_, &QPushButton::clicked, this, [this] { tab_->Cancel(); });
  connect(statusClose_, &QPushButton::clicked, statusPanel_, &QWidget::hide);
  statusPanel_->hide();

  // The "File:" label appears twice: the first row shows the file's name, the third shows that
  // file's own progress bar.
  downloadPanel_ = new QGroupBox(tr("Download"));
  downloadPanel_->setObjectName(QStringLiteral("panelDownload"));
  auto* dl = new QFormLayout(downloadPanel_);
  downloadFile_ = new QLabel;
  chunkBar_ = new QProgressBar;
  chunkBar_->setObjectName(QStringLiteral("pbChunk"));
  fileBar_ = new QProgressBar;
  fileBar_->setObjectName(QStringLiteral("pbFile"));
  allBar_ = new QProgressBar;
  allBar_->setObjectName(QStringLiteral("pbAllFiles"));
  // All three bars are set up the same way as SetBar expects, starting empty.
  for (QProgressBar* bar : {chunkBar_, fileBar_, allBar_}) {
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setFormat(QStringLiteral("%p%"));
  }
  dl->addRow(tr("File:"), downloadFile_);
  dl->addRow(tr("Chunk:"), chunkBar_);
  dl->addRow(tr("File:"), fileBar_);
  dl->addRow(tr("All files:"), allBar_);
  dlCancel_ = new QPushButton(tr("Cancel"));
  auto* dlCancel = dlCancel_;
  connect(dlCancel, &QPushButton::clicked, this, [this] { tab_->Cancel(); });
  dl->addRow(QString(), dlCancel);
  downloadPanel_->hide();

  // What a job handed back: the state the next incremental starts from, or a custom job's summary.
  notification_ = new QGroupBox(tr("Database Backup Notification"));
  notification_->setObjectName(QStringLiteral("panelBackupNotification"));
  auto* noteLayout = new QVBoxLayout(notification_);
  notificationText_ = new QPlainTextEdit;
  notificationText_->setObjectName(QStringLiteral("memoBackupNotification"));
  notificationText_->setReadOnly(true);
  notificationText_->setLineWrapMode(QPlainTextEdit::NoWrap);
  noteLayout->addWidget(notificationText_);
  auto* noteButtons = new QHBoxLayout;
  noteButtons->addStretch();
  auto* noteClose = new QPushButton(tr("Close"));
  noteButtons->addWidget(noteClose);
  noteLayout->addLayout(noteButtons);
  connect(noteClose, &QPushButton::clicked, notification_, &QWidget::hide);
  notification_->hide();

  // Pages above and job panels below in a 3:1 split. Below, status and notification take twice the
  // width of the download panel.
  auto* split = new QSplitter(Qt::Vertical);
  split->addWidget(pages_);
  auto* bottom = new QWidget;
  auto* bottomLayout = new QHBoxLayout(bottom);
  bottomLayout->setContentsMargins(0, 0, 0, 0);
  bottomLayout->addWidget(statusPanel_, 2);
  bottomLayout->addWidget(notification_, 2);
  bottomLayout->addWidget(downloadPanel_, 1);
  split->addWidget(bottom);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  layout->addWidget(split);
  // Called last because it touches workButtons_, filled by both page builders, and the two Cancel
  // buttons created above.
  UpdateButtons();
}

TBackupPanel::~TBackupPanel() {
  // The view lets go of the definitions first: hiding the widgets below still asks it.
  tables_->setModel(nullptr);
  // The worker ends before the widgets it reports to.
  tab_.reset();
}

// Builds the definitions grid, the three session texts and the rows of buttons below them. Buttons
// that start jobs are collected in workButtons_ for UpdateButtons.
QWidget* TBackupPanel::BuildTablesPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* bar = new QHBoxLayout;
  backupType_ = new QComboBox;
  backupType_->setObjectName(QStringLiteral("cbBackupType"));
  // The item order is relied on: BackupNow treats index 1 as the custom backup.
  backupType_->addItems({tr("Incremental backup"), tr("Custom backup")});
  backupNow_ = new QPushButton(tr("Backup Now!"));
  backupNow_->setObjectName(QStringLiteral("bBackupNow"));
  checkLast_ = new QPushButton(tr("Check Last Backup"));
  checkLast_->setObjectName(QStringLiteral("bCheckLastBackup"));
  downloadAfter_ = new QCheckBox(tr("Download after backup"));
  downloadAfter_->setObjectName(QStringLiteral("cbDownloadAfterBackup"));
  // Checked by default, so a backup normally also downloads its volumes.
  downloadAfter_->setChecked(true);
  scan_ = new QPushButton(tr("Read database values"));
  scan_->setObjectName(QStringLiteral("bReadCurrentValues"));
  bar->addWidget(backupType_);
  bar->addWidget(backupNow_);
  bar->addWidget(downloadAfter_);
  bar->addWidget(checkLast_);
  bar->addStretch();
  bar->addWidget(scan_);
  v->addLayout(bar);

  // tab_ already exists here (made in the constructor's initializer list), and the model is built
  // over its definitions.
  model_ = new TBackupDefinitionsModel(tab_->Definitions(), this);
  tables_ = new QTableView;
  tables_->setObjectName(QStringLiteral("gridBackupTables"));
  tables_->setModel(model_);
  tables_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tables_->setSelectionMode(QAbstractItemView::SingleSelection);
  tables_->verticalHeader()->hide();
  tables_->verticalHeader()->setDefaultSectionSize(tables_->fontMetrics().height() + 6);
  tables_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tables_->horizontalHeader()->setSectionResizeMode(TBackupDefinitionsModel::Table, QHeaderView::Stretch);
  tables_->horizontalHeader()->setStretchLastSection(false);
  // Double-clicking a row opens the same dialog as "Edit backup fields...".
  connect(tables_, &QTableView::doubleClicked, this, [this] { EditFields(); });

  auto* edits = new QHBoxLayout;
  editFields_ = new QPushButton(tr("Edit backup fields..."));
  editValues_ = new QPushButton(tr("Edit table values..."));
  takeOver_ = new QPushButton(tr("Take over displayed values into next incremental"));
  editStructure_ = new QPushButton(tr("Edit table structure"));
  editStructure_->setObjectName(QStringLiteral("bEditTableStructure"));
  // Hidden until SetTableEditorHook provides a callable.
  editStructure_->hide();
  edits->addWidget(editFields_);
  edits->addWidget(editValues_);
  edits->addWidget(editStructure_);
  downloadTable_ = new QPushButton(tr("Download Table"));
  downloadTable_->setObjectName(QStringLiteral("bDownloadTable2"));
  edits->addWidget(downloadTable_);
  // Changes to every definition at once.
  auto* bulk = new QPushButton(tr("All tables"));
  bulk->setObjectName(QStringLiteral("bBulkDefinitions"));
  auto* bulkMenu = new QMenu(bulk);
  // The bulk changes are skipped while a job runs, because a job may be reading the definitions.
  // Each change is followed by DefinitionsChanged to redraw the grid and texts.
  auto apply = [this](const std::function<void(TBackupDefinitions&)>& change) {
    if (tab_->Busy()) return;
    change(tab_->Definitions());
    DefinitionsChanged();
  };
  // The resets ask first (the controller's questions).
  connect(bulkMenu->addAction(tr("Reset Values")), &QAction::triggered, this, [this] { tab_->ResetValues(); });
  connect(bulkMenu->addAction(tr("Reset Fields")), &QAction::triggered, this, [this] { tab_->ResetFields(); });
  connect(bulkMenu->addAction(tr("Changes after...")), &QAction::triggered, this, [this] {
    bool ok = false;
    const QString text = QInputDialog::getText(this, tr("Changes after"), tr("Date (yyyy-mm-dd hh:nn:ss):"),
                                               QLineEdit::Normal, QString(), &ok);
    if (!ok) return;
    // The typed text must normalize to a date, otherwise nothing changes. Only the first 19
    // characters are passed on, the length of "yyyy-mm-dd hh:nn:ss".
    const auto date = NormalizeBackupDate(S(text));
    if (!date) {
      notifier_.ShowError("Please type a valid datetime value");
      return;
    }
    tab_->SetChangesAfter(date->substr(0, 19));
  });
  connect(bulkMenu->addAction(tr("Skip all")), &QAction::triggered, this,
          [apply] { apply([](TBackupDefinitions& d) { d.SetSkip(true); }); });
  connect(bulkMenu->addAction(tr("Skip none")), &QAction::triggered, this,
          [apply] { apply([](TBackupDefinitions& d) { d.SetSkip(false); }); });
  bulk->setMenu(bulkMenu);
  edits->addWidget(bulk);
  edits->addStretch();
  // The definitions read again from the state file (also after editing it by hand).
  initFromState_ = new QPushButton(tr("Init (from incremental)"));
  initFromState_->setObjectName(QStringLiteral("bInitFromIncremental"));
  generate_ = new QPushButton(tr("Generate Session Info (incremental + in-place)"));
  generate_->setObjectName(QStringLiteral("bGenerateSessionInfo"));
  // The session texts' buttons in a row of their own: one row would widen the window.
  auto* session = new QHBoxLayout;
  session->addWidget(generate_);
  session->addWidget(initFromState_);
  backupThis_ = new QPushButton(tr("Backup This"));
  backupThis_->setObjectName(QStringLiteral("bBackupThis"));
  session->addWidget(backupThis_);
  session->addStretch();
  // The state file is plain text: a user may correct it by hand, then "Init (from incremental)".
  locateState_ = new QLabel(QStringLiteral("<a href=\"locate\">%1</a>").arg(tr("manual edit / locate file")));
  locateState_->setObjectName(QStringLiteral("lblLocateStateFile"));
  locateState_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  connect(locateState_, &QLabel::linkActivated, this, [this] { LocateStateFile(); });
  session->addWidget(locateState_);
  session->addWidget(takeOver_);

  auto* texts = new QTabWidget;
  texts->setObjectName(QStringLiteral("pcBackupTexts"));
  currentText_ = new QPlainTextEdit;
  newText_ = new QPlainTextEdit;
  instantText_ = new QPlainTextEdit;
  for (QPlainTextEdit* t : {currentText_, newText_, instantText_}) {
    t->setReadOnly(true);
    t->setLineWrapMode(QPlainTextEdit::NoWrap);
  }
  texts->addTab(currentText_, tr("Current"));
  texts->addTab(newText_, tr("New (incremental)"));
  texts->addTab(instantText_, tr("In place (custom)"));

  auto* split = new QSplitter(Qt::Vertical);
  split->addWidget(tables_);
  split->addWidget(texts);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  v->addWidget(split);
  v->addLayout(edits);
  v->addLayout(session);

  connect(backupNow_, &QPushButton::clicked, this, &TBackupPanel::BackupNow);
  connect(checkLast_, &QPushButton::clicked, this, &TBackupPanel::CheckLastBackup);
  connect(scan_, &QPushButton::clicked, this, &TBackupPanel::ReadCurrentValues);
  connect(editFields_, &QPushButton::clicked, this, &TBackupPanel::EditFields);
  connect(editValues_, &QPushButton::clicked, this, &TBackupPanel::EditValues);
  connect(takeOver_, &QPushButton::clicked, this, &TBackupPanel::TakeOverDefinitions);
  connect(editStructure_, &QPushButton::clicked, this, [this] {
    const std::string table = SelectedTable();
    if (!table.empty() && openTableEditor_) openTableEditor_(table);
  });
  connect(initFromState_, &QPushButton::clicked, this, [this] { tab_->ReloadState(); });
  connect(backupThis_, &QPushButton::clicked, this, &TBackupPanel::BackupThis);
  connect(generate_, &QPushButton::clicked, this, [this] { tab_->GenerateSessionInfo(); });
  connect(downloadTable_, &QPushButton::clicked, this, &TBackupPanel::OpenTableBackup);
  // Only these buttons are disabled while a job runs; editFields_, editValues_, editStructure_,
  // downloadTable_ and the bulk menu are not, and the handlers here check Busy themselves where
  // needed.
  workButtons_ << backupNow_ << checkLast_ << scan_ << takeOver_ << initFromState_ << backupThis_ << generate_;
  return page;
}

// Builds the volume lists, the buttons that act on the selected volumes, the extract, export, DXT
// and single-table rows, and the examine memo.
QWidget* TBackupPanel::BuildFilesPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* lists = new QHBoxLayout;
  local_ = VolumeList(QStringLiteral("lvLocalVolumes"));
  remote_ = VolumeList(QStringLiteral("lvRemoteVolumes"));
  pending_ = VolumeList(QStringLiteral("lvPendingVolumes"));
  const std::pair<QString, QTreeWidget*> columns[] = {
      {tr("Local"), local_}, {tr("Server"), remote_}, {tr("Not downloaded"), pending_}};
  // Each list is wrapped in a titled group box, side by side in one row.
  for (const auto& [title, list] : columns) {
    auto* box = new QGroupBox(title);
    auto* l = new QVBoxLayout(box);
    l->addWidget(list);
    lists->addWidget(box);
  }
  v->addLayout(lists, 2);
  auto* bar = new QHBoxLayout;
  auto* refresh = new QPushButton(tr("Refresh"));
  auto* download = new QPushButton(tr("Download"));
  download->setObjectName(QStringLiteral("bDownload"));
  auto* examine = new QPushButton(tr("Examine"));
  auto* locate = new QPushButton(tr("Locate"));
  locate->setObjectName(QStringLiteral("bLocateVolume"));
  auto* edit = new QPushButton(tr("Open in editor"));
  edit->setObjectName(QStringLiteral("bEditVolume"));
  auto* takeOver = new QPushButton(tr("Take over"));
  split_ = new QPushButton(tr("Split Backup File"));
  split_->setObjectName(QStringLiteral("bSplitBackupFile"));
  // Split and Import act on exactly one local volume; their handlers refuse any other count.
  split_->setToolTip(tr("Each table of the selected volume into a tab-separated file beside it"));
  importSelected_ = new QPushButton(tr("Import Selected File"));
  importSelected_->setObjectName(QStringLiteral("bImportSelectedFile"));
  for (QPushButton* b : {refresh, download, examine, locate, edit, takeOver, split_, importSelected_})
    bar->addWidget(b);
  bar->addStretch();
  v->addLayout(bar);
  auto* extract = new QHBoxLayout;
  extractTables_ = new QLineEdit;
  extractTables_->setObjectName(QStringLiteral("edExtractTables"));
  extractTables_->setPlaceholderText(tr("tables (all when empty), separated by \",\""));
  extractInto_ = new QLineEdit;
  extractInto_->setObjectName(QStringLiteral("edExtractInto"));
  extractInto_->setPlaceholderText(tr("SQLite file"));
  auto* extractButton = new QPushButton(tr("Extract"));
  extractButton->setObjectName(QStringLiteral("bExtract"));
  extract->addWidget(new QLabel(tr("Extract the selected local volumes:")));
  extract->addWidget(extractTables_, 1);
  extract->addWidget(extractInto_, 1);
  extract->addWidget(extractButton);
  export_ = new QPushButton(tr("Export"));
  export_->setObjectName(QStringLiteral("bExportJobVolumes"));
  // One selected job volume exports it and every later one; the tab's VolumesToExport chooses
  // them.
  export_->setToolTip(tr("The selected job volumes (one selected: it and every later one) into exports/exports.db,"
                         " changed rows in tables of their own"));
  extract->addWidget(export_);
  v->addLayout(extract);
  auto* dxt = new QHBoxLayout;
  tableToRestore_ = new QLineEdit;
  tableToRestore_->setObjectName(QStringLiteral("edTableToRestore"));
  extractToDxt_ = new QPushButton(tr("Extract to single DXT file"));
  extractToDxt_->setObjectName(QStringLiteral("bExtractToFile"));
  dxt->addWidget(new QLabel(tr("Table to restore")));
  dxt->addWidget(tableToRestore_, 1);
  dxt->addWidget(extractToDxt_);
  v->addLayout(dxt);
  tableBackupPanel_ = new QGroupBox(tr("Download table"));
  tableBackupPanel_->setObjectName(QStringLiteral("panelDownloadTable"));
  auto* single = new QHBoxLayout(tableBackupPanel_);
  tableBackupTable_ = new QLineEdit;
  tableBackupTable_->setObjectName(QStringLiteral("edDownloadTable"));
  tableBackupTable_->setPlaceholderText(tr("table"));
  tableBackupCondition_ = new QLineEdit;
  tableBackupCondition_->setObjectName(QStringLiteral("edSqlCondition"));
  tableBackupCondition_->setPlaceholderText(tr("SQL condition e.g. id>1000"));
  tableBackupButton_ = new QPushButton(tr("Download"));
  tableBackupButton_->setObjectName(QStringLiteral("bDownloadTable"));
  single->addWidget(new QLabel(tr("Table:")));
  single->addWidget(tableBackupTable_, 1);
  single->addWidget(tableBackupCondition_, 2);
  single->addWidget(tableBackupButton_);
  v->addWidget(tableBackupPanel_);
  examine_ = new QPlainTextEdit;
  examine_->setObjectName(QStringLiteral("memoExamine"));
  examine_->setReadOnly(true);
  examine_->setLineWrapMode(QPlainTextEdit::NoWrap);
  v->addWidget(examine_, 1);
  connect(refresh, &QPushButton::clicked, this, &TBackupPanel::RefreshVolumes);
  connect(download, &QPushButton::clicked, this, &TBackupPanel::DownloadPending);
  connect(examine, &QPushButton::clicked, this, &TBackupPanel::ExamineSelected);
  connect(locate, &QPushButton::clicked, this, &TBackupPanel::LocateSelected);
  connect(edit, &QPushButton::clicked, this, &TBackupPanel::EditSelected);
  connect(takeOver, &QPushButton::clicked, this, &TBackupPanel::TakeOverSelected);
  connect(extractButton, &QPushButton::clicked, this, &TBackupPanel::ExtractSelected);
  connect(tableBackupButton_, &QPushButton::clicked, this, &TBackupPanel::BackupOneTable);
  connect(extractToDxt_, &QPushButton::clicked, this, &TBackupPanel::ExtractTableToDxtFiles);
  connect(split_, &QPushButton::clicked, this, &TBackupPanel::SplitSelected);
  connect(importSelected_, &QPushButton::clicked, this, &TBackupPanel::ImportSelected);
  connect(export_, &QPushButton::clicked, this, &TBackupPanel::ExportJobVolumes);
  // Pressing Enter in either single-table field starts the same action as the button. This is why
  // BackupOneTable checks busy itself: the fields stay enabled while the button is disabled.
  connect(tableBackupTable_, &QLineEdit::returnPressed, this, &TBackupPanel::BackupOneTable);
  connect(tableBackupCondition_, &QLineEdit::returnPressed, this, &TBackupPanel::BackupOneTable);
  // Examine, Locate, Open in editor and Import Selected are left out of the list, so they stay
  // usable while a job runs.
  workButtons_ << refresh << download << takeOver << extractButton << tableBackupButton_ << extractToDxt_ << split_
               << export_;
  return page;
}

// An empty function hides "Edit table structure", so the button shows only when something can open
// the editor.
void TBackupPanel::SetTableEditorHook(std::function<void(const std::string& table)> open) {
  openTableEditor_ = std::move(open);
  editStructure_->setVisible(static_cast<bool>(openTableEditor_));
}

void TBackupPanel::UpdateButtons() {
  // Job buttons need an open project and no running job; the two Cancel buttons are enabled only
  // while a job runs.
  const bool ready = tab_->IsOpen() && !tab_->Busy();
  for (QPushButton* b : workButtons_) b->setEnabled(ready);
  statusCancel_->setEnabled(tab_->Busy());
  dlCancel_->setEnabled(tab_->Busy());
}

// The grid's current row gives the table name, or "" when there is no current row or the row lies
// past the records.
std::string TBackupPanel::SelectedTable() const {
  const QModelIndex i = tables_->currentIndex();
  if (!i.isValid() || i.row() >= static_cast<int>(tab_->Definitions().Records.size())) return {};
  return tab_->Definitions().Records[static_cast<size_t>(i.row())].tableName;
}

// Full paths are made by joining the project's local folder with each selected name, in the order
// selectedItems returns. The list is empty when no project is open.
QStringList TBackupPanel::SelectedLocalVolumes() const {
  QStringList out;
  if (!tab_->IsOpen()) return out;
  for (QTreeWidgetItem* item : local_->selectedItems())
    out << Q((tab_->Context().LocalFolder / S(item->text(0))).string());
  return out;
}

// Each job starts with an empty list under its own title, so older lines do not mix with its
// lines.
void TBackupPanel::ShowStatusPanel(const QString& title) {
  statusPanel_->setTitle(title);
  statusList_->clear();
  statusPanel_->show();
}

// ---------------------------------------------------------------- actions

void TBackupPanel::ProjectOpened(const std::filesystem::path& settingsFolder, const std::string& projectName,
                                 const TGatewaySession& settingsFrom) {
  // A failed open is reported as a line in the status list rather than thrown on. Volumes and
  // buttons are refreshed either way, and the server list is fetched only when the open succeeded.
  try {
    tab_->Open(settingsFolder, projectName, settingsFrom);
  } catch (const std::exception& e) {
    StatusLine(e.what());
  }
  VolumesChanged();
  UpdateButtons();
  if (tab_->IsOpen()) RefreshVolumes();
}

void TBackupPanel::ProjectClosed() {
  // A new controller: the old one cancels and joins its work.
  tables_->setModel(nullptr);
  tab_.reset();
  tab_ = std::make_unique<TBackupTab>(ui_, *this);
  // The old model is built over the old tab's definitions, so a new one is made over the new
  // tab's. It is deleted later rather than at once, to let pending view events finish.
  model_->deleteLater();
  model_ = new TBackupDefinitionsModel(tab_->Definitions(), this);
  tables_->setModel(model_);
  // The grid, texts and volume lists are redrawn from the new tab, and the job panels are hidden.
  DefinitionsChanged();
  VolumesChanged();
  downloadPanel_->hide();
  statusPanel_->hide();
  UpdateButtons();
}

void TBackupPanel::ReadCurrentValues() {
  // endedWork_ is set before starting so that WorkEnded, which may come from any job, knows which
  // kind ended.
  endedWork_ = TBackupWork::Scan;
  ShowStatusPanel(tr("Database Backup Status"));
  // The status panel is shown even if the scan does not start; buttons are updated only when it
  // did.
  if (tab_->StartScan()) UpdateButtons();
}

void TBackupPanel::BackupNow() {
  endedWork_ = TBackupWork::Backup;
  // Index 1 of the type box is the custom backup, index 0 the incremental.
  const bool custom = backupType_->currentIndex() == 1;
  // Asked first; a no starts nothing and leaves the panels as they were.
  if (!tab_->BackupNow(custom ? TBackupRunKind::Custom : TBackupRunKind::Incremental, downloadAfter_->isChecked())) {
    UpdateButtons();
    return;
  }
  ShowStatusPanel(tr("Database Backup Status"));
  // The download panel appears only when the backup will download after it.
  if (downloadAfter_->isChecked()) downloadPanel_->show();
  UpdateButtons();
}

// Starts a custom run at once, with the same panel handling as BackupNow.
void TBackupPanel::BackupThis() {
  endedWork_ = TBackupWork::Backup;
  if (!tab_->StartBackup(TBackupRunKind::Custom, downloadAfter_->isChecked())) {
    UpdateButtons();
    return;
  }
  ShowStatusPanel(tr("Database Backup Status"));
  if (downloadAfter_->isChecked()) downloadPanel_->show();
  UpdateButtons();
}

void TBackupPanel::CheckLastBackup() {
  // Marked as a backup, so WorkEnded shows the job's result in the notification panel and
  // refreshes the volume lists.
  endedWork_ = TBackupWork::Backup;
  ShowStatusPanel(tr("Database Backup Status"));
  // The attached run downloads nothing; the setting stays as it is.
  tab_->StartBackup(TBackupRunKind::Attach, false);
  UpdateButtons();
}

void TBackupPanel::DownloadPending() {
  endedWork_ = TBackupWork::Download;
  downloadPanel_->show();
  // The bars are emptied first, so a new download does not start from the last one's numbers.
  for (QProgressBar* bar : {chunkBar_, fileBar_, allBar_}) bar->setValue(0);
  tab_->StartDownload();
  UpdateButtons();
}

void TBackupPanel::RefreshVolumes() {
  // Marked Volumes, so WorkEnded adds no status lines and only updates the buttons. WorkEnded
  // itself calls this after backups and downloads.
  endedWork_ = TBackupWork::Volumes;
  tab_->StartRefreshVolumes();
  UpdateButtons();
}

void TBackupPanel::ExamineSelected() {
  const QStringList volumes = SelectedLocalVolumes();
  if (volumes.isEmpty()) return;
  try {
    // Only the first selected volume is examined. The memo shows its head lines, whether it is
    // complete (or why not), then its next-session text under a [next_session_info] heading. A
    // failure shows its message instead.
    const TVolumeExamination e = ExamineVolume(S(volumes.first()));
    QString text = Q(Join(e.HeadLines, "\n"));
    text += "\n\n" + (e.Complete ? tr("complete") : tr("not complete: ") + Q(e.Problem));
    text += "\n\n[next_session_info]\n" + Q(e.NextSessionText);
    examine_->setPlainText(text);
  } catch (const std::exception& ex) {
    examine_->setPlainText(Q(ex.what()));
  }
}

void TBackupPanel::TakeOverSelected() {
  const QStringList volumes = SelectedLocalVolumes();
  // Taking over needs exactly one volume. The tab's answer is a refusal text, or "" on success.
  if (volumes.size() != 1) {
    notifier_.ShowInformation("Select one volume");
    return;
  }
  const std::string refusal = tab_->TakeOverVolume(S(volumes.first()));
  if (refusal.empty()) notifier_.ShowInformation("Next \"incremental backup\" will resume from this volume");
  else notifier_.ShowError(refusal);
}

void TBackupPanel::ExtractSelected() {
  endedWork_ = TBackupWork::Extract;
  // Cleared so that WorkEnded does not open the file manager after a plain extraction; only
  // ExportJobVolumes sets it.
  exportedFile_.clear();
  const QStringList volumes = SelectedLocalVolumes();
  const std::string into = Trim(S(extractInto_->text()));
  if (volumes.isEmpty() || into.empty()) {
    notifier_.ShowInformation("Select local volumes and name the SQLite file to extract into");
    return;
  }
  std::vector<std::string> files, tables;
  for (const QString& v : volumes) files.push_back(S(v));
  // The table list is split at commas, trimmed, and empty parts are dropped; for example "a, b,,c"
  // gives a, b and c. An empty list means all tables.
  for (const auto& t : Split(S(extractTables_->text()), ","))
    if (!Trim(t).empty()) tables.push_back(Trim(t));
  ShowStatusPanel(tr("Extraction"));
  tab_->StartExtract(files, into, tables);
  UpdateButtons();
}

void TBackupPanel::BackupOneTable() {
  // Checked here too, because Enter in the text fields reaches this handler even while its button
  // is disabled.
  if (!tab_->IsOpen() || tab_->Busy()) return;
  const std::string table = Trim(S(tableBackupTable_->text()));
  if (table.empty()) {
    notifier_.ShowInformation("Name the table to back up");
    return;
  }
  endedWork_ = TBackupWork::TableBackup;
  ShowStatusPanel(tr("Table Backup"));
  const bool download = downloadAfter_->isChecked();
  // The bars are reset and shown only when the job started and will download.
  if (tab_->StartTableBackup(table, S(tableBackupCondition_->text()), download) && download) {
    for (QProgressBar* bar : {chunkBar_, fileBar_, allBar_}) bar->setValue(0);
    downloadPanel_->show();
  }
  UpdateButtons();
}

void TBackupPanel::ExtractTableToDxtFiles() {
  if (!tab_->IsOpen() || tab_->Busy()) return;
  const QList<QTreeWidgetItem*> selected = local_->selectedItems();
  const std::string table = Trim(S(tableToRestore_->text()));
  if (selected.isEmpty() || table.empty()) {
    notifier_.ShowInformation("Select a local volume and name the table to restore");
    return;
  }
  // The first selected in the list's order: the run starts there.
  int from = local_->topLevelItemCount();
  for (QTreeWidgetItem* item : selected) from = std::min(from, local_->indexOfTopLevelItem(item));
  endedWork_ = TBackupWork::ExtractDxt;
  ShowStatusPanel(tr("Extract to single DXT file"));
  tab_->StartExtractToDxt(S(local_->topLevelItem(from)->text(0)), table);
  UpdateButtons();
}

void TBackupPanel::SplitSelected() {
  if (!tab_->IsOpen() || tab_->Busy()) return;
  const QList<QTreeWidgetItem*> selected = local_->selectedItems();
  if (selected.size() != 1) {
    notifier_.ShowInformation("Select one local volume");
    return;
  }
  endedWork_ = TBackupWork::Split;
  ShowStatusPanel(tr("Split Backup File"));
  // The volume's name is passed as it stands in the list, not the full path SelectedLocalVolumes
  // builds.
  tab_->StartSplitVolume(S(selected.first()->text(0)));
  UpdateButtons();
}

void TBackupPanel::ImportSelected() {
  const QStringList volumes = SelectedLocalVolumes();
  if (volumes.size() != 1) {
    notifier_.ShowInformation("Select one local volume");
    return;
  }
  // The import is left to whoever listens to the signal, with the volume's full path.
  emit ImportVolumeRequested(volumes.first());
}

void TBackupPanel::ExportJobVolumes() {
  if (!tab_->IsOpen() || tab_->Busy()) return;
  std::vector<std::string> names;
  for (QTreeWidgetItem* item : local_->selectedItems()) names.push_back(S(item->text(0)));
  // The tab picks the job volumes to export from the selected names. An empty answer gets a
  // message that says whether nothing was selected or no job volume was among the selection.
  const std::vector<std::string> volumes = tab_->VolumesToExport(names, true);
  if (volumes.empty()) {
    notifier_.ShowInformation(names.empty() ? "Select local volumes" : "No job volume (\"JOB=\" in its name) selected");
    return;
  }
  endedWork_ = TBackupWork::Extract;
  // Remembered so that WorkEnded can show the export file in the file manager when the export
  // succeeds.
  exportedFile_ = Q(tab_->JobExportFile().string());
  ShowStatusPanel(tr("Export"));
  tab_->StartExtract(volumes, S(exportedFile_), {}, false);
  UpdateButtons();
}

void TBackupPanel::OpenTableBackup() {
  // Switches to the Files page and fills in the grid's current table, leaving the focus on the
  // condition field.
  pages_->setCurrentIndex(1);
  const std::string table = SelectedTable();
  if (!table.empty()) tableBackupTable_->setText(Q(table));
  tableBackupCondition_->setFocus();
}

void TBackupPanel::StartForFile(
    const std::filesystem::path& file,
    const std::function<std::vector<std::string>(const std::filesystem::path&)>& command) {
  // A missing file is reported by its path. Without a program starter nothing happens, and a
  // starter's problem text goes to ShowError.
  if (!std::filesystem::exists(file)) {
    notifier_.ShowError("File does not exist: " + file.string());
    return;
  }
  if (!starter_) return;
  const std::string problem = starter_->Start(command(file));
  if (!problem.empty()) notifier_.ShowError(problem);
}

void TBackupPanel::LocateStateFile() {
  if (!tab_->IsOpen()) return;
  // Shows the project's backup state file in the file manager, so it can be corrected by hand
  // before "Init (from incremental)".
  StartForFile(tab_->Context().State->File(),
               [this](const std::filesystem::path& f) { return LocateCommand(f, starter_->FileManager()); });
}

void TBackupPanel::LocateSelected() {
  const QStringList volumes = SelectedLocalVolumes();
  if (volumes.isEmpty()) return;
  StartForFile(S(volumes.first()),
               [this](const std::filesystem::path& f) { return LocateCommand(f, starter_->FileManager()); });
}

void TBackupPanel::EditSelected() {
  const QStringList volumes = SelectedLocalVolumes();
  if (volumes.isEmpty()) return;
  StartForFile(S(volumes.first()),
               [this](const std::filesystem::path& f) { return EditorCommand(f, starter_->TextEditor()); });
}

// Answers false only when no project is open. Otherwise it answers true, and the notice shows only
// when the tab reports that a reference changed.
bool TBackupPanel::TableRenamed(const std::string& oldName, const std::string& newName) {
  if (!tab_->IsOpen()) return false;
  if (tab_->RenameTable(oldName, newName)) notifier_.ShowInformation("Updating reference in incremental backup state");
  return true;
}

// Same rule as TableRenamed, for a field of the named table.
bool TBackupPanel::FieldRenamed(const std::string& table, const std::string& oldName, const std::string& newName) {
  if (!tab_->IsOpen()) return false;
  if (tab_->RenameField(table, oldName, newName))
    notifier_.ShowInformation("Updating reference in incremental backup state");
  return true;
}

void TBackupPanel::EditFields() {
  const std::string table = SelectedTable();
  // Needs a selected table, no running job and a connection, because the accepted check may ask
  // the gateway for the table's columns.
  if (table.empty() || tab_->Busy() || !tab_->Connection()) return;
  // A copy of the record, used only to fill the fields' starting values.
  const TBackupRecord record = *tab_->Definitions().Find(table);
  QDialog dialog(this);
  dialog.setObjectName(QStringLiteral("formEditBackupFields"));
  dialog.setWindowTitle(tr("Edit backup fields: %1").arg(Q(table)));
  auto* form = new QFormLayout(&dialog);
  auto* key = new QLineEdit(Q(record.idField));
  key->setObjectName(QStringLiteral("edBackupId"));
  auto* date1 = new QLineEdit(Q(record.dateField1));
  date1->setObjectName(QStringLiteral("edBackupDate1"));
  auto* date2 = new QLineEdit(Q(record.dateField2));
  date2->setObjectName(QStringLiteral("edBackupDate2"));
  auto* skip = new QCheckBox(tr("Skip this table"));
  skip->setObjectName(QStringLiteral("cbSkip"));
  skip->setChecked(record.skip);
  form->addRow(tr("Backup ID (integer field):"), key);
  form->addRow(tr("Date field 1:"), date1);
  form->addRow(tr("Date field 2:"), date2);
  form->addRow(QString(), skip);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    // Columns come from the TableColumns hook when it exists and knows the table, otherwise from
    // the gateway over the tab's connection.
    TFallbackColumns columns(TableColumns ? TableColumns() : nullptr, *tab_->Connection());
    std::string refusal;
    try {
      // The definitions validate and apply the edit and may ask questions through the notifier. A
      // refusal text or an exception keeps the dialog open; only a clean answer closes it.
      refusal = tab_->Definitions().EditFields(table, S(key->text()), S(date1->text()), S(date2->text()),
                                               skip->isChecked(), columns,
                                               [this](const std::string& q) { return notifier_.AskQuestion(q); });
    } catch (const std::exception& e) {
      refusal = e.what();
    }
    if (!refusal.empty()) {
      notifier_.ShowError(refusal);  // the dialog stays open for a correction
      return;
    }
    dialog.accept();
  });
  // The grid and texts are redrawn only after a successful edit; Cancel changes nothing.
  if (dialog.exec() == QDialog::Accepted) DefinitionsChanged();
}

void TBackupPanel::EditValues() {
  const std::string table = SelectedTable();
  if (table.empty() || tab_->Busy()) return;
  const TBackupRecord record = *tab_->Definitions().Find(table);
  QDialog dialog(this);
  dialog.setObjectName(QStringLiteral("formEditBackupValues"));
  dialog.setWindowTitle(tr("Edit table values: %1").arg(Q(table)));
  auto* form = new QFormLayout(&dialog);
  auto* key = new QLineEdit(Q(record.lastBackupId));
  auto* date1 = new QLineEdit(Q(record.lastBackupDate1));
  auto* date2 = new QLineEdit(Q(record.lastBackupDate2));
  // Each label names the record's field, or a generic name when that field is not set.
  form->addRow(tr("Last %1:").arg(Q(record.idField.empty() ? "Backup ID" : record.idField)), key);
  form->addRow(tr("Last %1:").arg(Q(record.dateField1.empty() ? "date 1" : record.dateField1)), date1);
  form->addRow(tr("Last %1:").arg(Q(record.dateField2.empty() ? "date 2" : record.dateField2)), date2);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    // An empty refusal means the values were accepted; otherwise the dialog stays open for a
    // correction.
    const std::string refusal = tab_->Definitions().EditValues(table, S(key->text()), S(date1->text()), S(date2->text()));
    if (!refusal.empty()) {
      notifier_.ShowError(refusal);
      return;
    }
    dialog.accept();
  });
  if (dialog.exec() == QDialog::Accepted) DefinitionsChanged();
}

void TBackupPanel::TakeOverDefinitions() {
  // Only the changed-file outcome needs a message here; the other outcomes show nothing from this
  // panel.
  if (tab_->TakeOverDefinitions() == TBackupTab::TTakeOverResult::FileChanged)
    notifier_.ShowError("The backup state file changed since it was loaded; it was read again and nothing was changed");
}

// ---------------------------------------------------------------- IBackupTabView

void TBackupPanel::DefinitionsChanged() {
  // After the reset the resize modes are set again, so the columns fit the new values and the
  // table name column takes the rest.
  model_->Reset();
  // The table names take the room the values leave.
  tables_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tables_->horizontalHeader()->setSectionResizeMode(TBackupDefinitionsModel::Table, QHeaderView::Stretch);
  const TBackupDefinitions& d = tab_->Definitions();
  currentText_->setPlainText(Q(d.CurrentText));
  newText_->setPlainText(Q(d.NewText));
  instantText_->setPlainText(Q(d.InstantText));
}

void TBackupPanel::StatusLine(const std::string& line) {
  // Newest first.
  statusList_->insertItem(0, Q(line));
}

// Each report shows the panel, so a download started by a backup becomes visible without a click.
// The bars are set through SetBar, which also handles unknown totals.
void TBackupPanel::DownloadProgress(const TDownloadProgress& p) {
  downloadPanel_->show();
  downloadFile_->setText(Q(p.File));
  SetBar(chunkBar_, p.ChunkDone, p.ChunkTotal);
  SetBar(fileBar_, p.FileDone, p.FileTotal);
  SetBar(allBar_, p.AllDone, p.AllTotal);
}

// All three lists are rebuilt from the tab, and their selections are lost.
void TBackupPanel::VolumesChanged() {
  FillVolumes(local_, tab_->LocalVolumes());
  FillVolumes(remote_, tab_->RemoteVolumes());
  FillVolumes(pending_, tab_->PendingVolumes());
}

bool TBackupPanel::StatesDiffer(const std::string& client, const std::string& server) {
  // Returns the user's answer: yes goes on with the client's state.
  return notifier_.AskQuestion("State of last incremental backup is different between server/client\r\n\r\nClient:\r\n" +
                               client + "\r\n\r\nServer:\r\n" + server + "\r\n\r\nGo on with the client's state?");
}

void TBackupPanel::WorkEnded(bool ok, const std::string& message) {
  // The ended kind is copied first, because RefreshVolumes at the end sets endedWork_ to Volumes.
  const TBackupWork ended = endedWork_;
  // A volume-list refresh ends quietly. Every other job records its result and adds its message
  // and a done or failed line to the status list.
  if (ended != TBackupWork::Volumes) {
    lastOk_ = ok;
    lastMessage_ = Q(message);
    if (!message.empty()) StatusLine(message);
    StatusLine(ok ? "done" : "ended without success");
    // A failed DXT extraction or split also shows its message in an error box, in addition to the
    // status line.
    if ((ended == TBackupWork::ExtractDxt || ended == TBackupWork::Split) && !ok) notifier_.ShowError(message);
    // After a backup run, the job's result (the next incremental's starting state or a custom
    // job's summary) is shown in the notification panel.
    if (ended == TBackupWork::Backup && !tab_->LastJobResult().empty()) {
      notificationText_->setPlainText(Q(tab_->LastJobResult()));
      notification_->show();
    }
    // The export's file in the file manager.
    if (ended == TBackupWork::Extract && ok && !exportedFile_.isEmpty() && starter_) {
      const std::string problem = starter_->Start(LocateCommand(S(exportedFile_), starter_->FileManager()));
      if (!problem.empty()) notifier_.ShowError(problem);
    }
  }
  UpdateButtons();
  // What a run or download moved shows in the server's list too.
  if (ended == TBackupWork::Backup || ended == TBackupWork::Download || ended == TBackupWork::TableBackup)
    RefreshVolumes();
}

}  // namespace dorvan::ui
