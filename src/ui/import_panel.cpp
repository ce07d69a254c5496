/*
 * Builds and drives the import page. Sources (TSV, XML, Access, Volume) load into a preview grid,
 * column mappings link source columns to destination columns, and buttons check, generate, send,
 * save or batch-run statements. The widgets only collect options and show results: TImportTab owns
 * the work, runs the long jobs its Start... calls begin, and reports back through SourceLoaded,
 * DestinationLoaded, Progress and WorkEnded. Each start is followed by UpdateButtons, which
 * disables workButtons_ while the tab is busy. After an import or a table command, the destination
 * is reread through a queued GetDestinationSchema, and rereadAfterImport_ with importMessage_
 * keeps the import's message through that reread.
 */
#include "ui/import_panel.h"

#include <algorithm>
#include <utility>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "chunked_apply/chunked_execution.h"
#include "gateway_client/gateway_session.h"
#include "import/import_names.h"
#include "import_run/import_tasks.h"
#include "projects/project_ui.h"
#include "projects/command_line.h"
#include "projects/project_ui.h"
#include "ui/dialogs/apply_updates_dialog.h"
#include "ui/program_starter.h"
#include "ui/qt_text.h"
#include "ui/result_model.h"
#include "workspace/session_chunk_sender.h"
#include "util/notifier.h"
#include "util/text.h"

namespace dorvan::ui {

namespace {

// Returns a button with no parent. Every caller here adds it to a layout of a widget, which gives
// it one. The name is taken as Latin-1.
QPushButton* Button(const QString& caption, const char* name) {
  auto* b = new QPushButton(caption);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

// Same as Button for a line edit: it has no parent until it is placed in a layout.
QLineEdit* Edit(const char* name) {
  auto* e = new QLineEdit;
  e->setObjectName(QString::fromLatin1(name));
  return e;
}

}  // namespace

// ---------------------------------------------------------------- the model

void TSourcePreviewModel::SetPreview(const TSourcePreview* preview) {
  // The reset brackets the pointer change, so attached views drop all rows and columns of the old
  // preview before it may be gone.
  beginResetModel();
  preview_ = preview;
  endResetModel();
}

int TSourcePreviewModel::rowCount(const QModelIndex& parent) const {
  // The model is a flat table. A valid parent has no children, and with no preview there are zero
  // rows and zero columns.
  return parent.isValid() || !preview_ ? 0 : static_cast<int>(preview_->Rows.size());
}

int TSourcePreviewModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !preview_ ? 0 : static_cast<int>(preview_->Fields.size());
}

QVariant TSourcePreviewModel::data(const QModelIndex& index, int role) const {
  if (!preview_ || !index.isValid() || role != Qt::DisplayRole) return {};
  // index.row() stays below Rows.size(), because rowCount reports exactly that many rows.
  const auto& row = preview_->Rows[static_cast<size_t>(index.row())];
  // A row may hold fewer cells than there are Fields; a column past the row's end shows empty
  // rather than reading out of range. An empty optional cell also shows nothing.
  if (static_cast<size_t>(index.column()) >= row.size()) return {};
  const auto& cell = row[static_cast<size_t>(index.column())];
  return cell ? QVariant(Q(*cell)) : QVariant();
}

QVariant TSourcePreviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || !preview_) return {};
  // Row headers count from 1: section 0 shows 1.
  if (orientation == Qt::Vertical) return section + 1;
  if (section < 0 || static_cast<size_t>(section) >= preview_->Fields.size()) return {};
  const TFieldDef& f = preview_->Fields[static_cast<size_t>(section)];
  // Column headers read name:type. For example, a field named price shows "price:" followed by
  // what FieldTypeName gives for its type.
  return Q(f.name) + ":" + Q(FieldTypeName(f.type));
}

// ---------------------------------------------------------------- the panel

TImportPanel::TImportPanel(IUiDispatcher& ui, INotifier& notifier, IProgramStarter& starter, QWidget* parent)
    : QWidget(parent), ui_(ui), notifier_(notifier), starter_(starter),
      tab_(std::make_unique<TImportTab>(ui, *this)) {
  setObjectName(QStringLiteral("panelImport"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);

  auto* taskRow = new QHBoxLayout;
  tasks_ = new QComboBox;
  tasks_->setObjectName(QStringLiteral("cbImportProjects"));
  // The combo is editable because the typed text is the name Save, Open and Delete use; the list
  // only offers the saved names.
  tasks_->setEditable(true);
  tasks_->setMinimumWidth(260);
  tasks_->lineEdit()->setPlaceholderText(tr("task name"));
  auto* openTask = Button(tr("Open task"), "bOpenProject");
  auto* saveTask = Button(tr("Save task"), "bSaveProject");
  auto* deleteTask = Button(tr("Delete task"), "bDeleteTask");
  auto* closeTask = Button(tr("Close task"), "bCloseProject");
  taskRow->addWidget(new QLabel(tr("Import task:")));
  taskRow->addWidget(tasks_);
  taskRow->addWidget(openTask);
  taskRow->addWidget(saveTask);
  taskRow->addWidget(closeTask);
  taskRow->addWidget(deleteTask);
  taskRow->addStretch();
  layout->addLayout(taskRow);
  connect(openTask, &QPushButton::clicked, this, &TImportPanel::OpenTask);
  connect(saveTask, &QPushButton::clicked, this, &TImportPanel::SaveTask);
  connect(deleteTask, &QPushButton::clicked, this, &TImportPanel::DeleteTask);
  connect(closeTask, &QPushButton::clicked, this, &TImportPanel::CloseTask);

  sources_ = new QTabWidget;
  sources_->setObjectName(QStringLiteral("pcSource"));
  // The tab order is relied on: ProjectOpened's sample import selects index 0 as TSV, and
  // OpenVolumeFile selects the last tab as Volume.
  sources_->addTab(BuildTsvPage(), tr("TSV"));
  sources_->addTab(BuildXmlPage(), tr("XML"));
  sources_->addTab(BuildTablesPage(TImportSourceKind::Access), tr("Access"));
  sources_->addTab(BuildTablesPage(TImportSourceKind::Volume), tr("Volume"));
  // The Maximum vertical policy keeps the source tabs at their size hint, so the preview grid
  // below gets the spare height.
  sources_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

  sourceModel_ = new TSourcePreviewModel(this);
  sourceGrid_ = new QTableView;
  sourceGrid_->setObjectName(QStringLiteral("gridSource"));
  sourceGrid_->setModel(sourceModel_);
  sourceGrid_->verticalHeader()->setDefaultSectionSize(sourceGrid_->fontMetrics().height() + 6);
  sourceGrid_->horizontalHeader()->setDefaultSectionSize(120);
  // Columns default to 120 pixels and are capped at 300, so the resizeColumnsToContents in
  // SourceLoaded cannot stretch one long text column past that.
  sourceGrid_->horizontalHeader()->setMaximumSectionSize(300);

  auto* roads = new QHBoxLayout;
  auto* copy = Button(tr("Copy to destination"), "bCopyToCDSBuffer");
  auto* insert = Button(tr("Generate \"insert sql\" >>"), "bGenerateInsertSql");
  auto* update = Button(tr("Generate \"update sql\" >>"), "bGenerateUpdateSql");
  auto* clear = Button(tr("Clear destination"), "bClearCDSBuffer");
  execute_ = Button(tr("Execute"), "bExecuteImport");
  roads->addWidget(clear);
  roads->addWidget(copy);
  roads->addWidget(insert);
  roads->addWidget(update);
  roads->addWidget(execute_);
  roads->addStretch();
  auto* batch = new QHBoxLayout;
  batchFile_ = Edit("QuilbyFilenameEdit1");
  batchFile_->setPlaceholderText(tr("statements file (.sql)"));
  auto* save = Button(tr("Save statements"), "bSaveStatements");
  auto* batchRun = Button(tr("Batch Process .sql file"), "bBatchProcess");
  batch->addWidget(save);
  batch->addWidget(batchFile_, 1);
  batch->addWidget(batchRun);
  auto* openInEditor = Button(tr("Open in editor"), "bOpenBatchFile");
  auto* locate = Button(tr("Locate"), "bLocateBatchFile");
  batch->addWidget(openInEditor);
  batch->addWidget(locate);
  // Runs a command line through the program starter. A non-empty result is a problem text, shown
  // as an error.
  auto start = [this](std::vector<std::string> argv) {
    const std::string problem = starter_.Start(argv);
    if (!problem.empty()) notifier_.ShowError(problem);
  };
  // The batch file name is trimmed but not expanded before it goes to the editor or file manager
  // command.
  connect(openInEditor, &QPushButton::clicked, this,
          [this, start] { start(EditorCommand(Trim(S(batchFile_->text())), starter_.TextEditor())); });
  connect(locate, &QPushButton::clicked, this, [this, start] {
    start(LocateCommand(Trim(S(batchFile_->text())), starter_.FileManager()));
  });
  connect(save, &QPushButton::clicked, this, &TImportPanel::SaveStatements);
  connect(batchRun, &QPushButton::clicked, this, &TImportPanel::BatchProcess);
  // workButtons_ collects every button that starts work, so UpdateButtons can disable them
  // together while the tab is busy. A work button left out of it stays clickable during a run.
  workButtons_ << batchRun;
  connect(copy, &QPushButton::clicked, this, &TImportPanel::CopyToDestination);
  connect(insert, &QPushButton::clicked, this, &TImportPanel::GenerateInsertSql);
  connect(update, &QPushButton::clicked, this, &TImportPanel::GenerateUpdateSql);
  connect(clear, &QPushButton::clicked, this, &TImportPanel::ClearDestination);
  connect(execute_, &QPushButton::clicked, this, &TImportPanel::Execute);
  workButtons_ << clear << copy << insert << update << execute_;

  auto* strip = new QHBoxLayout;
  progressText_ = new QLabel;
  progressText_->setObjectName(QStringLiteral("lProgress"));
  progressBar_ = new QProgressBar;
  // The range 0..1000 gives tenths of a percent. Progress scales Sent/ToSend into it, and a
  // finished check sets it to 1000.
  progressBar_->setRange(0, 1000);
  progressBar_->setValue(0);
  progressBar_->setMaximumWidth(240);
  cancel_ = Button(tr("Cancel"), "bCancelImport");
  cancel_->setEnabled(false);
  // Cancel only asks the tab to stop. UpdateButtons enables the button only while the tab is busy.
  connect(cancel_, &QPushButton::clicked, this, [this] { tab_->Cancel(); });
  strip->addWidget(progressText_, 1);
  strip->addWidget(progressBar_);
  strip->addWidget(cancel_);

  results_ = new QTextBrowser;
  results_->setObjectName(QStringLiteral("memoResults"));
  // Links in the result HTML do not navigate the browser away from the shown results.
  results_->setOpenLinks(false);

  auto* left = new QWidget;
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->addWidget(sources_);
  auto* arrangeRow = new QHBoxLayout;
  auto* arrange = Button(tr("Arrange columns"), "bArrangeInputColumns");
  autoArrange_ = new QCheckBox(tr("Auto arrange"));
  autoArrange_->setObjectName(QStringLiteral("cbAutoArrangeColumns"));
  arrangeRow->addStretch();
  arrangeRow->addWidget(arrange);
  arrangeRow->addWidget(autoArrange_);
  leftLayout->addLayout(arrangeRow);
  leftLayout->addWidget(sourceGrid_, 1);
  connect(arrange, &QPushButton::clicked, this, &TImportPanel::ArrangeColumns);

  auto* right = new QWidget;
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->addWidget(BuildDestination());
  destinationPages_ = new QTabWidget;
  destinationPages_->setObjectName(QStringLiteral("pcDestination"));
  destinationPages_->addTab(BuildAssociations(), tr("Column Mappings"));
  destinationPages_->addTab(BuildDestinationRows(), tr("Destination rows"));
  rightLayout->addWidget(destinationPages_, 1);
  rightLayout->addLayout(roads);

  auto* top = new QSplitter(Qt::Horizontal);
  top->addWidget(left);
  top->addWidget(right);
  // The source side gets three parts of the width and the destination side two; below, the results
  // log gets one part of the height to the top's four.
  top->setStretchFactor(0, 3);
  top->setStretchFactor(1, 2);
  auto* main = new QSplitter(Qt::Vertical);
  main->addWidget(top);
  main->addWidget(results_);
  main->setStretchFactor(0, 4);
  main->setStretchFactor(1, 1);
  layout->addWidget(main, 1);
  layout->addLayout(batch);
  layout->addLayout(strip);
  // A scheduled import names its file and date on the program's command line.
  const QStringList arguments = QCoreApplication::arguments();
  // Argument 0 is the program itself, so only the arguments after it are kept. The tab,
  // ProjectOpened and OpenTask read switches and an import file from this list.
  for (qsizetype i = 1; i < arguments.size(); ++i) commandLine_.push_back(S(arguments[i]));
  tab_->CommandLine = commandLine_;
  // Sets the starting state: nothing is busy and nothing is checked, so Execute and Cancel start
  // disabled.
  UpdateButtons();
}

TImportPanel::~TImportPanel() {
  // The grid lets go of the rows first: hiding the widgets below still asks it.
  sourceModel_->SetPreview(nullptr);
  // The worker ends (cancelled, joined) before the widgets it reports to.
  tab_.reset();
}

QWidget* TImportPanel::BuildTsvPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  tsvFile_ = Edit("edTsvFile");
  auto* load = Button(tr("Load File"), "bOpenTSV");
  auto* schemaOnly = Button(tr("get schema"), "bOpenTSV_SchemaOnly");
  auto* create = Button(tr("Create file"), "bCreateEmptyImportFile");
  auto* edit = Button(tr("Edit File"), "bEditInputFile");
  ignoreFirstLine_ = new QCheckBox(tr("Ignore first line"));
  ignoreFirstLine_->setObjectName(QStringLiteral("cbIgnoreFirstLine"));
  fixedWidth_ = new QCheckBox(tr("Fixed width to TSV"));
  fixedWidth_->setObjectName(QStringLiteral("cbConvertFixedToCSV"));
  emptyCellsAsEmptyText_ = new QCheckBox(tr("Empty cells as ''"));
  emptyCellsAsEmptyText_->setObjectName(QStringLiteral("cbEmptyCellsAsEmptyText"));
  emptyCellsAsEmptyText_->setToolTip(
      tr("Off: an empty cell is NULL (files the workbench writes mark the empty text as <dorvan:empty>).\n"
         "On: an empty cell of a text column is the empty text ''; other columns still take NULL.\n"
         "For tab-separated files and backup volumes."));
  loadEntireFile_ = new QCheckBox(tr("Load entire file"));
  loadEntireFile_->setObjectName(QStringLiteral("cbLoadEntireFile"));
  // Checked by default. LoadTsv copies the state into the tab before each load.
  loadEntireFile_->setChecked(true);
  fileFromCommandLine_ = new QLabel(QStringLiteral("!"));
  fileFromCommandLine_->setObjectName(QStringLiteral("lFileFromCommandLine"));
  fileFromCommandLine_->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
  fileFromCommandLine_->setToolTip(tr("Filename retrieved from command line"));
  // Hidden until OpenTask puts a file from the command line into the file box. CloseTask, a new
  // OpenTask, or typing a name hides it again.
  fileFromCommandLine_->hide();
  auto* destToSource = Button(tr("dest->source"), "bCreateSchemaFromDestination");
  header_ = new QButtonGroup(page);
  auto* fromFile = new QRadioButton(tr("Header from file"));
  fromFile->setObjectName(QStringLiteral("cbSchema_FromFile"));
  fromFile->setChecked(true);
  auto* custom = new QRadioButton(tr("Custom"));
  custom->setObjectName(QStringLiteral("cbSchema_Custom"));
  auto* automatic = new QRadioButton(tr("Automatic fields"));
  automatic->setObjectName(QStringLiteral("cbSchema_Auto"));
  // Button ids are the enum values, so TsvOptions and CurrentTask cast checkedId() straight back
  // to THeaderMode. One button checked from the start means checkedId is never -1 in use.
  header_->addButton(fromFile, static_cast<int>(THeaderMode::FromFile));
  header_->addButton(custom, static_cast<int>(THeaderMode::Custom));
  header_->addButton(automatic, static_cast<int>(THeaderMode::Automatic));
  schemaSource_ = Edit("edSchemaSource");
  schemaSource_->setPlaceholderText(tr("name:Type,name:Type,..."));
  dates_ = new QButtonGroup(page);
  auto* ymd = new QRadioButton(QStringLiteral("yyyy-mm-dd"));
  ymd->setObjectName(QStringLiteral("date_yyyymmdd"));
  ymd->setChecked(true);
  auto* mdy = new QRadioButton(QStringLiteral("mm/dd/yy"));
  mdy->setObjectName(QStringLiteral("date_mmddyy"));
  auto* dmy = new QRadioButton(QStringLiteral("dd/mm/yy"));
  dmy->setObjectName(QStringLiteral("date_ddmmyy"));
  // Same scheme for TDateMode: each id is the enum value, and yyyy-mm-dd is checked from the
  // start.
  dates_->addButton(ymd, static_cast<int>(TDateMode::Ymd));
  dates_->addButton(mdy, static_cast<int>(TDateMode::Mdy));
  dates_->addButton(dmy, static_cast<int>(TDateMode::Dmy));

  grid->addWidget(new QLabel(tr("File:")), 0, 0);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(tsvFile_, 1);
  fileRow->addWidget(fileFromCommandLine_);
  grid->addLayout(fileRow, 0, 1, 1, 3);
  grid->addWidget(load, 0, 4);
  grid->addWidget(schemaOnly, 0, 5);
  auto* headerRow = new QHBoxLayout;
  headerRow->addWidget(fromFile);
  headerRow->addWidget(custom);
  headerRow->addWidget(automatic);
  headerRow->addWidget(ignoreFirstLine_);
  headerRow->addStretch();
  grid->addLayout(headerRow, 1, 0, 1, 6);
  grid->addWidget(new QLabel(tr("Header:")), 2, 0);
  grid->addWidget(schemaSource_, 2, 1, 1, 2);
  grid->addWidget(destToSource, 2, 3);
  grid->addWidget(create, 2, 4);
  grid->addWidget(edit, 2, 5);
  auto* dateRow = new QHBoxLayout;
  dateRow->addWidget(new QLabel(tr("Dates:")));
  dateRow->addWidget(ymd);
  dateRow->addWidget(mdy);
  dateRow->addWidget(dmy);
  dateRow->addStretch();
  grid->addLayout(dateRow, 3, 0, 1, 6);
  // A row of their own: beside the other options they made the page, and so
  // the window, wider than a laptop screen.
  auto* optionsRow = new QHBoxLayout;
  optionsRow->addWidget(fixedWidth_);
  optionsRow->addWidget(loadEntireFile_);
  optionsRow->addWidget(emptyCellsAsEmptyText_);
  optionsRow->addStretch();
  grid->addLayout(optionsRow, 4, 0, 1, 6);
  grid->setColumnStretch(1, 1);
  connect(load, &QPushButton::clicked, this, [this] { LoadTsv(false); });
  connect(schemaOnly, &QPushButton::clicked, this, [this] { LoadTsv(true); });
  connect(create, &QPushButton::clicked, this, &TImportPanel::CreateFile);
  connect(edit, &QPushButton::clicked, this, &TImportPanel::EditFile);
  // The destination's column text, with tabs turned into commas, becomes the custom header. For
  // example, "id\tname" becomes "id,name".
  connect(destToSource, &QPushButton::clicked, this, [this] {
    schemaSource_->setText(Q(ReplaceAll(S(schemaDest_->text()), "\t", ",")));
  });
  // A typed name is no longer the command line's.
  connect(tsvFile_, &QLineEdit::textEdited, fileFromCommandLine_, &QWidget::hide);
  // Load File and get schema both start work on the tab, so they are disabled while it is busy.
  workButtons_ << load << schemaOnly;
  return page;
}

QWidget* TImportPanel::BuildXmlPage() {
  auto* page = new QWidget;
  auto* row = new QHBoxLayout(page);
  xmlFile_ = Edit("edXMLFile");
  auto* open = Button(tr("open table"), "bOpenXML");
  row->addWidget(new QLabel(tr("File:")));
  row->addWidget(xmlFile_, 1);
  row->addWidget(open);
  connect(open, &QPushButton::clicked, this, &TImportPanel::LoadXml);
  workButtons_ << open;
  return page;
}

QWidget* TImportPanel::BuildTablesPage(TImportSourceKind kind) {
  const bool access = kind == TImportSourceKind::Access;
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  // The same builder serves both pages; only the object names and, below, the members they fill
  // differ by kind.
  QLineEdit* file = Edit(access ? "edMDBFile" : "edDXTFile");
  QLineEdit* table = Edit(access ? "edMDB_Table" : "edDXT_Table");
  auto* tables = new QListWidget;
  tables->setObjectName(access ? QStringLiteral("lbMDBTables") : QStringLiteral("lbDXTTables"));
  tables->setMaximumHeight(90);
  auto* list = Button(tr("list tables"), access ? "bListMDBTables" : "bListDXTTables");
  auto* open = Button(tr("open table"), access ? "bOpenMDBTable" : "bOpenDXTTable");
  grid->addWidget(new QLabel(tr("File:")), 0, 0);
  grid->addWidget(file, 0, 1);
  grid->addWidget(list, 0, 2);
  grid->addWidget(tables, 1, 1, 2, 1);
  grid->addWidget(table, 3, 1);
  grid->addWidget(open, 3, 2);
  grid->setColumnStretch(1, 1);
  (access ? mdbFile_ : dxtFile_) = file;
  (access ? mdbTable_ : dxtTable_) = table;
  (access ? mdbTables_ : dxtTables_) = tables;
  // The lambdas capture kind, so each page's buttons act on that page's file, table box and list,
  // which were chosen just above.
  connect(list, &QPushButton::clicked, this, [this, kind] { ListTables(kind); });
  connect(open, &QPushButton::clicked, this, [this, kind] { OpenTable(kind); });
  connect(tables, &QListWidget::currentTextChanged, table, [table](const QString& t) {
    // List entries read "name|rows" (see ListTables), and only the part before the first | goes
    // into the table box. For example, "orders|1200" becomes "orders".
    table->setText(t.section('|', 0, 0));
  });
  connect(tables, &QListWidget::itemDoubleClicked, this, [this, kind] { OpenTable(kind); });
  workButtons_ << open;
  return page;
}

QWidget* TImportPanel::BuildDestination() {
  auto* box = new QGroupBox(tr("Destination"));
  auto* grid = new QGridLayout(box);
  destination_ = Edit("edDestinationTableName");
  // Starts as the literal "table" until a task, the sample import or a suggested destination
  // replaces it.
  destination_->setText(QStringLiteral("table"));
  auto* getSchema = Button(tr("get schema"), "bGetDestinationSchema");
  auto* browse = Button(tr("Browse Tables"), "bBrowseTables");
  // Read from the destination; typed for "create primary key".
  destinationKey_ = Edit("edDestinationPrimaryKey");
  rowsInTable_ = Edit("edRowsInTable");
  // Read-only: only DestinationLoaded fills it, with the row count read from the destination.
  rowsInTable_->setReadOnly(true);
  // Read from the destination; "load destination schema" takes it as typed.
  schemaDest_ = Edit("edSchemaDest");
  auto* loadDestSchema = Button(tr("load destination schema"), "bLoadDestinationSchema");
  insertKey_ = new QCheckBox(tr("Update primary key (disable if primary key is an identity key)"));
  insertKey_->setObjectName(QStringLiteral("cbInsertPrimaryKey"));
  // Checked by default, and copied into the tab's InsertKey before a check or a send of
  // destination edits.
  insertKey_->setChecked(true);
  identityInsert_ = new QCheckBox(tr("Enable Identity Insert"));
  identityInsert_->setObjectName(QStringLiteral("cbIdentityInsert"));
  grid->addWidget(new QLabel(tr("Table:")), 0, 0);
  grid->addWidget(destination_, 0, 1);
  grid->addWidget(getSchema, 0, 2);
  grid->addWidget(browse, 0, 3);
  grid->addWidget(new QLabel(tr("Key:")), 1, 0);
  grid->addWidget(destinationKey_, 1, 1);
  grid->addWidget(rowsInTable_, 1, 2, 1, 2);
  grid->addWidget(new QLabel(tr("Columns:")), 2, 0);
  grid->addWidget(schemaDest_, 2, 1, 1, 2);
  grid->addWidget(loadDestSchema, 2, 3);
  grid->addWidget(insertKey_, 3, 0, 1, 4);
  grid->addWidget(identityInsert_, 4, 0, 1, 2);
  auto* createTable = Button(tr("create new table"), "bCreateNewTable");
  auto* truncate = Button(tr("truncate destination table"), "bTruncateDestincationTable");
  grid->addWidget(createTable, 4, 2);
  grid->addWidget(truncate, 4, 3);
  connect(createTable, &QPushButton::clicked, this, &TImportPanel::CreateNewTable);
  connect(truncate, &QPushButton::clicked, this, &TImportPanel::TruncateDestination);
  auto* createKey = Button(tr("create primary key"), "bCreatePrimaryKey");
  auto* dropKey = Button(tr("drop primary key"), "bDropPrimaryKey");
  auto* keyButtons = new QHBoxLayout;
  keyButtons->addWidget(createKey);
  keyButtons->addWidget(dropKey);
  keyButtons->addStretch();
  grid->addLayout(keyButtons, 5, 0, 1, 4);
  connect(createKey, &QPushButton::clicked, this, &TImportPanel::CreatePrimaryKey);
  connect(dropKey, &QPushButton::clicked, this, &TImportPanel::DropPrimaryKey);
  workButtons_ << createTable << truncate << createKey << dropKey;
  grid->setColumnStretch(1, 1);
  connect(getSchema, &QPushButton::clicked, this, &TImportPanel::GetDestinationSchema);
  connect(loadDestSchema, &QPushButton::clicked, this, &TImportPanel::LoadDestinationSchema);
  // Enter in the table name reads the schema, just as the get schema button does.
  connect(destination_, &QLineEdit::returnPressed, this, &TImportPanel::GetDestinationSchema);
  // Emits the name as typed; what happens next is up to the receiver.
  connect(browse, &QPushButton::clicked, this, [this] { emit BrowseTablesRequested(destination_->text()); });
  workButtons_ << getSchema;
  return box;
}

QWidget* TImportPanel::BuildAssociations() {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  associations_ = new QTableWidget(0, 2);
  associations_->setObjectName(QStringLiteral("gridAssociations"));
  associations_->setHorizontalHeaderLabels({tr("Destination"), tr("Source")});
  associations_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  associations_->verticalHeader()->hide();
  // No cell is edited in place. The Source column is chosen through the combo boxes
  // ShowAssociations puts in the cells, and Apply reads them back.
  associations_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->addWidget(associations_, 1);
  auto* buttons = new QHBoxLayout;
  auto* autoLink = Button(tr("Auto"), "bAutoLink");
  auto* apply = Button(tr("Apply"), "bCXGrid_SaveAssociations");
  auto* cancel = Button(tr("Cancel"), "bCXGrid_CancelAssociations");
  auto* link = Button(tr("Link"), "bLinkAssociations");
  buttons->addWidget(autoLink);
  buttons->addWidget(apply);
  buttons->addWidget(cancel);
  buttons->addStretch();
  buttons->addWidget(link);
  v->addLayout(buttons);
  auto* out = new QHBoxLayout;
  sourceOut_ = new QListWidget;
  sourceOut_->setObjectName(QStringLiteral("lbSourceOut"));
  destOut_ = new QListWidget;
  destOut_->setObjectName(QStringLiteral("lbDestOut"));
  // Both lists are capped at 90 pixels, so the mapping grid above keeps most of the height.
  for (QListWidget* l : {sourceOut_, destOut_}) l->setMaximumHeight(90);
  auto* sourceBox = new QVBoxLayout;
  sourceBox->addWidget(new QLabel(tr("Source columns not mapped")));
  sourceBox->addWidget(sourceOut_);
  auto* destBox = new QVBoxLayout;
  destBox->addWidget(new QLabel(tr("Destination columns not mapped")));
  destBox->addWidget(destOut_);
  out->addLayout(sourceBox);
  out->addLayout(destBox);
  v->addLayout(out);
  connect(autoLink, &QPushButton::clicked, this, &TImportPanel::AutoLink);
  connect(apply, &QPushButton::clicked, this, &TImportPanel::ApplyGrid);
  connect(cancel, &QPushButton::clicked, this, &TImportPanel::CancelGrid);
  connect(link, &QPushButton::clicked, this, &TImportPanel::Link);
  return box;
}

QWidget* TImportPanel::BuildDestinationRows() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  destinationModel_ = new TDataSetModel(this);
  destinationGrid_ = new QTableView;
  destinationGrid_->setObjectName(QStringLiteral("gridDestination"));
  destinationGrid_->setModel(destinationModel_);
  destinationGrid_->verticalHeader()->setDefaultSectionSize(destinationGrid_->fontMetrics().height() + 6);
  destinationGrid_->horizontalHeader()->setDefaultSectionSize(110);
  destinationGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  v->addWidget(destinationGrid_, 1);
  destinationRowsText_ = new QLabel;
  destinationRowsText_->setObjectName(QStringLiteral("lDestinationRows"));
  v->addWidget(destinationRowsText_);
  auto* buttons = new QHBoxLayout;
  auto* add = Button(tr("Add row"), "bAddDestinationRow");
  auto* remove = Button(tr("Delete rows"), "bDeleteDestinationRows");
  auto* fromDelta = Button(tr("Generate \"insert sql\" >> (source cds+delta)"), "bGenerateInsertSql_FromDelta");
  buttons->addWidget(add);
  buttons->addWidget(remove);
  buttons->addStretch();
  buttons->addWidget(fromDelta);
  v->addLayout(buttons);
  connect(add, &QPushButton::clicked, this, &TImportPanel::AddDestinationRow);
  connect(remove, &QPushButton::clicked, this, &TImportPanel::DeleteDestinationRows);
  connect(fromDelta, &QPushButton::clicked, this, &TImportPanel::GenerateFromDestinationEdits);
  // Any edit in the destination grid marks the rows as edited. Execute checks this flag before
  // warning that hand changes will not be sent.
  connect(destinationModel_, &TDataSetModel::Edited, this, [this] {
    destinationEdited_ = true;
    ShowDestinationCounts();
  });
  // A refused edit is only reported; the edited flag is left as it was.
  connect(destinationModel_, &TDataSetModel::EditFailed, this,
          [this](const QString& message) { notifier_.ShowError(S(message)); });
  workButtons_ << add << remove << fromDelta;
  return page;
}

void TImportPanel::ShowDestinationRows() {
  // Binds the grid to whatever rows the tab holds now, which is null before a destination read.
  // The flag is cleared because these rows carry no hand edits yet.
  destinationModel_->SetDataSet(tab_->DestinationRows(), true);
  destinationEdited_ = false;
  ShowDestinationCounts();
}

void TImportPanel::ShowDestinationCounts() {
  const std::shared_ptr<TDataSet>& rows = tab_->DestinationRows();
  // Before any destination read the tab has no data set, so a hint replaces the counts.
  if (!rows) {
    destinationRowsText_->setText(tr("Read the destination first (\"get schema\")"));
    return;
  }
  destinationRowsText_->setText(tr("%1 rows, %2 changes not sent")
                                    .arg(Q(FormatThousands(rows->RecordCount())), Q(FormatThousands(rows->ChangeCount()))));
}

void TImportPanel::AddDestinationRow() {
  const std::shared_ptr<TDataSet>& rows = tab_->DestinationRows();
  if (!rows) {
    notifier_.ShowInformation("no destination dataset");
    return;
  }
  // Appends one row with every cell empty (nullopt), one cell per field. For example, 5 fields
  // give one row of 5 nulls.
  rows->AppendNewRows({std::vector<std::optional<std::string>>(rows->FieldCount())});
  destinationModel_->Refresh();
  destinationEdited_ = true;
  ShowDestinationCounts();
  // The appended row is the last one, so rowCount() - 1 selects it and scrolls to it.
  const QModelIndex last = destinationModel_->index(destinationModel_->rowCount() - 1, 0);
  destinationGrid_->setCurrentIndex(last);
  destinationGrid_->scrollTo(last);
}

void TImportPanel::DeleteDestinationRows() {
  QList<int> rows;
  for (const QModelIndex& index : destinationGrid_->selectionModel()->selectedRows()) rows << index.row();
  // With no rows selected, the current cell's row is deleted. With neither, nothing happens.
  if (rows.isEmpty() && destinationGrid_->currentIndex().isValid()) rows << destinationGrid_->currentIndex().row();
  if (rows.isEmpty()) return;
  // DeleteRows returns non-empty text when it refuses. The edited flag and counts then stay as
  // they were.
  const QString refusal = destinationModel_->DeleteRows(rows);
  if (!refusal.isEmpty()) {
    notifier_.ShowError(S(refusal));
    return;
  }
  destinationEdited_ = true;
  ShowDestinationCounts();
}

void TImportPanel::GenerateFromDestinationEdits() {
  if (!tab_->DestinationRows() || !tab_->Connected()) {
    notifier_.ShowInformation("no destination dataset");
    return;
  }
  // The tab reads these flags rather than the check boxes, so they are copied in just before the
  // send.
  tab_->InsertKey = insertKey_->isChecked();
  tab_->IdentityInsert = identityInsert_->isChecked();
  // A cell being typed is part of the edits.
  destinationGrid_->setCurrentIndex(destinationGrid_->currentIndex());
  // A separate session made only for this call. The send runs before the call returns, unlike the
  // Start... jobs, so the session and sender can live on the stack.
  std::unique_ptr<TGatewaySession> session = tab_->NewDestinationSession();
  TSessionChunkSender sender(*session);
  // The notifier may or may not also be an IProjectsUi; when it is not, the dialog receives null.
  TFormApplyUpdates dialog(&notifier_, dynamic_cast<IProjectsUi*>(&notifier_), this);
  const TDestinationEditsOutcome outcome =
      tab_->ApplyDestinationEdits(sender, session->SqlFlavour(), dialog, &notifier_);
  // The grid and counts are refreshed before the outcome is looked at, so they show what was sent
  // or kept even when the send was refused.
  destinationModel_->Refresh();
  ShowDestinationCounts();
  if (!outcome.Refusal.empty()) {
    notifier_.ShowInformation(outcome.Refusal);
    return;
  }
  if (!outcome.Executed) return;
  // Only a clean send clears the edited flag. After a partial one, Execute still warns while
  // changes remain.
  if (outcome.Clean) destinationEdited_ = false;
  const std::string page = tab_->WriteResults(outcome.Answer, TImportTab::TResultsRoad::DestinationEdits);
  results_->setHtml(Q(page));
  // The table's row count moved.
  rereadAfterImport_ = true;
  importMessage_ = outcome.Clean ? tr("The destination rows were sent") : tr("Not every statement went through");
  // The call is queued, so the reread starts after this handler returns. rereadAfterImport_ makes
  // GetDestinationSchema and WorkEnded show importMessage_ instead of the reading message.
  QMetaObject::invokeMethod(this, &TImportPanel::GetDestinationSchema, Qt::QueuedConnection);
}

void TImportPanel::UpdateButtons() {
  const bool busy = tab_->Busy();
  // The bar stays visible after work ends while it holds a value, for example 1000 after a check,
  // until a new start or ClearDestination sets it back to 0.
  progressBar_->setVisible(busy || progressBar_->value() > 0);
  for (QPushButton* b : workButtons_) b->setEnabled(!busy);
  // Execute also needs checked statements, so it stays disabled after ClearDestination or before
  // the first check.
  execute_->setEnabled(!busy && tab_->HasStatements());
  cancel_->setEnabled(busy);
}

TTsvOptions TImportPanel::TsvOptions() const {
  TTsvOptions o;
  o.skipFirstLine = ignoreFirstLine_->isChecked();
  // checkedId() is valid because each group has a button checked from the start.
  o.header = static_cast<THeaderMode>(header_->checkedId());
  o.customHeader = S(schemaSource_->text());
  o.dates = static_cast<TDateMode>(dates_->checkedId());
  o.fixedWidth = fixedWidth_->isChecked();
  o.emptyCellsAsEmptyText = emptyCellsAsEmptyText_->isChecked();
  return o;
}

// ---------------------------------------------------------------- project

void TImportPanel::ProjectOpened(const TConnectionSettings& settingsFrom, const std::filesystem::path& projectFolder,
                                 const std::filesystem::path& backupFolder) {
  tab_->SetConnection(settingsFrom, projectFolder);
  projectFolder_ = projectFolder;
  // Only empty boxes get the project folder with a trailing slash, so names the user typed or a
  // task set survive opening another project.
  for (QLineEdit* e : {tsvFile_, xmlFile_, mdbFile_})
    if (e->text().isEmpty()) e->setText(Q(projectFolder.string() + "/"));
  // The Volume file defaults to the backup folder instead of the project folder.
  if (dxtFile_->text().isEmpty()) dxtFile_->setText(Q(backupFolder.string() + "/"));
  // "sample_import": the first project opened shows the sample file loaded.
  if (!sampleLoaded_ && HasSwitch(commandLine_, "sample_import")) {
    // The flag is set before trying, so a failed sample is not tried again on the next project.
    sampleLoaded_ = true;
    try {
      tsvFile_->setText(Q(WriteSampleImportFile(projectFolder).string()));
      sources_->setCurrentIndex(0);
      destination_->setText(QStringLiteral("sample_import"));
      LoadTsv(false);
    } catch (const std::exception& e) {
      // A failure to write or load the sample is shown as an error, and the panel stays usable.
      notifier_.ShowError(e.what());
    }
  }
}

void TImportPanel::SetTableLookup(std::function<bool(const std::string& table)> isKnown) {
  // A copy is kept in the panel as well, so ProjectClosed can hand it to the new tab it creates.
  tableIsKnown_ = std::move(isKnown);
  tab_->TableIsKnown = tableIsKnown_;
}

void TImportPanel::ProjectClosed() {
  // The preview model points into the old tab's Preview(), so it must let go before the tab is
  // destroyed on the next line.
  sourceModel_->SetPreview(nullptr);
  tab_.reset();  // cancels and joins a running import
  // A new tab replaces the old one. CommandLine and TableIsKnown are set again because they lived
  // on the old tab.
  tab_ = std::make_unique<TImportTab>(ui_, *this);
  tab_->CommandLine = commandLine_;
  tab_->TableIsKnown = tableIsKnown_;
  // The new tab has no destination rows, so the grid empties and the counts line shows its hint.
  ShowDestinationRows();
  associations_->setRowCount(0);
  sourceOut_->clear();
  destOut_->clear();
  results_->clear();
  projectFolder_.clear();
  taskFolder_.clear();
  tasks_->clear();
  UpdateButtons();
}

// ---------------------------------------------------------------- tasks

void TImportPanel::SetTaskPlace(const std::filesystem::path& folder, const std::string& prefix) {
  taskFolder_ = folder;
  taskPrefix_ = prefix;
  RefreshTasks();
}

void TImportPanel::RefreshTasks() {
  // clear() would drop the typed name of the editable combo, so it is kept and put back
  // afterwards.
  const QString keep = tasks_->currentText();
  tasks_->clear();
  // With no task folder the list stays empty, but the typed text is still restored.
  if (!taskFolder_.empty())
    for (const auto& name : ListImportTasks(taskFolder_, taskPrefix_)) tasks_->addItem(Q(name));
  tasks_->setCurrentText(keep);
}

TImportTask TImportPanel::CurrentTask() const {
  // Takes the task from the widgets, plus the mapping pairs from the tab in pair order;
  // sourceFields[i] maps to destinationFields[i].
  TImportTask t;
  t.customHeader = S(schemaSource_->text());
  t.destinationTable = S(destination_->text());
  t.destinationKey = S(destinationKey_->text());
  t.destinationColumns = S(schemaDest_->text());
  t.textFile = S(tsvFile_->text());
  t.xmlFile = S(xmlFile_->text());
  t.accessFile = S(mdbFile_->text());
  t.volumeFile = S(dxtFile_->text());
  t.accessTable = S(mdbTable_->text());
  t.volumeTable = S(dxtTable_->text());
  t.insertPrimaryKey = insertKey_->isChecked();
  t.identityInsert = identityInsert_->isChecked();
  t.ignoreFirstLine = ignoreFirstLine_->isChecked();
  t.convertFixedToTsv = fixedWidth_->isChecked();
  t.emptyCellsAsEmptyText = emptyCellsAsEmptyText_->isChecked();
  t.dates = static_cast<TDateMode>(dates_->checkedId());
  t.header = static_cast<THeaderMode>(header_->checkedId());
  for (const auto& [source, destination] : tab_->Associations().Pairs()) {
    t.sourceFields.push_back(source);
    t.destinationFields.push_back(destination);
  }
  return t;
}

namespace {

// What the user chose in a task: the destination's key and columns are what
// its read found, not a change of the task.
TTaskProperties ChosenInTask(TImportTask task) {
  task.destinationKey.clear();
  task.destinationColumns.clear();
  return ImportTaskProperties(task);
}

}  // namespace

// Returns false when there is no task folder or the save throws. openTask_ records the name and
// the compared properties only after a successful save, so CloseTask's change test starts from
// what was saved.
bool TImportPanel::SaveTask() {
  if (taskFolder_.empty()) return false;
  const TImportTask t = CurrentTask();
  // The name is only trimmed here; an empty or unknown name is left to SaveImportTask.
  const std::string name = Trim(S(tasks_->currentText()));
  try {
    SaveImportTask(taskFolder_, taskPrefix_, name, t);
    RefreshTasks();
  } catch (const std::exception& e) {
    notifier_.ShowError(e.what());
    return false;
  }
  openTask_ = {name, ChosenInTask(t)};
  return true;
}

void TImportPanel::OpenTask() {
  // Ignored without a task folder or while the tab is busy, so a running job's options are not
  // changed under it.
  if (taskFolder_.empty() || tab_->Busy()) return;
  try {
    const TImportTask t = LoadImportTask(taskFolder_, taskPrefix_, Trim(S(tasks_->currentText())));
    schemaSource_->setText(Q(t.customHeader));
    destination_->setText(Q(t.destinationTable));
    tsvFile_->setText(Q(t.textFile));
    xmlFile_->setText(Q(t.xmlFile));
    mdbFile_->setText(Q(t.accessFile));
    dxtFile_->setText(Q(t.volumeFile));
    mdbTable_->setText(Q(t.accessTable));
    dxtTable_->setText(Q(t.volumeTable));
    insertKey_->setChecked(t.insertPrimaryKey);
    identityInsert_->setChecked(t.identityInsert);
    ignoreFirstLine_->setChecked(t.ignoreFirstLine);
    fixedWidth_->setChecked(t.convertFixedToTsv);
    emptyCellsAsEmptyText_->setChecked(t.emptyCellsAsEmptyText);
    schemaDest_->setText(Q(t.destinationColumns));
    // A saved enum value with no matching button leaves the current choice as it is.
    if (QAbstractButton* b = dates_->button(static_cast<int>(t.dates))) b->setChecked(true);
    if (QAbstractButton* b = header_->button(static_cast<int>(t.header))) b->setChecked(true);
    // The pairs are set before any destination columns load; the branch below sets them a second
    // time after the saved columns are loaded.
    tab_->Associations().SetPairs(ImportTaskMap(t));
    // A scheduled run's file replaces the task's; its header comes in, and
    // the task's destination columns as saved.
    fileFromCommandLine_->hide();
    if (auto file = ImportFileFromCommandLine(commandLine_)) {
      tsvFile_->setText(Q(*file));
      fileFromCommandLine_->show();
    }
    // Only a task that saved destination columns loads them, and it does so without reading the
    // destination itself.
    if (!Trim(t.destinationColumns).empty()) {
      tab_->DestinationText = t.destinationTable;
      tab_->LoadDestinationColumns(t.destinationColumns);
      tab_->Associations().SetPairs(ImportTaskMap(t));
    }
    ShowAssociations();
    // As opened (a command line's file included): what Close compares with.
    openTask_ = {Trim(S(tasks_->currentText())), ChosenInTask(CurrentTask())};
    // The header is read (headerOnly) when the file came from the command line or when an existing
    // .tsv file is named; otherwise nothing loads.
    if (!fileFromCommandLine_->isHidden() || TsvFileExists()) LoadTsv(true);
  } catch (const std::exception& e) {
    notifier_.ShowError(e.what());
  }
}

bool TImportPanel::TsvFileExists() const {
  try {
    // ExpandSourceFile may throw, and any exception here counts as no file.
    const std::string file = tab_->ExpandSourceFile(Trim(S(tsvFile_->text())));
    std::error_code ec;
    return IEndsWith(file, ".tsv") && std::filesystem::is_regular_file(file, ec);
  } catch (const std::exception&) {
    return false;
  }
}

void TImportPanel::CloseTask() {
  // Asks only when a named task is open and its chosen properties differ from those recorded at
  // open or save. ChosenInTask leaves out the destination key and columns, so a reread that found
  // another key does not cause a prompt.
  if (openTask_ && !openTask_->first.empty() && ChosenInTask(CurrentTask()) != openTask_->second) {
    const std::string question = "Project " + openTask_->first + " has changed. Save changes?";
    // questions_ offers Yes, No and Cancel. Without it the notifier's yes/no question maps to Yes
    // or No, and Cancel cannot occur.
    const TAnswer answer = questions_ ? questions_->AskYesNoCancel(question)
                                      : notifier_.AskQuestion(question) ? TAnswer::Yes : TAnswer::No;
    switch (answer) {
      case TAnswer::Yes:
        // The combo may show another name by now, so the save goes under the open task's name.
        tasks_->setCurrentText(Q(openTask_->first));
        if (!SaveTask()) return;  // a failed save keeps the task open
        break;
      case TAnswer::No: break;
      case TAnswer::Cancel: return;
    }
  }
  // Reached only after a successful save, a No, or when there was nothing to ask.
  openTask_.reset();
  tasks_->setCurrentText(QString());
  fileFromCommandLine_->hide();
}

void TImportPanel::DeleteTask() {
  const std::string name = Trim(S(tasks_->currentText()));
  // Nothing happens without a task folder or a name; otherwise the user confirms before the task
  // file is deleted.
  if (taskFolder_.empty() || name.empty()) return;
  if (!notifier_.AskQuestion("Delete the import task " + name + "?")) return;
  DeleteImportTask(taskFolder_, taskPrefix_, name);
  tasks_->setCurrentText(QString());
  RefreshTasks();
}

// ---------------------------------------------------------------- sources

void TImportPanel::StartSource(TImportSourceKind kind, const std::string& file, const std::string& table,
                               bool headerOnly) {
  // The source choice is stored on the tab, which the load reads. The TSV options are copied in
  // for every kind of source.
  tab_->Source.Kind = kind;
  tab_->Source.File = file;
  tab_->Source.Table = table;
  tab_->Source.Tsv = TsvOptions();
  progressText_->setText(tr("Loading data from file"));
  // The old preview is dropped only when the tab actually starts the load; if the tab does not
  // start it, the old rows stay shown.
  if (tab_->StartLoadSource(headerOnly)) sourceModel_->SetPreview(nullptr);
  UpdateButtons();
}

void TImportPanel::LoadTsv(bool headerOnly) {
  std::string file;
  try {
    // An exception from ExpandSourceFile is shown as an error, and nothing is loaded.
    file = tab_->ExpandSourceFile(Trim(S(tsvFile_->text())));
  } catch (const std::exception& e) {
    notifier_.ShowError(e.what());
    return;
  }
  std::error_code ec;
  // The error_code overload reports a missing or inaccessible path as false instead of throwing.
  if (file.empty() || !std::filesystem::is_regular_file(file, ec)) {
    notifier_.ShowError("File not found: " + file);
    return;
  }
  // The extension is checked only after the file was found, so a missing file reports "not found"
  // first.
  if (!IEndsWith(file, ".tsv")) {
    notifier_.ShowError("File does not have a .TSV extension");
    return;
  }
  tab_->LoadEntireFile = loadEntireFile_->isChecked();
  StartSource(TImportSourceKind::Tsv, file, {}, headerOnly);
}

void TImportPanel::LoadXml() {
  const std::string file = Trim(S(xmlFile_->text()));
  const std::string lower = ToLower(file);
  // The check looks for ".xml" or ".cds" anywhere in the lower-cased name, not only at its end.
  if (!Contains(lower, ".xml") && !Contains(lower, ".cds")) {
    notifier_.ShowError("File does not have a .CDS or .XML extension");
    return;
  }
  StartSource(TImportSourceKind::Packet, file, {}, false);
}

void TImportPanel::ListTables(TImportSourceKind kind) {
  const bool access = kind == TImportSourceKind::Access;
  QListWidget* list = access ? mdbTables_ : dxtTables_;
  list->clear();
  TImportSourceChoice choice;
  choice.Kind = kind;
  choice.File = Trim(S((access ? mdbFile_ : dxtFile_)->text()));
  try {
    // Each entry is "name|rowcount", which the list's currentTextChanged handler splits back to
    // the name.
    for (const auto& t : ListSourceTables(choice)) list->addItem(Q(t.name) + "|" + QString::number(t.rows));
  } catch (const std::exception& e) {
    notifier_.ShowError(e.what());
  }
}

void TImportPanel::OpenVolumeFile(const QString& file) {
  dxtFile_->setText(file);
  sources_->setCurrentIndex(sources_->count() - 1);  // the Volume page, the last one
  ListTables(TImportSourceKind::Volume);
}

void TImportPanel::OpenTable(TImportSourceKind kind) {
  const bool access = kind == TImportSourceKind::Access;
  const std::string table = Trim(S((access ? mdbTable_ : dxtTable_)->text()));
  if (table.empty()) {
    notifier_.ShowInformation("Select a table first");
    return;
  }
  // The file name is trimmed but not expanded; the table name was checked as non-empty above.
  StartSource(kind, Trim(S((access ? mdbFile_ : dxtFile_)->text())), table, false);
}

// ---------------------------------------------------------------- destination and associations

void TImportPanel::GetDestinationSchema() {
  tab_->DestinationText = S(destination_->text());
  // During a reread after an import, the progress line keeps the import's message instead of the
  // reading text.
  if (!rereadAfterImport_) progressText_->setText(tr("Reading the destination..."));
  // If the read does not start, the pending reread is dropped and the import message is shown
  // right away, instead of waiting for WorkEnded.
  if (!tab_->StartReadDestination() && rereadAfterImport_) {
    rereadAfterImport_ = false;
    progressText_->setText(std::exchange(importMessage_, QString()));
  }
  UpdateButtons();
}

void TImportPanel::LoadDestinationSchema() {
  tab_->DestinationText = S(destination_->text());
  try {
    tab_->LoadDestinationColumns(S(schemaDest_->text()));
  } catch (const std::exception& e) {
    notifier_.ShowError(e.what());
  }
}

void TImportPanel::ArrangeColumns() {
  const int count = sourceModel_->columnCount();
  if (count == 0) return;
  // Splits the viewport width, less 40 pixels, evenly with at least 20 each. For example, 840
  // pixels over 8 columns gives 100 each, and over 100 columns gives 20.
  const int width = std::max(20, (sourceGrid_->viewport()->width() - 40) / count);
  for (int c = 0; c < count; ++c) sourceGrid_->setColumnWidth(c, width);
}

void TImportPanel::ShowAssociations() {
  TImportAssociations& a = tab_->Associations();
  // chosen[i] is the source for DestinationColumns()[i]; the loop below indexes both with the same
  // i.
  const std::vector<std::string> chosen = a.SourceOfEachDestination();
  // The first choice is the no-source marker, so a destination column can be left unmapped;
  // ApplyGrid reads it back from the combo's text.
  QStringList options{QString::fromLatin1(kNoSourceAssociation)};
  for (const auto& s : a.SourceColumns()) options << Q(s);
  associations_->setRowCount(static_cast<int>(a.DestinationColumns().size()));
  for (size_t i = 0; i < a.DestinationColumns().size(); ++i) {
    const int row = static_cast<int>(i);
    associations_->setItem(row, 0, new QTableWidgetItem(Q(a.DestinationColumns()[i])));
    // A new combo for every row on every call. setCellWidget hands it to the table, which replaces
    // the cell's old widget.
    auto* combo = new QComboBox;
    combo->addItems(options);
    // On a non-editable combo, a name that is not in the list leaves the first entry, the
    // no-source marker, selected.
    combo->setCurrentText(Q(chosen[i]));
    associations_->setCellWidget(row, 1, combo);
  }
  sourceOut_->clear();
  for (const auto& s : a.UnassociatedSource()) sourceOut_->addItem(Q(s));
  destOut_->clear();
  for (const auto& d : a.UnassociatedDestination()) destOut_->addItem(Q(d));
}

void TImportPanel::AutoLink() {
  tab_->Associations().Auto();
  ShowAssociations();
}

void TImportPanel::Link() {
  const QListWidgetItem* s = sourceOut_->currentItem();
  const QListWidgetItem* d = destOut_->currentItem();
  // A missing selection passes an empty name. Link decides and returns refusal text, which is
  // shown without redrawing.
  const std::string refusal = tab_->Associations().Link(s ? S(s->text()) : "", d ? S(d->text()) : "");
  if (!refusal.empty()) {
    notifier_.ShowInformation(refusal);
    return;
  }
  ShowAssociations();
}

void TImportPanel::ApplyGrid() {
  std::vector<std::string> chosen;
  for (int row = 0; row < associations_->rowCount(); ++row) {
    auto* combo = qobject_cast<QComboBox*>(associations_->cellWidget(row, 1));
    // A row without a combo counts as unmapped.
    chosen.push_back(combo ? S(combo->currentText()) : kNoSourceAssociation);
  }
  tab_->Associations().ApplyGrid(chosen);
  ShowAssociations();
}

// Discards combo changes by rebuilding the grid from the tab's associations.
void TImportPanel::CancelGrid() { ShowAssociations(); }

// ---------------------------------------------------------------- roads

void TImportPanel::CopyToDestination() {
  // Unapplied combo choices are taken first, so the check uses what the grid shows.
  ApplyGrid();
  // Copy checks the rows as inserts and does not show the statements afterwards (showAfter false).
  tab_->Update = false;
  CheckRows(false);
}

void TImportPanel::CheckRows(bool showAfter) {
  const std::vector<std::string> namesakes = tab_->Associations().UnmappedNamesakes();
  // When UnmappedNamesakes lists any names, the user must agree to go on; a No ends here without
  // starting the check.
  if (!namesakes.empty() && !notifier_.AskQuestion(UnmappedNamesakesQuestion(namesakes))) return;
  tab_->InsertKey = insertKey_->isChecked();
  tab_->IdentityInsert = identityInsert_->isChecked();
  progressBar_->setValue(0);
  // Set only when the check actually started, so WorkEnded shows the statements only for this
  // check.
  showAfterCheck_ = tab_->StartCheck() && showAfter;
  if (tab_->Busy()) progressText_->setText(tr("Checking the source rows..."));
  UpdateButtons();
}

void TImportPanel::GenerateInsertSql() {
  if (!tab_->HasStatements()) {
    notifier_.ShowInformation("Copy the source to the destination first");
    return;
  }
  // Statements last checked as updates, while Update is still set, are checked again as inserts
  // before they show. Otherwise the existing statements show, limited by the 20000 passed to
  // StatementsText.
  if (tab_->StatementsUpdate() && tab_->Update) {
    // Rows checked as updates by the other button: check them again as inserts.
    tab_->Update = false;
    CheckRows(true);
    return;
  }
  ShowResult(tab_->StatementsText(20000), true);
  UpdateButtons();
}

void TImportPanel::GenerateUpdateSql() {
  // Statements already checked as updates show at once; otherwise the rows are checked as updates
  // first.
  if (tab_->StatementsUpdate()) {
    ShowResult(tab_->StatementsText(20000), true);
    UpdateButtons();
    return;
  }
  // Updates need the destination's key: a table without one is refused by the plan.
  tab_->Update = true;
  CheckRows(true);
}

void TImportPanel::Execute() {
  if (!tab_->HasStatements()) return;
  // Warns only when the grid was edited by hand and the data set still has unsent changes. A No
  // leaves everything as it is.
  if (destinationEdited_ && tab_->DestinationRows() && tab_->DestinationRows()->ChangeCount() > 0 &&
      !notifier_.AskQuestion("The destination rows were changed by hand. \"Execute\" sends the source rows as "
                             "checked, without those changes, and empties the destination rows. Go on?"))
    return;
  progressBar_->setValue(0);
  if (tab_->StartSend()) progressText_->setText(tr("Sending..."));
  UpdateButtons();
}

void TImportPanel::CreateFile() {
  const std::string file = ExpandFileNameVariables(Trim(S(tsvFile_->text())));
  // Commas in the header become tabs. For example, "id,name" becomes "id\tname".
  const std::string header = ReplaceAll(Trim(S(schemaSource_->text())), ",", "\t");
  // A name ending in a separator, such as the project folder prefix that ProjectOpened puts in,
  // has an empty filename and is refused.
  if (file.empty() || std::filesystem::path(file).filename().empty()) {
    notifier_.ShowError("Name the file first");
    return;
  }
  try {
    // An existing file opens as it is: a header put into it would land as a data row.
    CreateImportFile(file, header);
  } catch (const std::exception& e) {
    notifier_.ShowError(e.what());
    return;
  }
  const std::string problem = starter_.Start(EditorCommand(file, starter_.TextEditor()));
  if (!problem.empty()) notifier_.ShowError(problem);
}

void TImportPanel::EditFile() {
  const std::string file = ExpandFileNameVariables(Trim(S(tsvFile_->text())));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    notifier_.ShowError("File not found: " + file);
    return;
  }
  const std::string problem = starter_.Start(EditorCommand(file, starter_.TextEditor()));
  if (!problem.empty()) notifier_.ShowError(problem);
}

void TImportPanel::CreateNewTable() {
  tab_->DestinationText = S(destination_->text());
  std::string reason;
  // An empty statement means the tab refused, and reason says why.
  const std::string statement = tab_->CreateTableCommand(reason);
  if (statement.empty()) {
    notifier_.ShowInformation(reason);
    return;
  }
  // The question includes the statement itself, so the user sees the SQL before it runs.
  if (!notifier_.AskQuestion("Are you sure you want to create table: " + tab_->DatabaseName() + ".." +
                             DestinationName(tab_->DestinationText) + "?\r\n\r\n" + statement))
    return;
  if (tab_->StartTableCommand(statement)) progressText_->setText(tr("Creating the table..."));
  UpdateButtons();
}

void TImportPanel::TruncateDestination() {
  tab_->DestinationText = S(destination_->text());
  std::string reason;
  const std::string statement = tab_->TruncateCommand(reason);
  if (statement.empty()) {
    notifier_.ShowInformation(reason);
    return;
  }
  if (!notifier_.AskQuestion("Are you sure you want to truncate destination table: " + tab_->DatabaseName() + ".." +
                             DestinationName(tab_->DestinationText) + "?"))
    return;
  if (tab_->StartTableCommand(statement)) progressText_->setText(tr("Emptying the table..."));
  UpdateButtons();
}

void TImportPanel::ClearDestination() {
  // Only the checked rows go; the table itself is left alone.
  tab_->ClearStatements();
  ShowDestinationRows();
  progressBar_->setValue(0);
  progressText_->clear();
  UpdateButtons();
}

void TImportPanel::CreatePrimaryKey() {
  tab_->DestinationText = S(destination_->text());
  const std::string key = Trim(S(destinationKey_->text()));
  std::string reason;
  // Returns the table name, or empty text with a reason; true asks for the create case, with the
  // typed key.
  const std::string table = tab_->PrimaryKeyTable(key, true, reason);
  if (table.empty()) {
    notifier_.ShowInformation(reason);
    return;
  }
  if (!notifier_.AskQuestion("Are you sure you want to create primary " + key + " key on table: " + table)) return;
  if (tab_->StartSetPrimaryKey(key)) progressText_->setText(tr("Creating the primary key..."));
  UpdateButtons();
}

void TImportPanel::DropPrimaryKey() {
  tab_->DestinationText = S(destination_->text());
  std::string reason;
  const std::string table = tab_->PrimaryKeyTable("", false, reason);
  if (table.empty()) {
    notifier_.ShowInformation(reason);
    return;
  }
  if (!notifier_.AskQuestion("Are you sure you want to drop the primary key for table: " + table)) return;
  if (tab_->StartSetPrimaryKey("")) progressText_->setText(tr("Dropping the primary key..."));
  UpdateButtons();
}

void TImportPanel::SaveStatements() {
  if (tab_->StartSaveStatements()) progressText_->setText(tr("Writing the statements file..."));
  UpdateButtons();
}

void TImportPanel::BatchProcess() {
  const std::string file = Trim(S(batchFile_->text()));
  std::string head;
  try {
    // Only the first 64 KiB (65,536 bytes) are read, for display. Below, the <br> tags in the
    // escaped head turn back into newlines, which the <pre> block keeps.
    head = StatementsFileHead(file, 64 * 1024);
  } catch (const std::exception& e) {
    notifier_.ShowError(e.what());
    return;
  }
  // Only the head is shown (read-only); the file goes in chunks as it is read.
  results_->setHtml("<p>" + tr("The head of %1; the whole file is sent in chunks as it is read.")
                                .arg(Q(AnswerAsHtml(file))) +
                    "</p><pre>" + Q(AnswerAsHtml(head)).replace("<br>", "\n") + "</pre>");
  progressBar_->setValue(0);
  if (tab_->StartBatch(file)) progressText_->setText(tr("Sending the statements file..."));
  UpdateButtons();
}

void TImportPanel::ShowResult(const std::string& text, bool asAnswer) {
  // With asAnswer the text goes through AnswerAsHtml; without it the text is shown as HTML
  // already, as WriteResults pages are.
  results_->setHtml(asAnswer ? Q(AnswerAsHtml(text)) : Q(text));
}

// ---------------------------------------------------------------- IImportTabView

void TImportPanel::SourceLoaded() {
  // The model points into the tab's preview without copying it, which is why ProjectClosed and the
  // destructor clear it before the tab goes.
  sourceModel_->SetPreview(&tab_->Preview());
  sourceGrid_->resizeColumnsToContents();
  if (autoArrange_->isChecked()) ArrangeColumns();
  // A file named "...txt_Table.tsv" names its destination.
  const TSourceTableName suggested = tab_->Suggested();
  // (The first rows of a large source show while it loads: the destination waits for its end.)
  if (!tab_->Busy() && !suggested.destination.empty() && Q(suggested.destination) != destination_->text()) {
    destination_->setText(Q(suggested.destination));
    QMetaObject::invokeMethod(this, &TImportPanel::GetDestinationSchema, Qt::QueuedConnection);
  }
  // Auto-linking runs only when nothing is mapped yet, so a task's or the user's mapping survives
  // a reload of the source.
  if (tab_->Associations().Pairs().empty()) tab_->Associations().Auto();
  ShowAssociations();
}

void TImportPanel::DestinationLoaded() {
  const TImportDestination& d = tab_->Destination();
  // The grid is rebound only when the tab holds another data set, so the same set keeps its edited
  // flag.
  if (destinationModel_->DataSet() != tab_->DestinationRows()) ShowDestinationRows();
  schemaDest_->setText(Q(tab_->DestinationColumnsText()));
  schemaDest_->setCursorPosition(0);
  // Keys are joined with commas. For example, {"id","site"} gives "id,site".
  destinationKey_->setText(Q(Join(d.Keys, ",")));
  // An unknown row count blanks the box.
  rowsInTable_->setText(d.Rows ? "rows: " + Q(FormatThousands(*d.Rows)) : QString());
  if (tab_->Associations().Pairs().empty()) tab_->Associations().Auto();
  ShowAssociations();
}

void TImportPanel::Progress(const TImportProgress& p) {
  QString text;
  switch (tab_->CurrentWork()) {
    case TImportWork::LoadSource: text = tr("%1 rows read").arg(Q(FormatThousands(p.Checked))); break;
    case TImportWork::Check: text = tr("%1 rows checked").arg(Q(FormatThousands(p.Checked))); break;
    case TImportWork::Send:
      text = tr("%1 rows checked, %2 of %3 rows sent")
                 .arg(Q(FormatThousands(p.Checked)), Q(FormatThousands(p.Sent)), Q(FormatThousands(p.ToSend)));
      // Per mille of rows sent, multiplied before dividing. For example, 3,000 of 12,000 rows
      // gives 250. It is skipped when ToSend is 0, to avoid dividing by zero.
      if (p.ToSend > 0) progressBar_->setValue(static_cast<int>(p.Sent * 1000 / p.ToSend));
      break;
    case TImportWork::Batch:
      // A batch counts bytes of the file rather than rows, on the same 0..1000 scale.
      text = tr("%1 of %2 bytes sent").arg(Q(FormatThousands(p.Sent)), Q(FormatThousands(p.ToSend)));
      if (p.ToSend > 0) progressBar_->setValue(static_cast<int>(p.Sent * 1000 / p.ToSend));
      break;
    default: break;
  }
  // The rate is shown in whole rows, truncated toward zero.
  if (p.RowsPerSecond > 0) text += tr(", %1 rows per second").arg(Q(FormatThousands(static_cast<long long>(p.RowsPerSecond))));
  progressText_->setText(text);
}

void TImportPanel::WorkEnded(TImportWork work, bool ok, const std::string& message) {
  if (work == TImportWork::ReadDestination && rereadAfterImport_) {
    // Only the row count moved: the import's outcome and message stay.
    rereadAfterImport_ = false;
    progressText_->setText(std::exchange(importMessage_, QString()));
    if (!ok) rowsInTable_->clear();  // unknown now, rather than the count before the import
    UpdateButtons();
    return;
  }
  lastOk_ = ok;
  std::string shown = message;
  if (work == TImportWork::ReadDestination && ok) {
    const std::string notice = tab_->DestinationNotice();
    // The destination notice is added after the message, joined by "; ".
    if (!notice.empty()) shown = shown.empty() ? notice : shown + "; " + notice;
  }
  // A load that kept only the first rows replaces the message with this fixed text.
  if (work == TImportWork::LoadSource && ok && tab_->FirstRowsOnly()) shown = "Loading 100 first rows";
  progressText_->setText(Q(shown));
  // A successful check fills the bar, even though Progress set no value during the check.
  if (work == TImportWork::Check && ok) progressBar_->setValue(1000);
  if (work == TImportWork::Check || work == TImportWork::Send) {
    ShowDestinationRows();
    const std::vector<std::string>& problems = tab_->CopyProblems();
    if (!problems.empty()) {
      // The copy's own report: a few cells named, the rest counted.
      std::string report;
      // At most 20 problems are listed, and the rest are counted. For example, 25 problems give 20
      // lines and "5 more".
      for (size_t i = 0; i < problems.size() && i < 20; ++i) report += problems[i] + "\r\n";
      if (problems.size() > 20) report += FormatThousands(static_cast<long long>(problems.size() - 20)) + " more\r\n";
      results_->append(Q(AnswerAsHtml(report)));
    }
  }
  // exchange clears the flag after every check; the statements show only when the check also
  // succeeded.
  if (work == TImportWork::Check && std::exchange(showAfterCheck_, false) && ok)
    ShowResult(tab_->StatementsText(20000), true);
  // The destination as it is now: its columns after a table command, its
  // rows after an import (also one that stopped part way).
  if (work == TImportWork::TableCommand && ok) {
    emit SchemaChanged();  // first: the destination is read while the object list refreshes
    QMetaObject::invokeMethod(this, &TImportPanel::GetDestinationSchema, Qt::QueuedConnection);
  } else if (work == TImportWork::Send || work == TImportWork::Batch) {
    // The reread follows both a successful and a failed send or batch, and the run's message is
    // kept for the progress line.
    rereadAfterImport_ = true;
    importMessage_ = Q(message);
    QMetaObject::invokeMethod(this, &TImportPanel::GetDestinationSchema, Qt::QueuedConnection);
  }
  if (work == TImportWork::Save && ok) {
    const std::string file = tab_->SavedFile().string();
    batchFile_->setText(Q(file));
    // The saved file becomes the batch file, ready for Batch Process.
    ShowResult(FormatThousands(tab_->SavedRows()) + " \"insert into\" commands saved in " + file +
                   "\r\nClick \"Batch Process\" to process the file",
               true);
  } else if (work == TImportWork::Batch) {
    results_->append(Q(AnswerAsHtml(message)));
  } else if (work == TImportWork::Send || (!ok && work == TImportWork::Check)) {
    // One report of the run, kept in the results log too; never a box per row.
    std::string report = message;
    // A failed send or check adds the path of the results log to the report.
    if (!ok) report += "\r\nThe results are kept in " + tab_->ResultsLogFile().string();
    results_->setHtml(Q(tab_->WriteResults(report)));
  } else if (!ok && !message.empty()) {
    // Any other failure with a message gets an error box; a failure without a message shows only
    // in the progress line.
    notifier_.ShowError(message);
  }
  // Runs after every kind of work, so the work buttons come back once the tab is no longer busy.
  UpdateButtons();
}

}  // namespace dorvan::ui
