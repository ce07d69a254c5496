/*
 * Builds the database comparison tab. A start page chooses what to compare with the open project,
 * and a results page lists both sides' objects, their texts and the differing parts. TCompareTab
 * owns a compare::TCompareSession and acts as its view. Handlers copy the option boxes into the
 * session's view through ReadOptions before asking the session to compare or fetch. The session
 * reports back through ShowFetchPanel, SideChanged, FetchStarted, FetchEnded and
 * ComparisonChanged, which update the headers, the fetch panel, the task list and the object list.
 * The list is a TCompareRowsModel over the session's view; in tree mode a QStandardItemModel is
 * rebuilt from the same view.
 */
#include "ui/compare_tab.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QRadioButton>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>

#include "compare/compare_setup.h"
#include "dataset/dataset_values.h"
#include "projects/project_connection.h"
#include "projects/settings_file_store.h"
#include "projects/project_store.h"
#include "projects/workbench_settings.h"
#include "projects/workspace_controller.h"
#include "ui/dialogs/apply_updates_dialog.h"
#include "ui/dialogs/connection_frame.h"
#include "ui/dialogs/dialog_env.h"
#include "ui/dialogs/qt_notifier.h"
#include "ui/qt_dispatcher.h"
#include "ui/qt_text.h"
#include "ui/sql_editor.h"
#include "chunked_apply/chunked_execution.h"
#include "util/text.h"
#include "util/word_filter.h"
#include "workspace/external_programs.h"
#include "workspace/session_chunk_sender.h"
#include "workspace/task_list.h"

namespace dorvan::ui {

using compare::TFetchSide;
using compare::TObjectState;

namespace {

// This Scintilla indicator number is set up in BuildResultsPage and filled in ShowDetails to paint
// the differing tail of a line red; the two places must use the same number.
constexpr int kMarkIndicator = 8;
// The rows facing a line only the other side has: a grey band.
constexpr int kGapMarker = 2;
// The object list and the tree both use these colours for one-sided objects, and the left only and
// right only check boxes repeat them in their style sheets.
const QColor kLeftOnlyColour(0, 0, 255);
const QColor kRightOnlyColour(0x80, 0, 0);
// These are the right header's backgrounds: SideChanged picks the first when the right side is a
// project and the second when it is a saved script from history.
const QColor kProjectHeader(0xA6, 0xCA, 0xF0);
const QColor kHistoryHeader(0xBC, 0xE0, 0xD1);

// Maps a side to its slot in header_, fetchRow_ and taskIds_: Left is 0 and any other side is 1.
int Ix(TFetchSide side) { return side == TFetchSide::Left ? 0 : 1; }

// Only the two one-sided states get a colour; every other state draws in black.
QColor StateColour(TObjectState s) {
  if (s == TObjectState::LeftOnly) return kLeftOnlyColour;
  if (s == TObjectState::RightOnly) return kRightOnlyColour;
  return QColor(Qt::black);
}

// These helpers give each widget an object name from a Latin-1 literal and return it already
// parented, so the caller only places it in a layout.
QLabel* NamedLabel(const char* name, const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

QPushButton* NamedButton(const char* name, const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

QCheckBox* NamedCheck(const char* name, const QString& text, bool checked, QWidget* parent) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setChecked(checked);
  return c;
}

// The links of the setup: flat buttons that read like links.
QPushButton* LinkButton(const char* name, const QString& text, QWidget* parent) {
  // A flat button with a pointing cursor and an underlined blue style looks like a link but still
  // emits clicked.
  auto* b = NamedButton(name, text, parent);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { color: #0645ad; text-decoration: underline; border: none; }"));
  return b;
}

// A current-project box: it shows the open project, and opening its
// drop-down opens the project manager instead of a list.
class TCurrentProjectBox : public QComboBox {
 public:
  // The callback replaces the drop-down list. SetText leaves exactly one item, so the box always
  // shows the text last given to it.
  TCurrentProjectBox(const char* name, std::function<void()> openManager, QWidget* parent)
      : QComboBox(parent), openManager_(std::move(openManager)) {
    setObjectName(QString::fromLatin1(name));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setToolTip(QObject::tr("Change the project"));
    SetText(QStringLiteral("-"));
  }
  // The box is cleared first so it never holds more than one item; after a project closes,
  // FillStartPage passes "-" and the box shows a dash.
  void SetText(const QString& text) {
    clear();
    addItem(text);
  }
  // Opening the box runs the callback, which is ChangeProject at both uses, instead of showing a
  // list.
  void showPopup() override { openManager_(); }

 private:
  std::function<void()> openManager_;
};

// Three-column project list used by the start page and the similar-projects panel. Rows are flat,
// and column 0 holds the project caption that ProjectIndex later looks up by name.
QTreeWidget* ProjectRowsList(const char* name, QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setHeaderLabels({QObject::tr("Project"), QObject::tr("Database"), QObject::tr("Server")});
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  return list;
}

}  // namespace

// The two object lists as one table: a row per object, its left item in the
// first column and its right item in the second, so the rows stay side by
// side however the view scrolls. Only the visible rows are painted.
class TCompareRowsModel : public QAbstractTableModel {
 public:
  // The model copies nothing and reads the session's view on every call, so the view must outlive
  // the model, and Reset must follow any change to its rows.
  TCompareRowsModel(const compare::TCompareView& view, QObject* parent) : QAbstractTableModel(parent), view_(view) {}
  // The empty begin/end pair makes attached views drop everything cached and ask rowCount and data
  // again.
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  int rowCount(const QModelIndex& parent) const override {
    // The model is a flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(view_.Rows().size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& index, int role) const override {
    // This guards against a row index past the view's current rows, which would otherwise index
    // out of range.
    if (!index.isValid() || static_cast<size_t>(index.row()) >= view_.Rows().size()) return {};
    const compare::TListedObject& row = view_.Rows()[static_cast<size_t>(index.row())];
    const bool left = index.column() == 0;
    // Rows present on both sides, or empty on both, show their text in both columns; a one-sided
    // row shows only in its own column. For a LeftOnly row, column 0 gives true == true and is
    // shown, while column 1 gives false == true and is blank. For a RightOnly row, column 1 gives
    // false == false and is shown.
    const bool shown = row.State == TObjectState::EmptyInBoth || row.State == TObjectState::Identical ||
                       row.State == TObjectState::Modified || (left == (row.State == TObjectState::LeftOnly));
    switch (role) {
      case Qt::DisplayRole: return shown ? Q(row.Item) : QString();
      case Qt::ForegroundRole: return StateColour(row.State);
      case Qt::FontRole: {
        QFont f;
        // Bold marks any difference: every state except Identical and EmptyInBoth.
        f.setBold(row.State != TObjectState::Identical && row.State != TObjectState::EmptyInBoth);
        return f;
      }
      case Qt::ToolTipRole: return Q(compare::StateName(row.State));
      default: return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Any section other than 0 reads as Right; columnCount gives only two.
    return section == 0 ? tr("Left") : tr("Right");
  }

 private:
  const compare::TCompareView& view_;
};

// The session is created before any page is built, because BuildResultsPage hands session_->View
// to the rows model and header buttons call session_ directly. The session goes back to the host's
// workers and to this tab as its view.
TCompareTab::TCompareTab(ICompareTabHost& host) : QWidget(nullptr), host_(host) {
  setObjectName(QStringLiteral("tsCompare"));
  dispatcher_ = std::make_unique<TQtUiDispatcher>();
  session_ = std::make_unique<compare::TCompareSession>(host_.Workers(),
                                                       static_cast<compare::ICompareSessionView&>(*this));
  // The session obtains gateway sessions only through this hook, so SessionFor's rules decide
  // which side can connect.
  session_->NewSession = [this](TFetchSide side) { return SessionFor(side); };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  stack_ = new QStackedWidget(this);
  stack_->setObjectName(QStringLiteral("pcCompare"));
  stack_->addWidget(BuildStartPage());
  stack_->addWidget(BuildResultsPage());
  layout->addWidget(stack_);
  // The fetch panel is a loose child of the tab, not of the stack, so ShowFetchPanel can float it
  // over whichever page is showing; it starts hidden.
  fetchPanel_ = qobject_cast<QFrame*>(BuildFetchPanel());
  fetchPanel_->hide();

  // The tools over the open project's data, apart from the local gateway's items.
  QMenu* tools = host_.Menu(QStringLiteral("Tools"));
  tools->addSeparator();
  QAction* open = tools->addAction(tr("Compare Databases..."));
  // The menu entry brings this tab forward and asks to return to the start page.
  // ShowCompareSplashScreen may refuse, and then the results stay shown.
  connect(open, &QAction::triggered, this, [this] {
    host_.ShowWorkspaceTab(this);
    ShowCompareSplashScreen();
  });
  // The start page is filled once here; showEvent, the project events and the similar-projects
  // panel fill it again later.
  FillStartPage();
  // A right script changed by another program is compared again when the
  // window becomes active.
  host_.Window()->installEventFilter(this);
}

TCompareTab::~TCompareTab() = default;

// Only the start page is refreshed when the tab appears, because its lists depend on projects and
// settings that may have changed elsewhere; the results page keeps its state.
void TCompareTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (stack_->currentIndex() == 0) FillStartPage();
}

// This filter is installed on three kinds of object: the tree's filter box, the host window and
// the two header file labels. Each branch tests which one sent the event.
bool TCompareTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edTreeFilter_ && event->type() == QEvent::KeyPress) {
    // Moving in the tree without leaving its filter box.
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Only arrow and page keys are forwarded to the tree, and the event is consumed so the box
    // does not also act on it. Left and right arrows and typing stay in the box.
    if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
      QApplication::sendEvent(tvObjects_, event);
      return true;
    }
  }
  // Window activation lets the session check the right script again. The event still continues to
  // the base handler.
  if (watched == host_.Window() && event->type() == QEvent::WindowActivate) {
    session_->WindowActivated();
  } else if (event->type() == QEvent::MouseButtonDblClick) {
    // A double-click on either header's file label shows that side's script in the file manager.
    // The event is consumed even when the path is empty or missing, so the label does nothing
    // else.
    for (int i = 0; i < 2; ++i) {
      if (watched != header_[i].file) continue;
      const std::filesystem::path file = session_->Side(i == 0 ? TFetchSide::Left : TFetchSide::Right).Script;
      try {
        // std::filesystem::exists can throw on a filesystem error, so the check sits inside the
        // try and failures go to the notifier.
        if (!file.empty() && std::filesystem::exists(file)) host_.ExternalPrograms().ShowInFileManager(file);
      } catch (const std::exception& e) {
        ShowError(e.what());
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- pages

QWidget* TCompareTab::BuildStartPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("tsCompareStart"));
  auto* layout = new QVBoxLayout(page);
  // This tab widget holds two tabs, "Compare Current With..." and "Compare Projects". The overlay
  // panels built further down are parented on the comparison tab itself so they can float over any
  // page.
  pcStart_ = new QTabWidget(page);
  pcStart_->setObjectName(QStringLiteral("pcCompareStart"));
  layout->addWidget(pcStart_);

  // "Compare Current With...": the open project against a project or a saved script.
  auto* current = new QWidget(pcStart_);
  auto* cl = new QVBoxLayout(current);
  auto* info = new QGridLayout();
  info->addWidget(new QLabel(tr("Current project: "), current), 0, 0);
  // Opening this box's drop-down runs ChangeProject, which opens the projects list, instead of
  // offering choices; FillStartPage sets its single line of text.
  auto* currentBox = new TCurrentProjectBox("cbCompareCurrentProject2", [this] { ChangeProject(); }, current);
  cbCurrentProject_ = currentBox;
  QFont bold = cbCurrentProject_->font();
  bold.setBold(true);
  cbCurrentProject_->setFont(bold);
  info->addWidget(cbCurrentProject_, 0, 1, Qt::AlignLeft);
  // These placeholder texts are replaced by FillStartPage with the open project's values.
  lblServerName_ = NamedLabel("lblServerName", QStringLiteral("<Server>"), current);
  lblDatabaseName_ = NamedLabel("lblDatabaseName", QStringLiteral("<Database>"), current);
  lblApplicationUrl_ = NamedLabel("lblApplicationUrl", QStringLiteral("<Tunnel>"), current);
  info->addWidget(new QLabel(tr("Server:"), current), 1, 0);
  info->addWidget(lblServerName_, 1, 1);
  info->addWidget(new QLabel(tr("Database:"), current), 2, 0);
  info->addWidget(lblDatabaseName_, 2, 1);
  info->addWidget(new QLabel(tr("Gateway:"), current), 3, 0);
  info->addWidget(lblApplicationUrl_, 3, 1);
  info->setColumnStretch(1, 1);
  cl->addLayout(info);
  auto* choices = new QHBoxLayout();
  auto* withProject = new QGroupBox(tr("Compare with other project:"), current);
  auto* wpl = new QVBoxLayout(withProject);
  lvSimilarProjects_ = ProjectRowsList("lvSimilarProjects", withProject);
  wpl->addWidget(lvSimilarProjects_);
  auto* b1 = NamedButton("bCompareSplash1", tr("Compare"), withProject);
  auto* customize = LinkButton("bEditSimilarProjects2", tr("customize ..."), withProject);
  auto* wpb = new QHBoxLayout();
  wpb->addWidget(customize);
  wpb->addStretch(1);
  wpb->addWidget(b1);
  wpl->addLayout(wpb);
  // The link passes itself so OpenSimilarProjects can place the panel just below it.
  connect(customize, &QPushButton::clicked, this, [this, customize] { OpenSimilarProjects(customize); });
  // The three choice groups share the width 3:2:2.
  choices->addWidget(withProject, 3);
  auto* withHistory = new QGroupBox(tr("Compare with history:"), current);
  auto* whl = new QVBoxLayout(withHistory);
  lbOlderDLLVersions_ = new QListWidget(withHistory);
  lbOlderDLLVersions_->setObjectName(QStringLiteral("lbOlderDLLVersions"));
  whl->addWidget(lbOlderDLLVersions_);
  auto* b2 = NamedButton("bCompareSplash2", tr("Compare"), withHistory);
  whl->addWidget(b2, 0, Qt::AlignRight);
  choices->addWidget(withHistory, 2);
  auto* withDatabase = new QGroupBox(tr("Compare with other database on the same server:"), current);
  auto* wdl = new QVBoxLayout(withDatabase);
  lbServerDatabases_ = new QListWidget(withDatabase);
  lbServerDatabases_->setObjectName(QStringLiteral("lbServerDatabases"));
  wdl->addWidget(lbServerDatabases_);
  auto* b3 = NamedButton("bCompareSplash3", tr("Compare"), withDatabase);
  auto* refreshDatabases = LinkButton("btnRefreshDatabases", tr("refresh databases"), withDatabase);
  auto* wdb = new QHBoxLayout();
  wdb->addWidget(refreshDatabases);
  wdb->addStretch(1);
  wdb->addWidget(b3);
  wdl->addLayout(wdb);
  connect(refreshDatabases, &QPushButton::clicked, this, &TCompareTab::btnRefreshDatabasesClick);
  choices->addWidget(withDatabase, 2);
  cl->addLayout(choices, 1);
  connect(b3, &QPushButton::clicked, this, &TCompareTab::bCompareSplash3Click);
  // The button and a double-click run the same handler, which reads the list's current item rather
  // than the clicked one; a double-click first makes the clicked row current.
  connect(lbServerDatabases_, &QListWidget::itemDoubleClicked, this, &TCompareTab::bCompareSplash3Click);
  pcStart_->addTab(current, tr("Compare Current With..."));
  connect(b1, &QPushButton::clicked, this, &TCompareTab::bCompareSplash1Click);
  connect(lvSimilarProjects_, &QTreeWidget::itemDoubleClicked, this, &TCompareTab::bCompareSplash1Click);
  connect(b2, &QPushButton::clicked, this, &TCompareTab::bCompareSplash2Click);
  connect(lbOlderDLLVersions_, &QListWidget::itemDoubleClicked, this, &TCompareTab::bCompareSplash2Click);

  // "Compare Projects": two connections, each from a project or typed; the
  // source becomes the open project.
  auto* projects = new QWidget(pcStart_);
  auto* pl = new QGridLayout(projects);
  // The environment is fetched once and copied into both connection frames.
  const TDialogEnv env = host_.DialogEnv();
  // Builds one side's column and writes the created widgets through the reference parameters into
  // the tab's members. This is why edFilter1_, lvProjectsList1_ and the frames can be used in the
  // connections right after the two calls.
  auto addSide = [&](int column, const QString& caption, const char* filterName, const char* listName,
                     const char* frameName, const char* currentName, QLineEdit*& filter, QTreeWidget*& list,
                     TFrameDorvanConnection*& frame) {
    auto* box = new QGroupBox(caption, projects);
    auto* bl = new QVBoxLayout(box);
    filter = new QLineEdit(box);
    filter->setObjectName(QString::fromLatin1(filterName));
    filter->setPlaceholderText(tr("Filter"));
    filter->setClearButtonEnabled(true);
    list = ProjectRowsList(listName, box);
    frame = new TFrameDorvanConnection(env, box);
    frame->setObjectName(QString::fromLatin1(frameName));
    // Two frames share the page's width: their boxes may be narrower than a dialog's.
    for (auto* edit : frame->findChildren<QLineEdit*>()) edit->setMinimumWidth(120);
    for (auto* combo : frame->findChildren<QComboBox*>()) {
      combo->setMinimumWidth(120);
      combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    }
    auto* current = LinkButton(currentName, tr("set to current"), box);
    bl->addWidget(filter);
    bl->addWidget(list, 1);
    bl->addWidget(frame);
    bl->addWidget(current, 0, Qt::AlignLeft);
    pl->addWidget(box, 0, column);
    // The frame is loaded both when the current row changes and on a click. Clicking the row that
    // is already current emits no currentItemChanged, so itemClicked is what reloads the frame
    // after the user edited it. A null item, as when the list is cleared, loads nothing.
    connect(list, &QTreeWidget::currentItemChanged, this,
            [this, list, frame](QTreeWidgetItem* item) {
              if (item) LoadFrameFromList(list, frame);
            });
    connect(list, &QTreeWidget::itemClicked, this, [this, list, frame] { LoadFrameFromList(list, frame); });
    connect(current, &QPushButton::clicked, this, [this, frame] { LoadFrameFromOpenProject(frame); });
  };
  // The source goes in grid column 0 and the target in column 2; column 1 holds the copy links
  // built next.
  addSide(0, tr("Source Project"), "edFilter1", "lvProjectsList1", "frameSource", "bSetToCurrent1", edFilter1_,
          lvProjectsList1_, frameSource_);
  addSide(2, tr("Target Project"), "edFilter2", "lvProjectsList2", "frameTarget", "bSetToCurrent2", edFilter2_,
          lvProjectsList2_, frameTarget_);
  auto* middle = new QVBoxLayout();
  middle->addStretch(1);
  auto* copyRight = LinkButton("bCopySettings1x", tr("copy settings >>"), projects);
  auto* copyLeft = LinkButton("bCopySettings2x", tr("<< copy settings"), projects);
  // This check box is created hidden; if shown, a click copies the source frame into the target,
  // just like copy settings >>.
  cbSameServers_ = NamedCheck("cbSameServers", tr("Same Servers"), false, projects);
  cbSameServers_->hide();
  middle->addWidget(copyRight);
  middle->addWidget(copyLeft);
  middle->addWidget(cbSameServers_);
  middle->addStretch(1);
  pl->addLayout(middle, 0, 1);
  auto* bCompareProjects = NamedButton("bCompareProjects", tr("Compare"), projects);
  pl->addWidget(bCompareProjects, 1, 2, Qt::AlignRight);
  pl->setRowStretch(0, 1);
  pl->setColumnStretch(0, 1);
  pl->setColumnStretch(2, 1);
  // Two frames side by side are wider than the window may be: the page
  // scrolls rather than widening the window and squeezing the object tree.
  auto* projectsScroll = new QScrollArea(pcStart_);
  projectsScroll->setFrameShape(QFrame::NoFrame);
  projectsScroll->setWidgetResizable(true);
  projectsScroll->setWidget(projects);
  pcStart_->addTab(projectsScroll, tr("Compare Projects"));
  // Each keystroke refills its list, and the current row is kept when it still passes the filter.
  connect(edFilter1_, &QLineEdit::textChanged, this,
          [this](const QString& t) { FillProjectList(lvProjectsList1_, t, true); });
  connect(edFilter2_, &QLineEdit::textChanged, this,
          [this](const QString& t) { FillProjectList(lvProjectsList2_, t, true); });
  connect(copyRight, &QPushButton::clicked, this, [this] { frameTarget_->LoadFromFrameX(*frameSource_); });
  connect(cbSameServers_, &QCheckBox::clicked, this, [this] { frameTarget_->LoadFromFrameX(*frameSource_); });
  connect(copyLeft, &QPushButton::clicked, this, [this] { frameSource_->LoadFromFrameX(*frameTarget_); });
  connect(bCompareProjects, &QPushButton::clicked, this, &TCompareTab::bCompareProjectsClick);

  // "Test connection", shown over the tab while a frame's connection is tested.
  panelTestConnection_ = new QFrame(this);
  panelTestConnection_->setObjectName(QStringLiteral("panelTestConnection"));
  panelTestConnection_->setFrameShape(QFrame::Box);
  panelTestConnection_->setAutoFillBackground(true);
  auto* tl = new QVBoxLayout(panelTestConnection_);
  auto* testCaption = new QLabel(tr("Test connection"), panelTestConnection_);
  QFont boldCaption = testCaption->font();
  boldCaption.setBold(true);
  testCaption->setFont(boldCaption);
  lblTestConnection_ = NamedLabel("lblTestConnection", {}, panelTestConnection_);
  tl->addWidget(testCaption);
  tl->addWidget(lblTestConnection_);
  panelTestConnection_->hide();

  // "Define similar projects": the projects "Compare with other project:" offers.
  panelSimilarProjects_ = new QFrame(this);
  panelSimilarProjects_->setObjectName(QStringLiteral("panelSimilarProjects"));
  panelSimilarProjects_->setFrameShape(QFrame::Box);
  panelSimilarProjects_->setAutoFillBackground(true);
  // The panel keeps this fixed size because it sits outside any layout; OpenSimilarProjects uses
  // its width and height to keep it inside the tab.
  panelSimilarProjects_->resize(760, 360);
  auto* sl = new QGridLayout(panelSimilarProjects_);
  auto* similarCaption = new QLabel(tr("Define similar projects"), panelSimilarProjects_);
  similarCaption->setFont(boldCaption);
  auto* captionButton = NamedButton("bCloseSimilarProjects", QStringLiteral("x"), panelSimilarProjects_);
  captionButton->setFixedWidth(24);
  // Both the x button and OK call ApplySimilarProjects, so closing the panel also saves the
  // selection.
  captionButton->setToolTip(tr("Keep the selected projects"));
  sl->addWidget(similarCaption, 0, 0, 1, 2);
  sl->addWidget(captionButton, 0, 2, Qt::AlignRight);
  auto* filterRow = new QHBoxLayout();
  filterRow->addWidget(new QLabel(tr("Filter:"), panelSimilarProjects_));
  edProjectFilter_ = new QLineEdit(panelSimilarProjects_);
  edProjectFilter_->setObjectName(QStringLiteral("edProjectFilter"));
  edProjectFilter_->setClearButtonEnabled(true);
  filterRow->addWidget(edProjectFilter_);
  sl->addLayout(filterRow, 1, 0);
  sl->addWidget(new QLabel(tr("All projects"), panelSimilarProjects_), 2, 0);
  sl->addWidget(new QLabel(tr("Selected projects"), panelSimilarProjects_), 2, 2);
  lvSimilarProjectsAll_ = ProjectRowsList("lvSimilarProjectsAll", panelSimilarProjects_);
  lvSimilarProjectsSelected_ = ProjectRowsList("lvSimilarProjectsSelected", panelSimilarProjects_);
  sl->addWidget(lvSimilarProjectsAll_, 3, 0);
  sl->addWidget(lvSimilarProjectsSelected_, 3, 2);
  auto* moves = new QVBoxLayout();
  auto* add = NamedButton("btnSimilarAdd", QStringLiteral(">"), panelSimilarProjects_);
  auto* remove = NamedButton("btnSimilarRemove", QStringLiteral("<"), panelSimilarProjects_);
  add->setFixedWidth(32);
  remove->setFixedWidth(32);
  moves->addStretch(1);
  moves->addWidget(add);
  moves->addWidget(remove);
  moves->addStretch(1);
  sl->addLayout(moves, 3, 1);
  auto* apply = NamedButton("bApplySimilarDatabases", tr("OK"), panelSimilarProjects_);
  sl->addWidget(apply, 4, 2, Qt::AlignRight);
  sl->setColumnStretch(0, 1);
  sl->setColumnStretch(2, 1);
  panelSimilarProjects_->hide();
  connect(edProjectFilter_, &QLineEdit::textChanged, this, &TCompareTab::FilterSimilarProjects);
  connect(add, &QPushButton::clicked, this, &TCompareTab::AddSimilarProject);
  connect(lvSimilarProjectsAll_, &QTreeWidget::itemDoubleClicked, this, &TCompareTab::AddSimilarProject);
  connect(remove, &QPushButton::clicked, this, &TCompareTab::RemoveSimilarProject);
  connect(lvSimilarProjectsSelected_, &QTreeWidget::itemDoubleClicked, this, &TCompareTab::RemoveSimilarProject);
  connect(apply, &QPushButton::clicked, this, &TCompareTab::ApplySimilarProjects);
  connect(captionButton, &QPushButton::clicked, this, &TCompareTab::ApplySimilarProjects);
  return page;
}

// Builds one side's header into header_[Ix(side)]. Only the left side gets a current-project box
// in h.project; the right gets the project/history choosers, which is why SideChanged checks
// h.project before using it.
QWidget* TCompareTab::BuildHeader(TFetchSide side) {
  const bool left = side == TFetchSide::Left;
  THeader& h = header_[Ix(side)];
  h.panel = new QFrame(this);
  h.panel->setObjectName(left ? QStringLiteral("panelLeftHeader") : QStringLiteral("panelRightHeader"));
  h.panel->setFrameShape(QFrame::StyledPanel);
  h.panel->setAutoFillBackground(true);
  auto* g = new QGridLayout(h.panel);
  g->setContentsMargins(6, 4, 6, 4);
  g->setVerticalSpacing(2);
  h.title = new QLabel(left ? tr("Left database") : tr("Right Database"), h.panel);
  QFont bold = h.title->font();
  bold.setBold(true);
  h.title->setFont(bold);
  QWidget* choosers = nullptr;
  if (left) {
    h.project = new TCurrentProjectBox("cbCompareCurrentProject", [this] { ChangeProject(); }, h.panel);
    h.project->setFont(bold);
  } else {
    choosers = BuildRightChoosers(h.panel);
  }
  h.server = NamedLabel(left ? "lblServerNameLeft" : "lblServerNameRight", {}, h.panel);
  h.database = NamedLabel(left ? "lblDatabaseLeft" : "lblDatabaseRight", {}, h.panel);
  h.tunnel = NamedLabel(left ? "lblTunnerLeft" : "lblTunnerRight", {}, h.panel);
  // eventFilter handles a double-click on this label, which shows the side's script file in the
  // file manager.
  h.file = NamedLabel(left ? "lblLeftDdlFileName" : "lblRightDdlFileName", {}, h.panel);
  h.file->setTextInteractionFlags(Qt::TextSelectableByMouse);
  h.fetch = NamedButton(left ? "bGetDBSchemaInternal" : "bGetDBSchemaExternal", tr("Fetch schema"), h.panel);
  h.fetch->setToolTip(tr("Fetch this side's schema script from its database again"));
  h.file->setToolTip(tr("Double-click: show the file in the file manager"));
  h.file->installEventFilter(this);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(4);
  buttons->addWidget(h.fetch);
  g->addWidget(h.title, 0, 0);
  // The right side's choosers get a line of their own: a saved script's name is long.
  const int r = left ? 1 : 2;
  if (left) g->addWidget(h.project, 0, 1, 1, 2, Qt::AlignLeft);
  else g->addWidget(choosers, 1, 0, 1, 4);
  g->addLayout(buttons, 0, 3, Qt::AlignRight);
  g->addWidget(new QLabel(tr("Server:"), h.panel), r, 0);
  g->addWidget(h.server, r, 1);
  g->addWidget(new QLabel(tr("Database:"), h.panel), r, 2, Qt::AlignRight);
  g->addWidget(h.database, r, 3);
  g->addWidget(new QLabel(tr("Gateway:"), h.panel), r + 1, 0);
  g->addWidget(h.tunnel, r + 1, 1, 1, 3);
  g->addWidget(h.file, r + 2, 0, 1, 4);
  if (left) {
    auto* view = NamedButton("bViewLeftDDL", tr("View script"), h.panel);
    view->setToolTip(tr("The open project's schema script in the \"DDL Script\" panel"));
    // Both buttons are inserted at position 0, so the final order is New session, View script,
    // then Fetch schema.
    buttons->insertWidget(0, view);
    auto* launch = NamedButton("bLaunchInstance_Left", tr("New session"), h.panel);
    launch->setToolTip(tr("Start another session of the program, without a project"));
    buttons->insertWidget(0, launch);
    connect(launch, &QPushButton::clicked, this, &TCompareTab::LaunchSessionWithoutProject);
    connect(view, &QPushButton::clicked, this, [this] {
      host_.ShowDatabaseText();
    });
  }
  g->setColumnStretch(1, 1);
  // The lambda captures left by value, so each header's Fetch schema button fetches only its own
  // side.
  connect(h.fetch, &QPushButton::clicked, this, [this, left] { left ? session_->FetchLeft() : session_->FetchRight(); });
  return h.panel;
}

QWidget* TCompareTab::BuildResultsPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("tsCompareResults"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);

  // Top bar.
  auto* top = new QHBoxLayout();
  auto* caption = new QLabel(tr("Database Comparison"), page);
  QFont big = caption->font();
  big.setBold(true);
  // The caption's font is 1.2 times the default point size, so a 9 pt default becomes 10.8 pt.
  big.setPointSizeF(big.pointSizeF() * 1.2);
  caption->setFont(big);
  top->addWidget(caption);
  top->addStretch(1);
  cbInverse_ = NamedCheck("cbInverseCompare", tr("Inverse"), false, page);
  cbInverse_->setToolTip(tr("Show the right side's script on the left"));
  auto* bExtScripts = NamedButton("bCompareDatabasesWinmerge", tr("Compare scripts externally"), page);
  bRefreshBoth_ = NamedButton("bRefreshBoth", tr("Refresh"), page);
  bRefreshBoth_->setToolTip(tr("Fetch both schema scripts again and compare"));
  bNewComparison_ = NamedButton("bNewComparison", tr("New comparison"), page);
  auto* bClose = NamedButton("bCloseComparison", QStringLiteral("x"), page);
  // Hidden: the current-project box does the same.
  auto* changeProject = LinkButton("lnkChangeProject", tr("change project"), page);
  changeProject->hide();
  top->addWidget(changeProject);
  connect(changeProject, &QPushButton::clicked, this, &TCompareTab::ChangeProject);
  bClose->setFixedWidth(28);
  for (QWidget* w : std::initializer_list<QWidget*>{cbInverse_, bExtScripts, bRefreshBoth_, bNewComparison_, bClose})
    top->addWidget(w);
  layout->addLayout(top);
  // Inverse swaps the two header titles and moves the panel that now stands for the left side to
  // splitter position 0. insertWidget on an existing child moves it rather than adding a copy. The
  // session then compares again with Inverse set.
  connect(cbInverse_, &QCheckBox::toggled, this, [this](bool on) {
    session_->Inverse = on;
    header_[0].title->setText(on ? tr("Right Database") : tr("Left database"));
    header_[1].title->setText(on ? tr("Left database") : tr("Right Database"));
    // The header of the side shown on the left stands on the left.
    headers_->insertWidget(0, on ? header_[1].panel : header_[0].panel);
    session_->CompareNow();
  });
  connect(bExtScripts, &QPushButton::clicked, this, &TCompareTab::CompareScriptsExternally);
  connect(bRefreshBoth_, &QPushButton::clicked, this, &TCompareTab::bRefreshBothClick);
  connect(bNewComparison_, &QPushButton::clicked, this, &TCompareTab::ShowCompareSplashScreen);
  connect(bClose, &QPushButton::clicked, this, &TCompareTab::ShowCompareSplashScreen);

  // The two headers on a splitter.
  headers_ = new QSplitter(Qt::Horizontal, page);
  headers_->setObjectName(QStringLiteral("splitterHeaders"));
  headers_->addWidget(BuildHeader(TFetchSide::Left));
  headers_->addWidget(BuildHeader(TFetchSide::Right));
  headers_->setChildrenCollapsible(false);
  layout->addWidget(headers_);

  // Filters, types, states and options.
  auto* filters = new QHBoxLayout();
  lblFilter_ = new QLabel(tr("Filter:"), page);
  filters->addWidget(lblFilter_);
  edFilter_ = new QLineEdit(page);
  edFilter_->setObjectName(QStringLiteral("edFilter"));
  edFilter_->setClearButtonEnabled(true);
  edFilter_->setPlaceholderText(tr("words, -word, \"a phrase\""));
  edFilter_->setMinimumWidth(160);
  filters->addWidget(edFilter_, 1);
  bShowTables_ = NamedCheck("bShowTables", tr("Tables"), true, page);
  bShowViews_ = NamedCheck("bShowViews", tr("Views"), true, page);
  bShowSPs_ = NamedCheck("bShowSPs", tr("Stored Procs"), true, page);
  bShowOther_ = NamedCheck("bShowOther", tr("Other Object"), true, page);
  cbIdentical_ = NamedCheck("cbIdentical", tr("identical"), true, page);
  cbLeftOnly_ = NamedCheck("cbLeftOnly", tr("left only"), true, page);
  cbRightOnly_ = NamedCheck("cbRightOnly", tr("right only"), true, page);
  cbModified_ = NamedCheck("cbModified", tr("modified"), true, page);
  cbLeftOnly_->setStyleSheet(QStringLiteral("color: #0000ff;"));
  cbRightOnly_->setStyleSheet(QStringLiteral("color: #800000;"));
  for (QCheckBox* c : {bShowTables_, bShowViews_, bShowSPs_, bShowOther_}) filters->addWidget(c);
  filters->addSpacing(12);
  for (QCheckBox* c : {cbIdentical_, cbLeftOnly_, cbRightOnly_, cbModified_}) filters->addWidget(c);
  filters->addSpacing(12);
  auto* bSwitch = NamedButton("bSwitchListBox", tr("Switch"), page);
  bSwitch->setToolTip(tr("List or tree"));
  filters->addWidget(bSwitch);
  auto* bOptions = NamedButton("bCompareOptions", tr("Options"), page);
  bOptions->setCheckable(true);
  filters->addWidget(bOptions);
  layout->addLayout(filters);

  auto* options = new QFrame(page);
  options->setObjectName(QStringLiteral("panelComparisonOptions"));
  options->setFrameShape(QFrame::StyledPanel);
  auto* ol = new QHBoxLayout(options);
  ol->setContentsMargins(6, 2, 6, 2);
  // These defaults are what the first comparison uses, since every compare path calls ReadOptions
  // to copy all the boxes into the session.
  cbSortFields_ = NamedCheck("cbSortFields", tr("Ignore field order (Sort fields)"), true, options);
  cbCaseSensitive_ = NamedCheck("cbCaseSensitive", tr("Case Sensitive"), false, options);
  cbTrim_ = NamedCheck("cbTrim", tr("Trim"), true, options);
  cbIgnoreOwners_ = NamedCheck("cbIgnoreOwners", tr("Ignore owners"), true, options);
  cbSpSingleLine_ = NamedCheck("cbObjectTextAsSingleLine", tr("Sp as single line"), true, options);
  cbIgnoreComments_ = NamedCheck("cbIgnoreComments", tr("Ignore comments"), true, options);
  cbIgnoreCollations_ = NamedCheck("cbIgnoreColumnCollations", tr("Ignore collations"), true, options);
  for (QCheckBox* c : {cbSortFields_, cbCaseSensitive_, cbTrim_, cbIgnoreOwners_, cbSpSingleLine_, cbIgnoreComments_,
                       cbIgnoreCollations_})
    ol->addWidget(c);
  ol->addWidget(new QLabel(tr("Ignore lines containing:"), options));
  edIgnoreLines_ = new QLineEdit(options);
  edIgnoreLines_->setObjectName(QStringLiteral("edIgnoreLines"));
  ol->addWidget(edIgnoreLines_, 1);
  auto* bCompare = NamedButton("bCompare", tr("Compare"), options);
  ol->addWidget(bCompare);
  options->hide();
  layout->addWidget(options);
  // The checkable Options button shows and hides this frame directly.
  connect(bOptions, &QPushButton::toggled, options, &QWidget::setVisible);
  // The Compare button applies every option, including those that only take effect on a fresh
  // comparison, and compares again.
  connect(bCompare, &QPushButton::clicked, this, [this] {
    ReadOptions();
    session_->CompareNow();
  });

  // The objects over the details.
  auto* split = new QSplitter(Qt::Vertical, page);
  split->setObjectName(QStringLiteral("splitterCompare"));
  // Index 0 of this stack is the list and index 1 is the tree panel; TreeMode tests for index 1.
  objectsStack_ = new QStackedWidget(split);
  lvObjects_ = new QTableView(objectsStack_);
  lvObjects_->setObjectName(QStringLiteral("lvObjects"));
  // The model reads session_->View directly, so it relies on the session built in the constructor
  // before this page.
  rowsModel_ = new TCompareRowsModel(session_->View, lvObjects_);
  lvObjects_->setModel(rowsModel_);
  lvObjects_->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvObjects_->setSelectionMode(QAbstractItemView::SingleSelection);
  lvObjects_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvObjects_->setShowGrid(false);
  lvObjects_->setWordWrap(false);
  lvObjects_->verticalHeader()->hide();
  // Rows are the font height plus 4 pixels, so a 13 pixel font gives 17 pixel rows.
  lvObjects_->verticalHeader()->setDefaultSectionSize(lvObjects_->fontMetrics().height() + 4);
  lvObjects_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  lvObjects_->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* treePanel = new QWidget(objectsStack_);
  treePanel->setObjectName(QStringLiteral("panelTree"));
  auto* treeLayout = new QVBoxLayout(treePanel);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  treeLayout->setSpacing(2);
  edTreeFilter_ = new QLineEdit(treePanel);
  edTreeFilter_->setObjectName(QStringLiteral("edTreeFilter"));
  edTreeFilter_->setClearButtonEnabled(true);
  edTreeFilter_->setPlaceholderText(tr("Filter the tree: words, -word, \"a phrase\""));
  // The tab's eventFilter forwards this box's arrow and page keys to the tree.
  edTreeFilter_->installEventFilter(this);
  tvObjects_ = new QTreeView(treePanel);
  tvObjects_->setObjectName(QStringLiteral("tvObjects"));
  // RebuildTree clears and refills this model on every change while tree mode is on.
  treeModel_ = new QStandardItemModel(tvObjects_);
  tvObjects_->setModel(treeModel_);
  tvObjects_->setHeaderHidden(true);
  tvObjects_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvObjects_->setUniformRowHeights(true);
  tvObjects_->setContextMenuPolicy(Qt::CustomContextMenu);
  objectsStack_->addWidget(lvObjects_);
  treeLayout->addWidget(edTreeFilter_);
  treeLayout->addWidget(tvObjects_, 1);
  objectsStack_->addWidget(treePanel);

  auto* detailArea = new QWidget(split);
  auto* dl = new QVBoxLayout(detailArea);
  dl->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QHBoxLayout();
  edSelectedObject_ = NamedLabel("edSelectedObjectName", {}, detailArea);
  edSelectedObject_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = edSelectedObject_->font();
  bold.setBold(true);
  edSelectedObject_->setFont(bold);
  auto* bCopyLeft = NamedButton("bCopyText1", tr("Copy object text"), detailArea);
  auto* bToRight = NamedButton("bCopyLeftToRight", tr("Update >>"), detailArea);
  auto* bToLeft = NamedButton("bCopyRightToLeft", tr("<< Update"), detailArea);
  auto* bExternal = NamedButton("bWinMerge", tr("Compare externally"), detailArea);
  auto* bCopyRight = NamedButton("bCopyText2", tr("Copy object text"), detailArea);
  bToRight->setToolTip(tr("A script that brings the left object to the right database"));
  bToLeft->setToolTip(tr("A script that brings the right object to the left database"));
  bar->addWidget(bCopyLeft);
  bar->addWidget(edSelectedObject_, 1, Qt::AlignCenter);
  bar->addWidget(bToRight);
  bar->addWidget(bToLeft);
  bar->addWidget(bExternal);
  bar->addWidget(bCopyRight);
  dl->addLayout(bar);
  auto* detailSplit = new QSplitter(Qt::Horizontal, detailArea);
  for (int i = 0; i < 2; ++i) {
    auto* d = new TSqlEditor(detailSplit);
    d->setObjectName(i == 0 ? QStringLiteral("ListBox1") : QStringLiteral("ListBox2"));
    d->setReadOnly(true);
    d->setContextMenuPolicy(Qt::CustomContextMenu);
    // The indicator draws the marked text itself in red, beneath the other layers, rather than
    // boxing it.
    d->SendScintilla(QsciScintillaBase::SCI_INDICSETSTYLE, kMarkIndicator, QsciScintillaBase::INDIC_TEXTFORE);
    d->SendScintilla(QsciScintillaBase::SCI_INDICSETFORE, kMarkIndicator, QColor(Qt::red));
    d->SendScintilla(QsciScintillaBase::SCI_INDICSETUNDER, kMarkIndicator, true);
    // Lines marked as gaps get a light grey background through this marker.
    d->markerDefine(QsciScintilla::Background, kGapMarker);
    d->setMarkerBackgroundColor(QColor(0xe4, 0xe4, 0xe4), kGapMarker);
    details_[i] = d;
    detailSplit->addWidget(d);
    connect(d, &QWidget::customContextMenuRequested, this,
            [this, i, d](const QPoint& p) { ShowDetailMenu(i == 0, d->mapToGlobal(p)); });
  }
  // The two details scroll together.
  for (int i = 0; i < 2; ++i) {
    QsciScintilla* a = details_[i];
    QsciScintilla* b = details_[1 - i];
    // Each editor drives the other's scroll bars. setValue with the value already held emits
    // nothing, so the pair does not loop.
    connect(a->verticalScrollBar(), &QScrollBar::valueChanged, b->verticalScrollBar(), &QScrollBar::setValue);
    connect(a->horizontalScrollBar(), &QScrollBar::valueChanged, b->horizontalScrollBar(), &QScrollBar::setValue);
  }
  dl->addWidget(detailSplit, 1);
  split->addWidget(objectsStack_);
  split->addWidget(detailArea);
  // The object list and the details share the height 2:3.
  split->setStretchFactor(0, 2);
  split->setStretchFactor(1, 3);
  layout->addWidget(split, 1);
  lblSummary_ = NamedLabel("lblCompareSummary", {}, page);
  layout->addWidget(lblSummary_);

  // Every keystroke in the top filter refilters the current comparison; the scripts are not
  // compared again.
  connect(edFilter_, &QLineEdit::textChanged, this, &TCompareTab::bFilterClick);
  // The tree's box filters through the top filter, which tree mode hides.
  connect(edTreeFilter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Only a differing text is copied, so edFilter_'s own textChanged runs bFilterClick once per
    // keystroke.
    if (edFilter_->text() != text) edFilter_->setText(text);
  });
  // These boxes only refilter the existing comparison; the other options wait for the Compare
  // button, except Ignore owners below.
  for (QCheckBox* c : {bShowTables_, bShowViews_, bShowSPs_, bShowOther_, cbIdentical_, cbLeftOnly_, cbRightOnly_,
                       cbModified_, cbCaseSensitive_, cbTrim_})
    connect(c, &QCheckBox::toggled, this, &TCompareTab::bFilterClick);
  // Options that change how objects are cut compare again.
  connect(cbIgnoreOwners_, &QCheckBox::toggled, this, [this] {
    ReadOptions();
    session_->CompareNow();
  });
  connect(bSwitch, &QPushButton::clicked, this, &TCompareTab::bSwitchListBoxClick);
  // rebuilding_ mutes the selection changes that ComparisonChanged and SelectObject make
  // themselves, so they do not feed back into SelectRow.
  connect(lvObjects_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (!rebuilding_) SelectRow(current.isValid() ? current.row() : -1);
          });
  connect(tvObjects_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // Group rows have no parent and select nothing; only object nodes under a group reach
            // SelectObject.
            if (rebuilding_ || !current.isValid() || !current.parent().isValid()) return;
            SelectObject(current.data().toString());
          });
  connect(lvObjects_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { ShowObjectMenu(lvObjects_->viewport()->mapToGlobal(p)); });
  connect(tvObjects_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    // A right-click first makes the node under the pointer current, so the menu acts on that node.
    // A click on empty space keeps the old selection.
    const QModelIndex at = tvObjects_->indexAt(p);
    if (at.isValid()) tvObjects_->setCurrentIndex(at);
    ShowObjectMenu(tvObjects_->viewport()->mapToGlobal(p));
  });
  connect(bCopyLeft, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(Q(session_->View.CopyObjectText(true))); });
  connect(bCopyRight, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(Q(session_->View.CopyObjectText(false))); });
  connect(bToRight, &QPushButton::clicked, this, [this] { CopyObject(true); });
  connect(bToLeft, &QPushButton::clicked, this, [this] { CopyObject(false); });
  connect(bExternal, &QPushButton::clicked, this, &TCompareTab::CompareObjectExternally);
  return page;
}

// Builds two progress rows: row 0 for the source (left) and row 1 for the target (right), indexed
// like Ix. SideChanged fills their texts, colours and progress.
QWidget* TCompareTab::BuildFetchPanel() {
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("panelGenerateDatabaseSchema"));
  panel->setFrameShape(QFrame::Box);
  panel->setAutoFillBackground(true);
  panel->setStyleSheet(QStringLiteral("#panelGenerateDatabaseSchema { background: #fffbe6; }"));
  auto* g = new QGridLayout(panel);
  auto* caption = new QLabel(tr("Generate Database Schema"), panel);
  QFont bold = caption->font();
  bold.setBold(true);
  caption->setFont(bold);
  g->addWidget(caption, 0, 0, 1, 4);
  for (int i = 0; i < 2; ++i) {
    TFetchRow& r = fetchRow_[i];
    r.name = new QLabel(i == 0 ? tr("Source (left):") : tr("Target (right):"), panel);
    r.status = NamedLabel(i == 0 ? "lblSourceStatus" : "lblTargetStatus", {}, panel);
    r.bytes = NamedLabel(i == 0 ? "lblSourceBytes" : "lblTargetBytes", {}, panel);
    r.bytes->setMinimumWidth(160);
    r.bar = new QProgressBar(panel);
    r.bar->setObjectName(i == 0 ? QStringLiteral("pbSource") : QStringLiteral("pbTarget"));
    r.bar->setTextVisible(false);
    r.bar->setFixedWidth(140);
    g->addWidget(r.name, i + 1, 0);
    g->addWidget(r.bar, i + 1, 1);
    g->addWidget(r.bytes, i + 1, 2);
    g->addWidget(r.status, i + 1, 3);
  }
  bCancelFetch_ = NamedButton("bCancelGenerateSchema", tr("Cancel"), panel);
  g->addWidget(bCancelFetch_, 3, 3, Qt::AlignRight);
  // The same button cancels a running fetch or closes the panel; the session decides which, and
  // ShowFetchPanel sets the caption.
  connect(bCancelFetch_, &QPushButton::clicked, this, [this] { session_->CancelOrClosePanel(); });
  // This is only the starting size; ShowFetchPanel calls adjustSize before each show.
  panel->resize(520, 120);
  return panel;
}

// ---------------------------------------------------------------- projects

std::unique_ptr<TGatewaySession> TCompareTab::SessionFor(TFetchSide side) const {
  // With no open project neither side gets a session. The left side uses the open project's own
  // connection. The right side gets one only when it is a project still found in the store under
  // the name saved in rightProject_, so callers must handle a null result.
  if (!host_.Workspace().CurrentProject()) return nullptr;
  if (side == TFetchSide::Left) return host_.Workspace().NewProjectSession();
  if (session_->RightType() != compare::TRightType::Project) return nullptr;
  const int index = ProjectIndex(Q(rightProject_.ProjectName));
  if (index < 0) return nullptr;
  TProjectDetails details;
  host_.Store().GetProjectDetails(index, details);
  // The connection starts from the main settings and the project's folder, and the stored
  // project's own values are then laid over it.
  TConnectionSettings connection = ProjectConnection(host_.MainSettings(), details.ProjectFolder());
  ApplyProjectConnection(host_.Store().Projects()[static_cast<size_t>(index)], connection);
  auto session = std::make_unique<TGatewaySession>(connection);
  session->SetNotifier(&host_.Notifier());
  return session;
}

// An empty name gives -1 without asking the store; otherwise the store's lookup decides, and every
// caller treats a negative result as not found.
int TCompareTab::ProjectIndex(const QString& name) const {
  return name.isEmpty() ? -1 : host_.Store().IndexOfProject(S(name));
}

// Both project events hand the change to the session, refill the start page and go back to it, so
// the previous project's results are no longer shown.
void TCompareTab::ProjectOpened(const TProject& project, const TProjectDetails& details) {
  session_->SetOpenProject(&project, &details);
  FillStartPage();
  stack_->setCurrentIndex(0);
}

void TCompareTab::ProjectClosed() {
  session_->SetOpenProject(nullptr, nullptr);
  FillStartPage();
  stack_->setCurrentIndex(0);
}

// Lists projects that are not deleted, and leaves out the open one unless withOpenProject is set.
// WordFilter tests each row against caption, database and server joined with no separator.
void TCompareTab::FillProjectList(QTreeWidget* list, const QString& filter, bool withOpenProject) {
  const TProject* open = host_.Workspace().CurrentProject();
  std::vector<std::string> names;
  for (const TProject& p : host_.Store().Projects())
    if (!p.Deleted() && (withOpenProject || !open || p.Id != open->Id)) names.push_back(p.ProjectName);
  const WordFilter words(S(filter));
  const QString keep = list->currentItem() ? list->currentItem()->text(0) : QString();
  // Filling again keeps the row without loading its frame again.
  const QSignalBlocker quiet(list);
  // With signals blocked, clearing and re-selecting raise no currentItemChanged, so the side's
  // connection frame keeps any edits.
  list->clear();
  for (const compare::TProjectRow& r : compare::ProjectRows(host_.Store().Projects(), names)) {
    if (!words.Accepts(r.Caption + r.Database + r.Server)) continue;
    auto* item = new QTreeWidgetItem(list, {Q(r.Caption), Q(r.Database), Q(r.Server)});
    // The old current row is found again by caption only; a row that no longer passes the filter
    // leaves nothing current.
    if (Q(r.Caption) == keep) list->setCurrentItem(item);
  }
}

// Fills the start page from the session's left side and the host's settings. It is safe to call
// again at any time because each list is cleared before it is filled.
void TCompareTab::FillStartPage() {
  const compare::TSideInfo& left = session_->Side(TFetchSide::Left);
  static_cast<TCurrentProjectBox*>(cbCurrentProject_)->SetText(left.ProjectName.empty() ? QStringLiteral("-")
                                                                                          : Q(left.ProjectName));
  lblServerName_->setText(Q(left.Server));
  lblDatabaseName_->setText(Q(left.Database));
  lblApplicationUrl_->setText(Q(left.Tunnel));
  // The similar projects of the open project; all others while none is declared.
  const std::vector<std::string>& similar = host_.ProjectSettings().SimilarProjects;
  // With no open project or no declared similar projects, every other project is offered,
  // unfiltered.
  if (left.ProjectName.empty() || similar.empty()) {
    FillProjectList(lvSimilarProjects_, {}, false);
  } else {
    const QString keep = lvSimilarProjects_->currentItem() ? lvSimilarProjects_->currentItem()->text(0) : QString();
    // The declared similar names are listed in the store's row form. The current row is then
    // restored by exact caption, since FillRows clears the selection.
    FillRows(lvSimilarProjects_, compare::ProjectRows(host_.Store().Projects(), similar));
    const auto kept = lvSimilarProjects_->findItems(keep, Qt::MatchExactly);
    if (!keep.isEmpty() && !kept.isEmpty()) lvSimilarProjects_->setCurrentItem(kept.front());
  }
  FillProjectList(lvProjectsList1_, edFilter1_->text(), true);
  FillProjectList(lvProjectsList2_, edFilter2_->text(), true);
  // The databases of the server, as the toolbar's list has them.
  lbServerDatabases_->clear();
  // The database names come from the host, so they can be stale until refresh databases is
  // clicked.
  lbServerDatabases_->addItems(host_.DatabaseNames());
  lbOlderDLLVersions_->clear();
  // The history list is read from the folder of the left script; with no left script it stays
  // empty.
  if (!left.Script.empty())
    for (const std::string& name : compare::HistoryFileNames(left.Script.parent_path()))
      lbOlderDLLVersions_->addItem(Q(name));
}

// ---------------------------------------------------------------- start page actions

void TCompareTab::ShowResultsPage() {
  // The header splitter is split evenly with at least 100 pixels a side. A 900 pixel width gives
  // 450 and 450; a 150 pixel width gives 100 and 100.
  stack_->setCurrentIndex(1);
  const int half = std::max(100, headers_->width() / 2);
  headers_->setSizes({half, half});
}

void TCompareTab::bCompareSplash1Click() {
  QTreeWidgetItem* row = lvSimilarProjects_->currentItem();
  if (!row) {
    host_.ShowAlert(tr("Select a project to compare with"));
    return;
  }
  if (host_.Tasks().TasksInProgress()) {
    ShowError("You cannot start a comparison while tasks are in progress.");
    return;
  }
  // ProjectIndex returns -1 when the caption is no longer in the store, and CompareWithProject
  // then does nothing.
  CompareWithProject(ProjectIndex(row->text(0)));
}

void TCompareTab::bCompareSplash3Click() {
  QListWidgetItem* row = lbServerDatabases_->currentItem();
  const TProject* open = host_.Workspace().CurrentProject();
  if (!row || !open) {
    host_.ShowAlert(tr("Select a database to compare with"));
    return;
  }
  if (host_.Tasks().TasksInProgress()) {
    ShowError("You cannot start a comparison while tasks are in progress.");
    return;
  }
  // The open project is copied, so the Id check below uses the values from before the store
  // lookup.
  const TProject current = *open;
  int index = -1;
  try {
    index = compare::ProjectForOtherDatabase(host_.Store(), current, S(row->text()));
  } catch (const std::exception& e) {
    ShowError(e.what());
    return;
  }
  // A lookup that lands on the open project itself is refused, so no database is compared with
  // itself this way.
  if (index >= 0 && host_.Store().Projects()[static_cast<size_t>(index)].Id == current.Id) {
    ShowError("The open project is on that database");
    return;
  }
  CompareWithProject(index);
}

// The right project is stored first because SessionFor reads rightProject_ when the session asks
// for the right connection. The options are read and the results page shown before the session
// starts.
void TCompareTab::CompareWithProject(int index) {
  if (index < 0 || !host_.Workspace().CurrentProject()) return;
  rightProject_ = host_.Store().Projects()[static_cast<size_t>(index)];
  TProjectDetails details;
  host_.Store().GetProjectDetails(index, details);
  ReadOptions();
  ShowResultsPage();
  session_->CompareWithProject(rightProject_, details);
}

void TCompareTab::bCompareSplash2Click() {
  QListWidgetItem* row = lbOlderDLLVersions_->currentItem();
  const compare::TSideInfo& left = session_->Side(TFetchSide::Left);
  if (!row || left.Script.empty()) {
    host_.ShowAlert(tr("Select a saved script to compare with"));
    return;
  }
  ReadOptions();
  ShowResultsPage();
  // The saved script is expected next to the left script: its folder joined with the picked file
  // name.
  session_->CompareWithHistory(left.Script.parent_path() / S(row->text()).c_str());
}

// The frames' connections tested as the window does it: on a worker, with
// the "Test connection" panel on the tab and the window usable meanwhile.
class TFramesCheck : public compare::IConnectionsCheck {
 public:
  // This adapter lets compare::PrepareConnectionsComparison test the tab's two frames and ask
  // about running tasks without knowing about widgets.
  explicit TFramesCheck(TCompareTab& tab) : tab_(tab) {}
  void ShowTesting(const std::string& notice) override { tab_.ShowTestingPanel(Q(notice)); }
  // Picks the frame for the side and listens to testFinished before starting the test, so the
  // result is caught. When TestConnection returns false there is no wait and the result stays
  // false.
  bool Test(bool sourceSide, TConnectionFrameValues& values) override {
    TFrameDorvanConnection* frame = sourceSide ? tab_.frameSource_ : tab_.frameTarget_;
    bool succeeded = false;
    const QMetaObject::Connection c =
        QObject::connect(frame, &TFrameDorvanConnection::testFinished, [&succeeded](bool ok) { succeeded = ok; });
    // A refusal of the values is shown by the frame.
    if (frame->TestConnection(false)) frame->WaitForTest();
    // The lambda holds a reference to a local, so the connection is dropped before returning and
    // no later signal can write to it.
    QObject::disconnect(c);
    // The frame's values are read after the test and handed back whatever the outcome.
    values = frame->Values();
    return succeeded;
  }
  bool TasksInProgress() override { return tab_.host_.Tasks().TasksInProgress(); }

 private:
  TCompareTab& tab_;
};

// PrepareConnectionsComparison checks both frames, runs their tests through check, and yields
// store indexes Source and Target when it starts. A refusal with no message just returns quietly.
void TCompareTab::bCompareProjectsClick() {
  TFramesCheck check(*this);
  const compare::TConnectionsComparison c =
      compare::PrepareConnectionsComparison(host_.Store(), frameSource_->Values(), frameTarget_->Values(), check);
  if (!c.Started) {
    if (!c.Refusal.empty()) ShowError(c.Refusal);
    return;
  }
  // The target is remembered by name and looked up again after the source project is opened, so
  // its index comes from the store as it is at that point.
  const std::string targetName = host_.Store().Projects()[static_cast<size_t>(c.Target)].ProjectName;
  const TProject* open = host_.Workspace().CurrentProject();
  // The source project is opened only when it is not already the open one; if the host does not
  // open it, nothing is compared.
  if (!open || open->Id != host_.Store().Projects()[static_cast<size_t>(c.Source)].Id) {
    if (!host_.OpenProject(c.Source)) return;
  }
  const int targetIndex = ProjectIndex(Q(targetName));
  if (targetIndex < 0 || !host_.Workspace().CurrentProject()) return;
  rightProject_ = host_.Store().Projects()[static_cast<size_t>(targetIndex)];
  TProjectDetails details;
  host_.Store().GetProjectDetails(targetIndex, details);
  ReadOptions();
  ShowResultsPage();
  session_->CompareWithProject(rightProject_, details, true);
}

// The list is cleared at once so stale names vanish while the refresh runs, and the callback fills
// it from the host's new list.
void TCompareTab::btnRefreshDatabasesClick() {
  if (!host_.Workspace().CurrentProject()) return;
  lbServerDatabases_->clear();
  host_.RefreshServerDatabases([this] {
    lbServerDatabases_->clear();
    lbServerDatabases_->addItems(host_.DatabaseNames());
  });
}

// Loads nothing when no row is current or its caption is no longer in the store.
void TCompareTab::LoadFrameFromList(QTreeWidget* list, TFrameDorvanConnection* frame) {
  QTreeWidgetItem* row = list->currentItem();
  const int index = row ? ProjectIndex(row->text(0)) : -1;
  if (index < 0) return;
  frame->LoadFromProjectX(host_.Store().Projects()[static_cast<size_t>(index)]);
}

void TCompareTab::LoadFrameFromOpenProject(TFrameDorvanConnection* frame) {
  if (const TProject* open = host_.Workspace().CurrentProject()) frame->LoadFromProjectX(*open);
}

// Builds plain three-column rows; any current row is lost by the clear.
void TCompareTab::FillRows(QTreeWidget* list, const std::vector<compare::TProjectRow>& rows) {
  list->clear();
  for (const compare::TProjectRow& r : rows) new QTreeWidgetItem(list, {Q(r.Caption), Q(r.Database), Q(r.Server)});
}

namespace {

// Reads the three columns of every top-level row back into rows, in list order.
std::vector<compare::TProjectRow> RowsOf(QTreeWidget* list) {
  std::vector<compare::TProjectRow> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list->topLevelItem(i);
    rows.push_back({S(item->text(0)), S(item->text(1)), S(item->text(2))});
  }
  return rows;
}

}  // namespace

// The two lists are filled only while the panel is hidden, so opening it again while it is already
// shown keeps moves not yet applied. Only the position is updated then.
void TCompareTab::OpenSimilarProjects(QWidget* anchor) {
  const TProject* open = host_.Workspace().CurrentProject();
  if (!open) return;
  const QPoint at = anchor->mapTo(this, QPoint(0, 0));
  if (panelSimilarProjects_->isHidden()) {
    // The lists start from the store's projects, the open project's Id and the saved similar
    // names.
    const compare::TSimilarProjects lists =
        compare::InitSimilarProjects(host_.Store().Projects(), open->Id, host_.ProjectSettings().SimilarProjects);
    FillRows(lvSimilarProjectsSelected_, lists.Selected);
    FillRows(lvSimilarProjectsAll_, lists.All);
    // With signals blocked, clearing the filter does not run FilterSimilarProjects twice; it is
    // called explicitly at the end.
    const QSignalBlocker quiet(edProjectFilter_);
    edProjectFilter_->clear();
  }
  // Kept inside the tab when the anchor is near its right or bottom edge.
  panelSimilarProjects_->move(std::max(0, std::min(at.x(), width() - panelSimilarProjects_->width())),
                              std::max(0, std::min(at.y() + 25, height() - panelSimilarProjects_->height())));
  // The position is clamped so the panel stays inside the tab. With a tab 1000 wide, a 760 wide
  // panel and an anchor at x 400, min(400, 240) puts it at x 240. Its top sits 25 pixels below the
  // anchor unless that runs past the bottom.
  panelSimilarProjects_->show();
  panelSimilarProjects_->raise();
  edProjectFilter_->setFocus();
  FilterSimilarProjects();
}

// Rebuilds the all-projects list from the store, leaving out the open project and whatever the
// selected list holds, then applies the filter text.
void TCompareTab::FilterSimilarProjects() {
  const TProject* open = host_.Workspace().CurrentProject();
  if (!open) return;
  FillRows(lvSimilarProjectsAll_, compare::FilterSimilarProjects(host_.Store().Projects(), open->Id,
                                                                 RowsOf(lvSimilarProjectsSelected_),
                                                                 S(edProjectFilter_->text())));
}

// The item is moved, not copied, so it cannot be added twice; the all list is not refiltered here.
void TCompareTab::AddSimilarProject() {
  QTreeWidgetItem* row = lvSimilarProjectsAll_->currentItem();
  if (!row) return;
  lvSimilarProjectsSelected_->addTopLevelItem(
      lvSimilarProjectsAll_->takeTopLevelItem(lvSimilarProjectsAll_->indexOfTopLevelItem(row)));
}

// The removed row is deleted, then the all list is rebuilt so the project reappears there if it
// passes the filter.
void TCompareTab::RemoveSimilarProject() {
  QTreeWidgetItem* row = lvSimilarProjectsSelected_->currentItem();
  if (!row) return;
  delete lvSimilarProjectsSelected_->takeTopLevelItem(lvSimilarProjectsSelected_->indexOfTopLevelItem(row));
  FilterSimilarProjects();
}

// Saves the selected captions, in list order, as the open project's similar projects. The start
// page and the right choosers are then refilled to match.
void TCompareTab::ApplySimilarProjects() {
  std::vector<std::string> names;
  for (const compare::TProjectRow& r : RowsOf(lvSimilarProjectsSelected_)) names.push_back(r.Caption);
  host_.ProjectSettings().SimilarProjects = names;
  // The settings are written only when the workspace has a project settings object; otherwise the
  // change stays in memory.
  if (host_.Workspace().ProjectSettings) host_.Workspace().ProjectSettings->SaveProject();
  panelSimilarProjects_->hide();
  FillStartPage();
  FillRightChoosers();
}

void TCompareTab::ChangeProject() { host_.OpenProjectsList(); }

void TCompareTab::LaunchSessionWithoutProject() { host_.SpawnNewSession({}); }

// Starts another session only when the right side is a project; a history comparison has no
// project to open.
void TCompareTab::LaunchSessionOnRightProject() {
  if (session_->RightType() != compare::TRightType::Project) return;
  const std::string& name = session_->Side(TFetchSide::Right).ProjectName;
  // Only a project that exists: another name would open the last project instead.
  if (name.empty() || ProjectIndex(Q(name)) < 0) return;
  host_.SpawnNewSession(compare::RightInstanceArguments(name));
}

// Page 0 of pcRightProject_ is the project combo with its edit and launch buttons, and page 1 is
// the history combo. ChooseRightType and FillRightChoosers rely on these indexes.
QWidget* TCompareTab::BuildRightChoosers(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  rbCompareWithProject_ = new QRadioButton(tr("Project"), box);
  rbCompareWithProject_->setObjectName(QStringLiteral("rbCompareWithProject"));
  rbCompareWithProject_->setChecked(true);
  rbCompareWithHistory_ = new QRadioButton(tr("History"), box);
  rbCompareWithHistory_->setObjectName(QStringLiteral("rbCompareWithHistory"));
  pcRightProject_ = new QStackedWidget(box);
  pcRightProject_->setObjectName(QStringLiteral("pcRightProject"));
  auto* projectPage = new QWidget(pcRightProject_);
  auto* projectRow = new QHBoxLayout(projectPage);
  projectRow->setContentsMargins(0, 0, 0, 0);
  projectRow->setSpacing(2);
  cbSimilarProjects_ = new QComboBox(projectPage);
  cbSimilarProjects_->setObjectName(QStringLiteral("cbSimilarProjects"));
  cbSimilarProjects_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cbSimilarProjects_->setMinimumContentsLength(12);
  cbSimilarProjects_->setToolTip(tr("compare with"));
  auto* edit = NamedButton("bEditSimilarProjects", QStringLiteral("..."), projectPage);
  edit->setToolTip(tr("Define similar projects"));
  edit->setMaximumWidth(28);
  auto* launch = NamedButton("bLaunchInstance_Right", tr("New session"), projectPage);
  launch->setToolTip(tr("Start another session of the program on this project"));
  projectRow->addWidget(cbSimilarProjects_, 1);
  projectRow->addWidget(edit);
  projectRow->addWidget(launch);
  connect(launch, &QPushButton::clicked, this, &TCompareTab::LaunchSessionOnRightProject);
  cbOlderDLLVersions_ = new QComboBox(pcRightProject_);
  cbOlderDLLVersions_->setObjectName(QStringLiteral("cbOlderDLLVersions"));
  cbOlderDLLVersions_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cbOlderDLLVersions_->setMinimumContentsLength(24);
  cbOlderDLLVersions_->setToolTip(tr("compare with"));
  pcRightProject_->addWidget(projectPage);
  pcRightProject_->addWidget(cbOlderDLLVersions_);
  row->addWidget(new QLabel(tr("Compare with:"), box));
  row->addWidget(rbCompareWithProject_);
  row->addWidget(rbCompareWithHistory_);
  row->addWidget(pcRightProject_, 1);
  connect(rbCompareWithProject_, &QRadioButton::clicked, this, [this] { ChooseRightType(false); });
  connect(rbCompareWithHistory_, &QRadioButton::clicked, this, [this] { ChooseRightType(true); });
  // activated fires only on a user pick, so the refills in FillRightChoosers do not start a
  // comparison.
  connect(cbSimilarProjects_, &QComboBox::activated, this, [this] { ChooseRightProject(); });
  connect(cbOlderDLLVersions_, &QComboBox::activated, this, [this] { ChooseRightHistory(); });
  connect(edit, &QPushButton::clicked, this, [this] { OpenSimilarProjects(cbSimilarProjects_); });
  return box;
}

// Refills both right-side combos from the session and settings and sets the radio buttons and page
// to the session's right type, without triggering any choice.
void TCompareTab::FillRightChoosers() {
  const compare::TSideInfo& right = session_->Side(TFetchSide::Right);
  const bool history = session_->RightType() == compare::TRightType::History;
  // The blockers keep clear, addItems and setCurrentIndex on both combos quiet until the method
  // returns.
  const QSignalBlocker quietProjects(cbSimilarProjects_);
  const QSignalBlocker quietHistory(cbOlderDLLVersions_);
  // The similar projects, as the start page offers them (all others while
  // none is declared); the right project is kept in the list.
  const TProject* open = host_.Workspace().CurrentProject();
  QStringList names;
  for (const std::string& n : host_.ProjectSettings().SimilarProjects)
    if (ProjectIndex(Q(n)) >= 0) names << Q(n);
  if (names.isEmpty())
    for (const TProject& p : host_.Store().Projects())
      if (!p.Deleted() && !p.ProjectName.empty() && (!open || p.Id != open->Id)) names << Q(p.ProjectName);
  // The other page keeps its last choice for a switch back.
  const QString chosen = !history ? Q(right.ProjectName) : cbSimilarProjects_->currentText();
  // The chosen name is put first when it is not in the list, so a right project that is not
  // declared similar is still shown. For example, a right project "B" missing from ["A", "C"]
  // gives ["B", "A", "C"].
  if (!chosen.isEmpty() && !names.contains(chosen)) names.prepend(chosen);
  cbSimilarProjects_->clear();
  cbSimilarProjects_->addItems(names);
  // indexOf gives -1 for a missing entry, and an empty choice also sets -1, so the combo then
  // shows nothing selected.
  cbSimilarProjects_->setCurrentIndex(chosen.isEmpty() ? -1 : static_cast<int>(names.indexOf(chosen)));
  QStringList copies;
  for (const std::string& n : session_->HistoryChoices()) copies << Q(n);
  // In history mode the caption of the right side is the copy to select; otherwise the combo keeps
  // its own last pick.
  const QString copy = history ? Q(right.Caption) : cbOlderDLLVersions_->currentText();
  cbOlderDLLVersions_->clear();
  cbOlderDLLVersions_->addItems(copies);
  cbOlderDLLVersions_->setCurrentIndex(copy.isEmpty() ? -1 : static_cast<int>(copies.indexOf(copy)));
  rbCompareWithHistory_->setChecked(history);
  rbCompareWithProject_->setChecked(!history);
  pcRightProject_->setCurrentIndex(history ? 1 : 0);
}

// Switches the page and compares with that page's current choice at once; an empty choice waits
// for a pick.
void TCompareTab::ChooseRightType(bool history) {
  pcRightProject_->setCurrentIndex(history ? 1 : 0);
  // The page's current choice is compared at once; an empty one waits for a pick.
  if (history) {
    // The first saved copy is picked when none is chosen, so switching to History compares right
    // away.
    if (cbOlderDLLVersions_->currentIndex() < 0 && cbOlderDLLVersions_->count() > 0)
      cbOlderDLLVersions_->setCurrentIndex(0);
    ChooseRightHistory();
  } else {
    ChooseRightProject();
  }
}

// Follows the same order as CompareWithProject: rightProject_ is set before the session can ask
// SessionFor for the right connection. The results page is not switched here.
void TCompareTab::ChooseRightProject() {
  const int index = ProjectIndex(cbSimilarProjects_->currentText());
  if (index < 0 || !host_.Workspace().CurrentProject()) return;
  rightProject_ = host_.Store().Projects()[static_cast<size_t>(index)];
  TProjectDetails details;
  host_.Store().GetProjectDetails(index, details);
  ReadOptions();
  session_->ChooseRightProject(rightProject_, details);
}

// An empty combo compares nothing.
void TCompareTab::ChooseRightHistory() {
  const QString name = cbOlderDLLVersions_->currentText();
  if (name.isEmpty()) return;
  ReadOptions();
  session_->ChooseRightHistory(S(name));
}

void TCompareTab::ShowTestingPanel(const QString& text) {
  // An empty text hides the panel; this is how TFramesCheck ends a test notice.
  if (text.isEmpty()) {
    panelTestConnection_->hide();
    return;
  }
  lblTestConnection_->setText(text);
  panelTestConnection_->adjustSize();
  panelTestConnection_->move((width() - panelTestConnection_->width()) / 2, height() / 3);
  panelTestConnection_->show();
  panelTestConnection_->raise();
}

// The session can refuse to go back to the start page, and then the results page and its filters
// stay as they are.
void TCompareTab::ShowCompareSplashScreen() {
  if (!session_->ShowStartPage()) return;
  // Both filter boxes are cleared, so the next comparison starts with no name filter.
  edFilter_->clear();
  edTreeFilter_->clear();
  FillStartPage();
  stack_->setCurrentIndex(0);
}

// ---------------------------------------------------------------- results page

void TCompareTab::bRefreshBothClick() {
  // The options are read first so the refreshed comparison uses the boxes as they stand.
  ReadOptions();
  session_->RefreshBoth();
}

// Copies every option box and filter box into the session's view. The compare, filter, refresh and
// choice handlers all call this before acting, so the session works from the boxes as shown.
void TCompareTab::ReadOptions() {
  ddl::TCompareOptions& o = session_->View.Options();
  o.SortFields = cbSortFields_->isChecked();
  o.CaseSensitive = cbCaseSensitive_->isChecked();
  o.Trim = cbTrim_->isChecked();
  o.IgnoreOwners = cbIgnoreOwners_->isChecked();
  o.SpSingleLine = cbSpSingleLine_->isChecked();
  o.IgnoreComments = cbIgnoreComments_->isChecked();
  o.IgnoreCollations = cbIgnoreCollations_->isChecked();
  o.IgnoreLines = S(edIgnoreLines_->text());
  compare::TFilterOptions& f = session_->View.Filter;
  f.NameFilter = S(edFilter_->text());
  f.Tables = bShowTables_->isChecked();
  f.Views = bShowViews_->isChecked();
  f.StoredProcs = bShowSPs_->isChecked();
  f.Other = bShowOther_->isChecked();
  f.Identical = cbIdentical_->isChecked();
  f.LeftOnly = cbLeftOnly_->isChecked();
  f.RightOnly = cbRightOnly_->isChecked();
  f.Modified = cbModified_->isChecked();
}

// Refilters the comparison already made and redraws; no script is fetched or compared again.
void TCompareTab::bFilterClick() {
  ReadOptions();
  session_->View.Refilter();
  ComparisonChanged();
}

bool TCompareTab::TreeMode() const { return objectsStack_->currentIndex() == 1; }

// Flips between list (0) and tree (1). Entering tree mode copies the top filter into the tree's
// box with signals blocked, so it does not refilter. The top filter is hidden in tree mode because
// the tree's box feeds it.
void TCompareTab::bSwitchListBoxClick() {
  objectsStack_->setCurrentIndex(TreeMode() ? 0 : 1);
  const bool tree = TreeMode();
  if (tree) {
    const QSignalBlocker quiet(edTreeFilter_);
    edTreeFilter_->setText(edFilter_->text());
  }
  lblFilter_->setVisible(!tree);
  edFilter_->setVisible(!tree);
  ComparisonChanged();
}

// Redraws after the view changed. rebuilding_ stays set while the model is reset and the selection
// restored, so those changes do not reach SelectRow. The details and summary are refreshed last.
void TCompareTab::ComparisonChanged() {
  rebuilding_ = true;
  rowsModel_->Reset();
  if (TreeMode()) RebuildTree();
  const int row = session_->View.SelectedRow();
  // A selected row is made current and scrolled into view; with no selection, -1, the list is left
  // unselected.
  if (row >= 0) {
    lvObjects_->selectionModel()->setCurrentIndex(rowsModel_->index(row, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    lvObjects_->scrollTo(rowsModel_->index(row, 0));
  }
  rebuilding_ = false;
  // The summary is blank until a comparison has been made.
  lblSummary_->setText(session_->View.Compared() ? Q(session_->View.Summary()) : QString());
  ShowDetails();
}

// Clears and rebuilds the tree from the view's groups, each group a bold row with its object nodes
// beneath. Nodes are coloured by state and bold unless identical.
void TCompareTab::RebuildTree() {
  treeModel_->clear();
  const std::string selected = session_->View.SelectedName();
  QModelIndex select;
  for (const compare::TTreeGroup& g : session_->View.Tree()) {
    auto* group = new QStandardItem(Q(g.Caption));
    QFont bold = group->font();
    bold.setBold(true);
    group->setFont(bold);
    treeModel_->appendRow(group);
    for (const compare::TTreeNode& n : g.Nodes) {
      auto* node = new QStandardItem(Q(n.Text));
      node->setForeground(StateColour(n.State));
      QFont f = node->font();
      f.setBold(n.State != TObjectState::Identical);
      node->setFont(f);
      group->appendRow(node);
      // The selected object is matched by text; when two nodes share that text, the last one is
      // selected.
      if (n.Text == selected) select = node->index();
    }
  }
  // Every group is expanded so all objects are visible after each rebuild.
  tvObjects_->expandAll();
  if (select.isValid()) {
    tvObjects_->setCurrentIndex(select);
    tvObjects_->scrollTo(select);
  }
}

// A row of -1, meaning no current row, is passed on as is, and the view decides what it selects.
void TCompareTab::SelectRow(int row) {
  session_->View.SelectRow(row);
  ShowDetails();
}

// Selects by name from the tree, then quietly moves the hidden list to the same row so switching
// back shows the same object.
void TCompareTab::SelectObject(const QString& name) {
  session_->View.SelectName(S(name));
  if (!TreeMode()) {
    const int row = session_->View.SelectedRow();
    // rebuilding_ keeps this programmatic change from also reaching SelectRow.
    rebuilding_ = true;
    if (row >= 0)
      lvObjects_->selectionModel()->setCurrentIndex(rowsModel_->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    rebuilding_ = false;
  }
  ShowDetails();
}

// Fills both detail editors from the view's current details. Each line becomes one editor line, so
// editor line n matches entry n, which is what the markers and indicators rely on.
void TCompareTab::ShowDetails() {
  const compare::TObjectDetails& d = session_->View.Details();
  edSelectedObject_->setText(d.Found ? Q(d.TypeFull + ": " + d.Name) : QString());
  const std::vector<compare::TDetailLine>* sides[2] = {&d.LeftLines, &d.RightLines};
  for (int i = 0; i < 2; ++i) {
    TSqlEditor* e = details_[i];
    std::string text;
    // Every line ends in a newline, so line numbers line up with the entries, plus one empty last
    // line.
    for (const compare::TDetailLine& l : *sides[i]) text += l.Text + "\n";
    e->SetTextUtf8(text);
    e->markerDeleteAll(kGapMarker);
    // The differing part of each line, from the engine's column to the line's end.
    e->SendScintilla(QsciScintillaBase::SCI_SETINDICATORCURRENT, kMarkIndicator);
    int line = 0;
    for (const compare::TDetailLine& l : *sides[i]) {
      if (l.Gap) e->markerAdd(line, kGapMarker);
      // Only a mark column inside the line's text is painted. For a text "abcdef" with column 2,
      // the fill starts at the line's position plus 2 and runs 4 characters, covering "cdef".
      if (l.MarkColumn && *l.MarkColumn < l.Text.size()) {
        const long start = e->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line) +
                           static_cast<long>(*l.MarkColumn);
        e->SendScintilla(QsciScintillaBase::SCI_INDICATORFILLRANGE, start,
                         static_cast<long>(l.Text.size() - *l.MarkColumn));
      }
      ++line;
    }
  }
}

// ---------------------------------------------------------------- menus and actions

void TCompareTab::ShowObjectMenu(const QPoint& globalPos) {
  // Without a found object there is no menu at all.
  if (!session_->View.Details().Found) return;
  QMenu menu(this);
  menu.addAction(tr("Generate script to update right database >>"), this, [this] { CopyObject(true); });
  menu.addAction(tr("Generate script to update left database <<"), this, [this] { CopyObject(false); });
  menu.addAction(tr("Compare externally"), this, &TCompareTab::CompareObjectExternally);
  menu.addSeparator();
  menu.addAction(tr("Copy object name"), this,
                 [this] { QApplication::clipboard()->setText(Q(session_->View.SelectedName())); });
  menu.exec(globalPos);
}

// Copy sends the selected line numbers to the view; the last line counts even when the selection
// ends at its first column.
void TCompareTab::ShowDetailMenu(bool leftSide, const QPoint& globalPos) {
  QMenu menu(this);
  menu.addAction(tr("Copy"), this, [this, leftSide] {
    int fromLine = 0, fromIndex = 0, toLine = 0, toIndex = 0;
    details_[leftSide ? 0 : 1]->getSelection(&fromLine, &fromIndex, &toLine, &toIndex);
    std::vector<size_t> rows;
    if (fromLine >= 0 && (fromLine != toLine || fromIndex != toIndex))
      for (int l = fromLine; l <= toLine; ++l) rows.push_back(static_cast<size_t>(l));
    QApplication::clipboard()->setText(Q(session_->View.CopyDetailRows(leftSide, rows)));
  });
  if (leftSide)
    menu.addAction(tr("Generate update script >>"), this, [this] { CopyObject(true); });
  else
    menu.addAction(tr("<< Generate update script"), this, [this] { CopyObject(false); });
  menu.exec(globalPos);
}

// Builds an update script for the selected object and opens it in the apply dialog against the
// database it targets.
void TCompareTab::CopyObject(bool towardsRight) {
  const compare::TRightType type = session_->RightType();
  // The view is told the direction, whether the sides are inverted and the right side's type; a
  // non-empty Refusal stops here with an error.
  const compare::TUpdateRequest r = session_->View.UpdateFor(
      towardsRight, session_->Inverse, type == compare::TRightType::Project, type == compare::TRightType::History);
  if (!r.Refusal.empty()) {
    ShowError(r.Refusal);
    return;
  }
  // A new dataset of the database the script goes to: the main result and
  // its unapplied edits are never touched.
  std::unique_ptr<TGatewaySession> session =
      SessionFor(r.Target == compare::TUpdateTarget::OpenProject ? TFetchSide::Left : TFetchSide::Right);
  // The target side can have no session, for instance a right side that is history or a project no
  // longer in the store.
  if (!session) {
    ShowError("Right database cannot be updated");
    return;
  }
  // The sender and the session are both locals, so they live only as long as this call and the
  // dialog it runs.
  TSessionChunkSender sender(*session);
  TDataSet noEdits;  // the script changes no result of the window
  // The empty dataset gives the update target no rows of the window to change.
  TUpdateTarget target = UpdateTargetOf(noEdits, sender, &host_.Notifier(), *session, session->SqlFlavour());
  // The dialog is parented on the host window and uses the host's notifier for both of its
  // notifier arguments.
  TFormApplyUpdates dialog(&host_.Notifier(), &host_.Notifier(), host_.Window());
  PrepareUpdateDialog(target, dialog, r.Script.Script, r.Script.Note, false);
  // Also after a run that stopped part way: some statements went through.
  if (r.Target == compare::TUpdateTarget::OpenProject && dialog.Executed()) emit OpenProjectSchemaChanged();
}

// The texts are taken before the check, but nothing is launched unless an object is selected.
void TCompareTab::CompareObjectExternally() {
  const compare::TExternalTexts t = session_->View.ExternalTexts();
  if (!session_->View.Details().Found) {
    host_.ShowAlert(tr("Select an object first"));
    return;
  }
  try {
    host_.ExternalPrograms().CompareTexts({t.LeftLabel, t.LeftText}, {t.RightLabel, t.RightText});
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

void TCompareTab::CompareScriptsExternally() {
  const compare::TCompareView& v = session_->View;
  // Both script files must exist before the external tool is started; the left is checked first,
  // so only its error shows when both are missing.
  if (v.LeftFile().empty() || !std::filesystem::exists(v.LeftFile())) {
    ShowError("Source (left) file not set");
    return;
  }
  if (v.RightFile().empty() || !std::filesystem::exists(v.RightFile())) {
    ShowError("Target (right) file not set");
    return;
  }
  try {
    host_.ExternalPrograms().CompareFiles("left", v.LeftFile(), "right", v.RightFile());
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

// ---------------------------------------------------------------- session view

void TCompareTab::ShowAlert(const std::string& text) { host_.ShowAlert(Q(text)); }
void TCompareTab::ShowError(const std::string& text) { host_.Notifier().ShowError(text); }
void TCompareTab::SetStatusLine(const std::string& text) { host_.ShowStatus(Q(text)); }

// A hidden request just hides the panel and ignores the caption.
void TCompareTab::ShowFetchPanel(bool visible, const std::string& buttonCaption) {
  if (!visible) {
    fetchPanel_->hide();
    return;
  }
  // An empty caption falls back to "Cancel".
  bCancelFetch_->setText(Q(buttonCaption.empty() ? std::string("Cancel") : buttonCaption));
  fetchPanel_->adjustSize();
  // The panel is centred horizontally, with its middle a third of the way down and never above the
  // top. For a 1000x600 tab and a 520x120 panel, x = 240 and y = max(0, 200 - 60) = 140.
  fetchPanel_->move((width() - fetchPanel_->width()) / 2, std::max(0, height() / 3 - fetchPanel_->height() / 2));
  fetchPanel_->show();
  fetchPanel_->raise();
}

// Copies one side's session state into its header and fetch row. The session calls this whenever
// that side changes, including while a fetch runs.
void TCompareTab::SideChanged(TFetchSide side) {
  const compare::TSideInfo& s = session_->Side(side);
  THeader& h = header_[Ix(side)];
  const bool left = side == TFetchSide::Left;
  // Only the left header has a project box; the right's h.project is not used.
  if (h.project)
    static_cast<TCurrentProjectBox*>(h.project)->SetText(s.Caption.empty() ? QStringLiteral("-") : Q(s.Caption));
  // A fetched left script adds a dated copy; a right side chosen elsewhere shows.
  if (!s.Running && cbSimilarProjects_) FillRightChoosers();
  h.server->setText(Q(s.Server));
  h.database->setText(Q(s.Database));
  h.tunnel->setText(Q(s.Tunnel));
  h.file->setText(Q(s.FileLabel));
  h.file->setVisible(!s.FileLabel.empty());
  // Fetch schema is disabled while the side is running. On the right it is enabled only when the
  // right side is a project, since a saved script cannot be fetched.
  h.fetch->setEnabled(!s.Running && (left || session_->RightType() == compare::TRightType::Project));
  if (!left) {
    const bool history = session_->RightType() == compare::TRightType::History;
    QPalette p = h.panel->palette();
    // Only the right header's background changes with the right type.
    p.setColor(QPalette::Window, history ? kHistoryHeader : kProjectHeader);
    h.panel->setPalette(p);
    h.title->setToolTip(history ? tr("Type: <history>") : tr("Type: <project>"));
  }
  TFetchRow& r = fetchRow_[Ix(side)];
  r.name->setText((left ? tr("Source (left): ") : tr("Target (right): ")) + Q(s.ProjectName));
  r.status->setText(Q(compare::SideStatusText(s.Status)));
  r.status->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(Q(compare::SideStatusColour(s.Status))));
  // The byte count shows while running, or after any bytes have arrived; otherwise it is blanked.
  r.bytes->setText(s.Running || s.BytesReceived > 0 ? Q(FormatThousands(s.BytesReceived) + " bytes received")
                                                    : QString());
  r.bar->setValue(s.Progress);
}

void TCompareTab::SetRefreshEnabled(bool enabled) {
  bRefreshBoth_->setEnabled(enabled);
  bNewComparison_->setEnabled(enabled);
}

// Registers the side's fetch in the host's task list under that side's group and keeps the id for
// FetchEnded.
void TCompareTab::FetchStarted(TFetchSide side, const std::shared_ptr<TWork>& worker) {
  std::weak_ptr<TWork> weak = worker;  // the row does not keep the run alive
  // Both callbacks return false once the work is gone, so the task list can ask about a finished
  // fetch.
  const TTaskHandle handle{[weak] {
                             auto w = weak.lock();
                             return w && w->Cancel();
                           },
                           [weak] {
                             auto w = weak.lock();
                             return w && w->Running();
                           }};
  // The left fetch goes under the internal compare group and the right under the external one.
  taskIds_[Ix(side)] = host_.Tasks().AddTask(
      "Generating schema...", side == TFetchSide::Left ? task_group::kCompareInternal : task_group::kCompareExternal,
      handle);
}

// An id of 0 means no task, so a second end, or an end with no start, removes nothing.
void TCompareTab::FetchEnded(TFetchSide side) {
  if (taskIds_[Ix(side)]) host_.Tasks().ClearTaskById(taskIds_[Ix(side)]);
  // The slot is reset so a later FetchEnded does not clear an id that has already been removed.
  taskIds_[Ix(side)] = 0;
}

}  // namespace dorvan::ui
