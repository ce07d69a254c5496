// The "Compare" tab: a stack of the setup's start page ("Compare Current
// With...", "Compare Projects") and the results page (top bar, the two side
// headers on a splitter, the object list or tree, the two detail views and
// the "Generate Database Schema" panel). It paints the comparison session of
// src/compare and forwards clicks to it; the fetches run on the main
// window's workers and come back as session calls, never in a waiting loop.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "compare/compare_session.h"
#include "ui/panel_hosts.h"

class QAbstractItemModel;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QComboBox;
class QRadioButton;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QStandardItemModel;
class QTableView;
class QTabWidget;
class QTreeView;
class QTreeWidget;

namespace dorvan {
class TFrameDorvanConnection;
struct TProject;
struct TProjectDetails;
}  // namespace dorvan

namespace dorvan::ui {

class TQtUiDispatcher;
class TSqlEditor;
class TCompareRowsModel;

class TCompareTab : public QWidget, private compare::ICompareSessionView {
  Q_OBJECT
 public:
  explicit TCompareTab(ICompareTabHost& host);
  ~TCompareTab() override;

  compare::TCompareSession& Session() { return *session_; }

  void ProjectOpened(const TProject& project, const TProjectDetails& details);
  void ProjectClosed();

  // ---- The start page ----
  // "Compare" of "Compare with other project:" (the selected row).
  void bCompareSplash1Click();
  // "Compare" of "Compare with history:".
  void bCompareSplash2Click();
  // "Compare" of "Compare with other database on the same server:": the
  // project for that database, made when none matches.
  void bCompareSplash3Click();
  // "Compare Projects": both connection frames are tested, each gets its
  // project (found or made), the source becomes the open project and both
  // sides are fetched and compared.
  void bCompareProjectsClick();
  // "refresh databases": the open project's server asked for its databases.
  void btnRefreshDatabasesClick();
  void ShowCompareSplashScreen();

  // ---- The results page ----
  void bRefreshBothClick();
  // "change project" and opening a current-project box's drop-down: the
  // project manager.
  void ChangeProject();
  // Another session of the program: without a project (the left header), or
  // on the right project (the right header, while a project is chosen there).
  void LaunchSessionWithoutProject();
  void LaunchSessionOnRightProject();
  void bFilterClick();
  void bSwitchListBoxClick();
  bool TreeMode() const;
  // "Update >>" (towards the right side) and "<< Update": the update dialog
  // on a new dataset of the side it goes to.
  void CopyObject(bool towardsRight);
  // "Compare externally": the selected object's two texts; the two scripts.
  void CompareObjectExternally();
  void CompareScriptsExternally();
  void SelectObject(const QString& name);

 signals:
  // An update went to the open project's database (its object cache is stale).
  void OpenProjectSchemaChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The start page's lists are filled again whenever the tab shows it.
  void showEvent(QShowEvent* event) override;

 private:
  // ICompareSessionView
  void ShowAlert(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void SetStatusLine(const std::string& text) override;
  void ShowFetchPanel(bool visible, const std::string& buttonCaption) override;
  void SideChanged(compare::TFetchSide side) override;
  void SetRefreshEnabled(bool enabled) override;
  void ComparisonChanged() override;
  void FetchStarted(compare::TFetchSide side, const std::shared_ptr<TWork>& worker) override;
  void FetchEnded(compare::TFetchSide side) override;

  QWidget* BuildStartPage();
  QWidget* BuildResultsPage();
  QWidget* BuildHeader(compare::TFetchSide side);
  QWidget* BuildFetchPanel();
  void FillStartPage();
  void FillProjectList(QTreeWidget* list, const QString& filter, bool withOpenProject);
  void ShowResultsPage();
  void CompareWithProject(int index);
  void ReadOptions();
  void ShowDetails();
  void RebuildTree();
  void SelectRow(int row);
  void ShowObjectMenu(const QPoint& globalPos);
  void ShowDetailMenu(bool leftSide, const QPoint& globalPos);
  int ProjectIndex(const QString& name) const;
  // A row of a "Compare Projects" list into its side's frame.
  void LoadFrameFromList(QTreeWidget* list, TFrameDorvanConnection* frame);
  // "set to current": the open project into the frame.
  void LoadFrameFromOpenProject(TFrameDorvanConnection* frame);
  // "Test connection" on this tab; an empty text hides it.
  void ShowTestingPanel(const QString& text);
  friend class TFramesCheck;
  // "Define similar projects", opened under `anchor`.
  void OpenSimilarProjects(QWidget* anchor);
  void FilterSimilarProjects();
  void AddSimilarProject();
  void RemoveSimilarProject();
  void ApplySimilarProjects();
  // The right header's choosers: the similar projects and the dated copies,
  // the current choice shown; "Project" / "History" picks the page.
  QWidget* BuildRightChoosers(QWidget* parent);
  void FillRightChoosers();
  void ChooseRightType(bool history);
  void ChooseRightProject();
  void ChooseRightHistory();
  static void FillRows(QTreeWidget* list, const std::vector<compare::TProjectRow>& rows);
  std::unique_ptr<TGatewaySession> SessionFor(compare::TFetchSide side) const;

  ICompareTabHost& host_;
  std::unique_ptr<TQtUiDispatcher> dispatcher_;
  std::unique_ptr<compare::TCompareSession> session_;
  TProject rightProject_;
  int taskIds_[2] = {0, 0};
  bool rebuilding_ = false;

  QStackedWidget* stack_ = nullptr;
  // Start page.
  QTabWidget* pcStart_ = nullptr;
  QComboBox* cbCurrentProject_ = nullptr;
  QLabel* lblServerName_ = nullptr;
  QLabel* lblDatabaseName_ = nullptr;
  QLabel* lblApplicationUrl_ = nullptr;
  QTreeWidget* lvSimilarProjects_ = nullptr;
  QListWidget* lbOlderDLLVersions_ = nullptr;
  QListWidget* lbServerDatabases_ = nullptr;
  QLineEdit* edFilter1_ = nullptr;
  QLineEdit* edFilter2_ = nullptr;
  QTreeWidget* lvProjectsList1_ = nullptr;
  QTreeWidget* lvProjectsList2_ = nullptr;
  TFrameDorvanConnection* frameSource_ = nullptr;
  TFrameDorvanConnection* frameTarget_ = nullptr;
  QCheckBox* cbSameServers_ = nullptr;
  QFrame* panelTestConnection_ = nullptr;
  QFrame* panelSimilarProjects_ = nullptr;
  QLineEdit* edProjectFilter_ = nullptr;
  QTreeWidget* lvSimilarProjectsAll_ = nullptr;
  QTreeWidget* lvSimilarProjectsSelected_ = nullptr;
  QLabel* lblTestConnection_ = nullptr;
  // Results page.
  QPushButton* bRefreshBoth_ = nullptr;
  QPushButton* bNewComparison_ = nullptr;
  QCheckBox* cbInverse_ = nullptr;
  QSplitter* headers_ = nullptr;
  struct THeader {
    QFrame* panel = nullptr;
    QLabel* title = nullptr;
    QComboBox* project = nullptr;  // the left side's current-project box
    QLabel* server = nullptr;
    QLabel* database = nullptr;
    QLabel* tunnel = nullptr;
    QLabel* file = nullptr;
    QPushButton* fetch = nullptr;
  } header_[2];
  QRadioButton* rbCompareWithProject_ = nullptr;
  QRadioButton* rbCompareWithHistory_ = nullptr;
  QStackedWidget* pcRightProject_ = nullptr;
  QComboBox* cbSimilarProjects_ = nullptr;
  QComboBox* cbOlderDLLVersions_ = nullptr;
  QLabel* lblFilter_ = nullptr;
  QLineEdit* edFilter_ = nullptr;
  // The tree's own filter box: in tree mode it stands for the top filter.
  QLineEdit* edTreeFilter_ = nullptr;
  QCheckBox* bShowTables_ = nullptr;
  QCheckBox* bShowViews_ = nullptr;
  QCheckBox* bShowSPs_ = nullptr;
  QCheckBox* bShowOther_ = nullptr;
  QCheckBox* cbIdentical_ = nullptr;
  QCheckBox* cbLeftOnly_ = nullptr;
  QCheckBox* cbRightOnly_ = nullptr;
  QCheckBox* cbModified_ = nullptr;
  QCheckBox* cbCaseSensitive_ = nullptr;
  QCheckBox* cbTrim_ = nullptr;
  QCheckBox* cbSortFields_ = nullptr;
  QCheckBox* cbIgnoreComments_ = nullptr;
  QCheckBox* cbIgnoreCollations_ = nullptr;
  QCheckBox* cbIgnoreOwners_ = nullptr;
  QCheckBox* cbSpSingleLine_ = nullptr;
  QLineEdit* edIgnoreLines_ = nullptr;
  QLabel* lblSummary_ = nullptr;
  QStackedWidget* objectsStack_ = nullptr;
  QTableView* lvObjects_ = nullptr;
  TCompareRowsModel* rowsModel_ = nullptr;
  QTreeView* tvObjects_ = nullptr;
  QStandardItemModel* treeModel_ = nullptr;
  QLabel* edSelectedObject_ = nullptr;
  TSqlEditor* details_[2] = {nullptr, nullptr};
  // "Generate Database Schema".
  QFrame* fetchPanel_ = nullptr;
  struct TFetchRow {
    QLabel* name = nullptr;
    QLabel* status = nullptr;
    QLabel* bytes = nullptr;
    QProgressBar* bar = nullptr;
  } fetchRow_[2];
  QPushButton* bCancelFetch_ = nullptr;
};

}  // namespace dorvan::ui
