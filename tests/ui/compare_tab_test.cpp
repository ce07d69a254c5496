// The "Compare" tab, offscreen, on the demo project and a changed copy of it
// through the real gateway: the states of the objects, the marked column of
// a modified table, "Update >>" into the copy and the comparison again; the
// compare program replaced by a script that records its arguments; and the
// unattended get_db_schema of the workbench program, with no display.
#include <gtest/gtest.h>

#include <algorithm>

#include <Qsci/qsciscintilla.h>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QStackedWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <QProcess>
#include <cstdlib>
#include <functional>
#include <utility>
#include <thread>

#include "compare/compare_session.h"
#include "compare/compare_setup.h"
#include "support/recording_program.h"
#include "support/silent_listener.h"
#include "install/process.h"
#include "projects/project_details.h"
#include "projects/project_store.h"
#include "ui/compare_tab.h"
#include "ui/dialogs/connection_frame.h"
#include "ui/editor_panel.h"
#include "ui/result_grid.h"
#include "ui/result_model.h"
#include "ui/results_panel.h"
#include "ui/sql_editor.h"
#include "ui/settings_tab.h"
#include "util/files.h"
#include "ui/object_panels.h"
#include "util/text.h"
#include "compare_fixture.h"

using namespace dorvan;
using namespace dorvan::test;
using compare::TFetchSide;
using compare::TObjectState;

namespace fs = std::filesystem;

namespace {

const char* const kView = kChangedCopyView;

class CompareTab : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string copy = std::string("changed_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    sandbox.AddDemoProject();
    AddProjectOn(sandbox.SettingsFolder(), "Changed", MakeChangedCopy(copy + ".sqlite"));
    window = sandbox.OpenWindow();
    window->resize(1400, 900);
  }
  void TearDown() override {
    if (window) window->close();
    window.reset();
  }
  ui::TCompareTab& Tab() { return *window->CompareTab(); }
  compare::TCompareSession& Session() { return Tab().Session(); }
  template <class T>
  T* Find(const char* name) {
    T* w = Tab().findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Click(const char* button) { Find<QPushButton>(button)->click(); }
  static void Choose(QTreeWidget* list, const QString& name) {
    const auto found = list->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    list->setCurrentItem(found.front());
  }
  bool WaitCompared() {
    return TWorkbenchSandbox::WaitFor([&] { return !Session().Fetching() && Session().View.Compared(); }, 60000);
  }
  TObjectState StateOf(const std::string& name) {
    for (const auto& row : Session().View.Rows())
      if (row.Object->ObjectName == name) return row.State;
    ADD_FAILURE() << name << " is not listed";
    return TObjectState::EmptyInBoth;
  }
  // "Compare Projects": the source project (opened for it) on the left, the
  // target on the right.
  void CompareProjects(const QString& source = "Demo", const QString& target = "Changed") {
    window->ShowWorkspaceTab(&Tab());
    Choose(Find<QTreeWidget>("lvProjectsList1"), source);
    Choose(Find<QTreeWidget>("lvProjectsList2"), target);
    Click("bCompareProjects");
    ASSERT_TRUE(WaitCompared());
    // A side without a script was fetched; none failed.
    for (TFetchSide side : {TFetchSide::Left, TFetchSide::Right}) {
      const compare::TSideStatus status = Session().Side(side).Status;
      EXPECT_TRUE(status == compare::TSideStatus::Ok || status == compare::TSideStatus::None)
          << compare::SideStatusText(status);
    }
  }
  void Select(const std::string& name) {
    Tab().SelectObject(QString::fromStdString(name));
    ASSERT_EQ(Session().View.SelectedName(), name);
  }

  TWorkbenchSandbox sandbox;
  std::unique_ptr<ui::TFormMain> window;
};

TEST_F(CompareTab, ProjectsCompareTheModifiedTableIsMarkedAndUpdateMakesItIdentical) {
  CompareProjects();
  if (HasFatalFailure()) return;
  // The fetch of the right script counted what it received.
  EXPECT_GT(Session().Side(TFetchSide::Right).BytesReceived, 1000);
  EXPECT_TRUE(Find<QLabel>("lblTargetBytes")->text().endsWith(" bytes received"))
      << Find<QLabel>("lblTargetBytes")->text().toStdString();
  EXPECT_EQ(StateOf("Categories"), TObjectState::Modified);
  EXPECT_EQ(StateOf("OpenOrders"), TObjectState::LeftOnly);
  EXPECT_EQ(StateOf(kView), TObjectState::RightOnly);
  EXPECT_EQ(StateOf("Products"), TObjectState::Identical);
  // One table view shows both sides: a left-only row has no right item.
  auto* list = Find<QTableView>("lvObjects");
  int openOrders = -1;
  for (int r = 0; r < list->model()->rowCount(); ++r)
    if (list->model()->index(r, 0).data().toString() == "[V] OpenOrders") openOrders = r;
  ASSERT_GE(openOrders, 0);
  EXPECT_EQ(list->model()->index(openOrders, 1).data().toString(), "");

  // The modified table: the line where the sides part is marked from the
  // engine's column, in the detail view as an indicator.
  Select("Categories");
  const auto& details = Session().View.Details();
  int marked = -1;
  for (size_t i = 0; i < details.LeftLines.size(); ++i)
    if (details.LeftLines[i].MarkColumn && marked < 0) marked = static_cast<int>(i);
  ASSERT_GE(marked, 0);
  const auto column = static_cast<long>(*details.LeftLines[static_cast<size_t>(marked)].MarkColumn);
  auto* left = Find<QsciScintilla>("ListBox1");
  const long at = left->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, marked) + column;
  EXPECT_NE(left->SendScintilla(QsciScintillaBase::SCI_INDICATORALLONFOR, at), 0);
  if (at > 0) {
    EXPECT_EQ(left->SendScintilla(QsciScintillaBase::SCI_INDICATORALLONFOR, at - 1), 0);
  }
  // The two texts are aligned: the column only the left has faces a grey gap,
  // and the lines after it (the key line too) face their equals unmarked.
  auto* right = Find<QsciScintilla>("ListBox2");
  ASSERT_EQ(details.LeftLines.size(), details.RightLines.size());
  EXPECT_TRUE(StartsWith(details.LeftLines[static_cast<size_t>(marked)].Text, "Description"));
  EXPECT_TRUE(details.RightLines[static_cast<size_t>(marked)].Gap);
  EXPECT_NE(right->markersAtLine(marked), 0u);
  for (size_t i = static_cast<size_t>(marked) + 1; i < details.LeftLines.size(); ++i) {
    EXPECT_EQ(details.LeftLines[i].Text, details.RightLines[i].Text);
    EXPECT_FALSE(details.LeftLines[i].MarkColumn) << details.LeftLines[i].Text;
    EXPECT_FALSE(details.RightLines[i].MarkColumn) << details.RightLines[i].Text;
  }

  // "Update >>": the update dialog sends the table's new column to the copy.
  QString script;
  TWorkbenchSandbox::WhenModal("TFormApplyUpdates", [&](QWidget* dialog) {
    script = dialog->findChild<QsciScintilla*>("edSqlEditor")->text();
    dialog->findChild<QPushButton*>("bApplyChanges")->click();
  });
  Click("bCopyLeftToRight");
  EXPECT_TRUE(script.startsWith("alter table [Categories] Add")) << script.toStdString();
  EXPECT_TRUE(script.contains("Description")) << script.toStdString();

  // Compared again after both scripts were fetched anew: identical.
  Click("bRefreshBoth");
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !Session().Fetching(); }, 60000));
  EXPECT_EQ(StateOf("Categories"), TObjectState::Identical);
  EXPECT_EQ(Session().View.SelectedName(), "Categories");
  EXPECT_FALSE(Find<QWidget>("panelGenerateDatabaseSchema")->isVisible());
  // "Inverse" shows the right project's script on the left.
  Find<QCheckBox>("cbInverseCompare")->setChecked(true);
  EXPECT_EQ(StateOf("OpenOrders"), TObjectState::RightOnly);
  EXPECT_EQ(StateOf(kView), TObjectState::LeftOnly);
  EXPECT_TRUE(sandbox.Boxes.empty()) << sandbox.Boxes.front();
}

// A connection typed into a frame: the demo gateway and a database file of it.
TConnectionFrameValues FrameConnection(const fs::path& database) {
  TConnectionFrameValues v;
  v.Tunnelling = true;
  v.Url = TWorkbenchSandbox::Gateway().Url();
  v.UserName = GatewayProcess::kUser;
  v.Password = GatewayProcess::kPassword;
  v.ConnectionString = "Data Source=" + database.string();
  v.Database = "main";
  return v;
}

TEST_F(CompareTab, TwoNewConnectionFramesAreTestedBecomeProjectsAndCompare) {
  window->ShowWorkspaceTab(&Tab());
  // "refresh databases" lists the open project's server's databases anew.
  auto* databases = Find<QListWidget>("lbServerDatabases");
  databases->addItem("stale");
  Click("btnRefreshDatabases");
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return databases->count() > 0; }));
  EXPECT_TRUE(databases->findItems("stale", Qt::MatchExactly).isEmpty());
  Find<QTabWidget>("pcCompareStart")->setCurrentIndex(1);
  auto* source = Find<TFrameDorvanConnection>("frameSource");
  auto* target = Find<TFrameDorvanConnection>("frameTarget");
  // "set to current" and "copy settings >>" fill the frames from the open project.
  Click("bSetToCurrent1");
  EXPECT_EQ(source->Values().ConnectionString, window->Workspace().CurrentProject()->Type1ConnectionString);
  source->SetValues(FrameConnection(test::DemoDatabase("frames_source.sqlite")));
  Click("bCopySettings1x");
  EXPECT_EQ(target->Values().ConnectionString, source->Values().ConnectionString);

  // The target's gateway refuses the account: said, nothing made, no comparison.
  const fs::path changed = MakeChangedCopy("frames_target.sqlite");
  TConnectionFrameValues refused = FrameConnection(changed);
  refused.Password = "not-the-password";
  target->SetValues(refused);
  const size_t projects = window->Store().Projects().size();
  Click("bCompareProjects");
  EXPECT_EQ(Session().Page(), compare::TComparePage::Start);
  EXPECT_FALSE(sandbox.Boxes.empty());
  EXPECT_EQ(window->Store().Projects().size(), projects);
  EXPECT_FALSE(Find<QWidget>("panelTestConnection")->isVisible());

  sandbox.Boxes.clear();
  target->SetValues(FrameConnection(changed));
  Click("bCompareProjects");
  ASSERT_TRUE(WaitCompared());
  EXPECT_EQ(window->Store().Projects().size(), projects + 2);
  EXPECT_EQ(window->Workspace().CurrentProject()->ProjectName, "Project #1");
  EXPECT_EQ(Session().Side(TFetchSide::Right).ProjectName, "Project #2");
  EXPECT_EQ(StateOf("Categories"), TObjectState::Modified);
  EXPECT_EQ(StateOf("OpenOrders"), TObjectState::LeftOnly);
  EXPECT_EQ(StateOf(kView), TObjectState::RightOnly);
  EXPECT_TRUE(sandbox.Boxes.empty()) << sandbox.Boxes.front();
}

TEST_F(CompareTab, TheResultsPageSwitchesTheRightSideBetweenProjectAndSavedScripts) {
  CompareProjects();
  if (HasFatalFailure()) return;
  auto* projects = Find<QComboBox>("cbSimilarProjects");
  auto* copies = Find<QComboBox>("cbOlderDLLVersions");
  auto* pages = Find<QStackedWidget>("pcRightProject");
  EXPECT_EQ(projects->currentText(), "Changed");
  EXPECT_EQ(pages->currentIndex(), 0);
  // The fetch of the open project left a dated copy: compared with it, all is identical.
  ASSERT_GE(copies->count(), 1);
  Find<QRadioButton>("rbCompareWithHistory")->click();
  ASSERT_TRUE(WaitCompared());
  EXPECT_EQ(Session().RightType(), compare::TRightType::History);
  EXPECT_EQ(pages->currentIndex(), 1);
  EXPECT_EQ(Session().Side(TFetchSide::Right).Script.filename().string(), copies->currentText().toStdString());
  EXPECT_EQ(StateOf("Categories"), TObjectState::Identical);
  EXPECT_TRUE(QString::fromStdString(Session().Side(TFetchSide::Right).FileLabel).startsWith("History file: "));
  // Back to the project kept in its chooser: the differences again.
  Find<QRadioButton>("rbCompareWithProject")->click();
  ASSERT_TRUE(WaitCompared());
  EXPECT_EQ(Session().RightType(), compare::TRightType::Project);
  EXPECT_EQ(Session().Side(TFetchSide::Right).ProjectName, "Changed");
  EXPECT_EQ(StateOf("Categories"), TObjectState::Modified);
  // A copy that vanished: said on its label, and no rows of the former side stay.
  const fs::path copy = Session().Side(TFetchSide::Left).Script.parent_path() / copies->itemText(0).toStdString();
  fs::remove(copy);
  copies->setCurrentIndex(0);
  emit copies->activated(0);
  EXPECT_EQ(Session().Side(TFetchSide::Right).FileLabel, "History file: not found");
  EXPECT_FALSE(Session().View.Compared());
  EXPECT_TRUE(Session().View.Rows().empty());
}

TEST_F(CompareTab, TheTreesOwnFilterBoxFiltersAndMovesInTheTree) {
  CompareProjects();
  if (HasFatalFailure()) return;
  Tab().bSwitchListBoxClick();
  ASSERT_TRUE(Tab().TreeMode());
  auto* box = Find<QLineEdit>("edTreeFilter");
  auto* top = Find<QLineEdit>("edFilter");
  auto* tree = Find<QTreeView>("tvObjects");
  EXPECT_TRUE(box->isVisible());
  EXPECT_FALSE(top->isVisible());
  auto leaves = [&] {
    QStringList out;
    const QAbstractItemModel* m = tree->model();
    for (int g = 0; g < m->rowCount(); ++g)
      for (int n = 0; n < m->rowCount(m->index(g, 0)); ++n) out << m->index(n, 0, m->index(g, 0)).data().toString();
    return out;
  };
  ASSERT_GT(leaves().size(), 2);
  box->setFocus();
  QTest::keyClicks(box, "order");
  EXPECT_EQ(top->text(), "order");
  for (const QString& name : leaves()) EXPECT_TRUE(name.contains("order", Qt::CaseInsensitive)) << name.toStdString();
  EXPECT_TRUE(leaves().contains("OpenOrders"));
  // Down and Up move in the tree while the box keeps the focus.
  const QModelIndex before = tree->currentIndex();
  QTest::keyClick(box, Qt::Key_Down);
  QTest::keyClick(box, Qt::Key_Down);
  EXPECT_NE(tree->currentIndex(), before);
  EXPECT_EQ(box->text(), "order");
  // Back in list mode the top filter shows the same words.
  Tab().bSwitchListBoxClick();
  EXPECT_TRUE(top->isVisible());
  EXPECT_EQ(top->text(), "order");
}

TEST_F(CompareTab, SimilarProjectsAreChosenFilteredAndKeptInTheProjectSettings) {
  // A third project on the demo's own database.
  window->close();
  window.reset();
  AddProjectOn(sandbox.SettingsFolder(), "Demo mirror", TWorkbenchSandbox::DemoDatabase());
  window = sandbox.OpenWindow();
  window->ShowWorkspaceTab(&Tab());
  auto* panel = Find<QWidget>("panelSimilarProjects");
  auto* all = Find<QTreeWidget>("lvSimilarProjectsAll");
  auto* selected = Find<QTreeWidget>("lvSimilarProjectsSelected");
  auto captions = [](QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
    return out;
  };
  Click("bEditSimilarProjects2");
  ASSERT_TRUE(panel->isVisible());
  // Every other project, with its database and server; never the open one.
  EXPECT_EQ(captions(all), (QStringList{"Changed", "Demo mirror"}));
  EXPECT_EQ(all->topLevelItem(1)->text(2).compare(QString::fromStdString(TWorkbenchSandbox::DemoDatabase().string()),
                                                  Qt::CaseInsensitive),
            0);
  EXPECT_TRUE(captions(selected).isEmpty());
  // The filter reads name, database and server: the demo's file names one.
  Find<QLineEdit>("edProjectFilter")->setText(QString::fromStdString(TWorkbenchSandbox::DemoDatabase().filename().string()));
  EXPECT_EQ(captions(all), (QStringList{"Demo mirror"}));
  all->setCurrentItem(all->topLevelItem(0));
  Click("btnSimilarAdd");
  EXPECT_EQ(captions(selected), (QStringList{"Demo mirror"}));
  Find<QLineEdit>("edProjectFilter")->clear();
  EXPECT_EQ(captions(all), (QStringList{"Changed"}));
  Click("bApplySimilarDatabases");
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(window->ProjectSettings().SimilarProjects, (std::vector<std::string>{"Demo mirror"}));
  EXPECT_EQ(captions(Find<QTreeWidget>("lvSimilarProjects")), (QStringList{"Demo mirror"}));
  // Reopened: the saved choice; "<" gives the project back to "All projects".
  Click("bEditSimilarProjects2");
  EXPECT_EQ(captions(selected), (QStringList{"Demo mirror"}));
  selected->setCurrentItem(selected->topLevelItem(0));
  Click("btnSimilarRemove");
  EXPECT_EQ(captions(all), (QStringList{"Changed", "Demo mirror"}));
  Click("bCloseSimilarProjects");
  EXPECT_TRUE(window->ProjectSettings().SimilarProjects.empty());
  // Saved with the project: a window opened anew reads the choice back.
  Click("bEditSimilarProjects2");
  all->setCurrentItem(all->topLevelItem(0));
  Click("btnSimilarAdd");
  Click("bApplySimilarDatabases");
  window->close();
  window = sandbox.OpenWindow();
  EXPECT_EQ(window->ProjectSettings().SimilarProjects, (std::vector<std::string>{"Changed"}));
}

TEST_F(CompareTab, UpdateOfTheOpenProjectUsesANewDatasetAndLeavesTheResultAlone) {
  // The changed copy is the open project, with a result on its main dataset.
  CompareProjects("Changed", "Demo");
  if (HasFatalFailure()) return;
  ASSERT_EQ(window->Workspace().CurrentProject()->ProjectName, "Changed");
  ui::TSqlEditor* editor = window->EditorPanel()->Editor();
  editor->SetTextUtf8("select * from Products");
  window->bExecuteSqlClick();
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); }));
  auto* grid = window->Results()->Grid()->Model();
  const auto result = grid->DataSet();
  const int rows = grid->rowCount();
  ASSERT_GT(rows, 0);

  // "<< Update" brings the demo's Categories to the open project.
  Select("Categories");
  EXPECT_EQ(StateOf("Categories"), TObjectState::Modified);
  QString script;
  TWorkbenchSandbox::WhenModal("TFormApplyUpdates", [&](QWidget* dialog) {
    script = dialog->findChild<QsciScintilla*>("edSqlEditor")->text();
    dialog->findChild<QPushButton*>("bApplyChanges")->click();
  });
  Click("bCopyRightToLeft");
  EXPECT_TRUE(script.startsWith("alter table [Categories] Add")) << script.toStdString();
  // The open project's object cache takes the new column without a refresh.
  TObjectBrowser& browser = window->ObjectPanels()->Browser();
  EXPECT_TRUE(TWorkbenchSandbox::WaitFor([&] {
    if (browser.Refreshing()) return false;
    const auto fields = browser.Cache().FieldsOfTable("Categories");
    return std::any_of(fields.begin(), fields.end(), [](const std::string& f) { return StartsWith(f, "Description:"); });
  }));
  EXPECT_EQ(window->Results()->Grid()->Model()->DataSet(), result);
  EXPECT_EQ(window->Results()->Grid()->Model()->rowCount(), rows);

  Click("bRefreshBoth");
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !Session().Fetching(); }, 60000));
  EXPECT_EQ(StateOf("Categories"), TObjectState::Identical);
  // "Update >>" of an object the left side lacks would drop it on the
  // right: that is said, and nothing is sent.
  Select("OpenOrders");  // right only here
  Click("bCopyLeftToRight");
  ASSERT_FALSE(sandbox.Boxes.empty());
  EXPECT_EQ(sandbox.Boxes.back(), "E:[V] OpenOrders: the source side has no such object (nothing is dropped)");
}

TEST_F(CompareTab, TheCompareProgramGetsWholeNamesAndFilesWithTheTwoTexts) {
  CompareProjects();
  if (HasFatalFailure()) return;
  TempDir dir;
  const fs::path record = dir / "args.txt";
  const fs::path program = RecordingProgram(dir, record, "my compare");
  window->SettingsTab()->ComparePathEdit()->setText(QString::fromStdString(program.string()));

  Select(kView);
  Click("bWinMerge");
  const auto args = WaitForRecord(record);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(fs::path(args[0]).filename().string(), std::string("left - [V] ") + kView + ".sql");
  EXPECT_EQ(fs::path(args[1]).filename().string(), std::string("right - [V] ") + kView + ".sql");
  const std::string leftText = DecodeTextFile(ReadFileBytes(args[0]));
  const std::string rightText = DecodeTextFile(ReadFileBytes(args[1]));
  EXPECT_EQ(leftText, Session().View.CopyObjectText(true));
  EXPECT_EQ(rightText, Session().View.CopyObjectText(false));
  EXPECT_NE(rightText.find("select OrderId from Orders"), std::string::npos) << rightText;

  // The right script replaced by another program (here: the left one): the
  // window compares again when it becomes active.
  const fs::path rightScript = Session().Side(TFetchSide::Right).Script;
  fs::copy_file(Session().Side(TFetchSide::Left).Script, rightScript, fs::copy_options::overwrite_existing);
  fs::last_write_time(rightScript, fs::last_write_time(rightScript) + std::chrono::seconds(10));
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(window.get(), &activate);
  EXPECT_EQ(StateOf("Categories"), TObjectState::Identical);

  // A program that is not there: the message names the setting.
  window->SettingsTab()->ComparePathEdit()->setText(QStringLiteral("no-such-compare-program"));
  Select("Categories");
  Click("bWinMerge");
  ASSERT_FALSE(sandbox.Boxes.empty());
  EXPECT_NE(sandbox.Boxes.back().find("set \"Compare program\""), std::string::npos) << sandbox.Boxes.back();
}

TEST_F(CompareTab, ClosingTheWindowDuringAFetchAsksCancelsAndWritesNothing) {
  window->ShowWorkspaceTab(&Tab());
  Choose(Find<QTreeWidget>("lvProjectsList1"), "Demo");
  Choose(Find<QTreeWidget>("lvProjectsList2"), "Changed");
  Click("bCompareProjects");
  // The right script is being fetched: its end can only be handled by the
  // event loop, which has not run since.
  ASSERT_TRUE(Session().Side(TFetchSide::Right).Running);
  EXPECT_TRUE(window->Tasks().TasksInProgress());
  const fs::path rightScript = Session().Side(TFetchSide::Right).Script;
  sandbox.Answer = 1;
  EXPECT_TRUE(window->close());
  window.reset();
  ASSERT_FALSE(sandbox.Boxes.empty());
  EXPECT_EQ(sandbox.Boxes.front(), "Q:Requests are still running. Cancel them and close?");
  EXPECT_FALSE(fs::exists(rightScript));
}

// The headers start another session through the one way "Spawn new session"
// goes: the left bare, the right on its project, whose name with blanks and
// quotes is one argument as it stands.
TEST_F(CompareTab, TheHeadersStartAnotherSessionBareOrOnTheRightProject) {
  const std::string name = "Right \"EU\" copy's db";
  window->close();
  window.reset();
  // A database of its own: a project on the same one would stand for it.
  AddProjectOn(sandbox.SettingsFolder(), name, MakeChangedCopy("quoted_right.sqlite"));
  window = sandbox.OpenWindow();
  window->resize(1400, 900);
  using TStart = std::pair<std::string, std::vector<std::string>>;
  std::vector<TStart> started;
  window->SetSessionStarter([&](const std::string& program, const std::vector<std::string>& args) {
    started.emplace_back(program, args);
    return true;
  });
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  // No right project yet: nothing to start on.
  Click("bLaunchInstance_Right");
  EXPECT_TRUE(started.empty());
  CompareProjects("Demo", QString::fromStdString(name));
  if (HasFatalFailure()) return;
  Click("bLaunchInstance_Left");
  Click("bLaunchInstance_Right");
  QAction* spawn = nullptr;
  for (QAction* a : window->findChildren<QAction*>())
    if (a->text() == "Spawn new session") spawn = a;
  ASSERT_NE(spawn, nullptr);
  spawn->trigger();
  EXPECT_EQ(started, (std::vector<TStart>{{self, {}}, {self, {name}}, {self, {}}}));
  // A saved script on the right names no project: nothing is started.
  Find<QRadioButton>("rbCompareWithHistory")->click();
  ASSERT_TRUE(WaitCompared());
  Find<QPushButton>("bLaunchInstance_Right")->click();
  EXPECT_EQ(started.size(), 3u);
  // A start that fails says so.
  window->SetSessionStarter([](const std::string&, const std::vector<std::string>&) { return false; });
  Click("bLaunchInstance_Left");
  ASSERT_FALSE(sandbox.Boxes.empty());
  EXPECT_EQ(sandbox.Boxes.back(), "E:The program could not be started: " + self);
}

// The program started as the right header starts it opens that project,
// also one whose name reads like a switch.
TEST(CompareLaunch, AStartedSessionOpensTheProjectItWasGiven) {
  TWorkbenchSandbox sandbox;
  sandbox.AddDemoProject();
  const std::string names[] = {"Right \"EU\" copy's db", "debug"};
  for (const std::string& name : names) AddProjectOn(sandbox.SettingsFolder(), name, TWorkbenchSandbox::DemoDatabase());
  // "Demo" is remembered: a name that is not taken would open it instead.
  sandbox.OpenWindow("Demo")->close();
  for (const std::string& name : names) {
    auto window = sandbox.OpenWindowWithArguments(compare::RightInstanceArguments(name));
    ASSERT_NE(window->Workspace().CurrentProject(), nullptr);
    EXPECT_EQ(window->Workspace().CurrentProject()->ProjectName, name);
    window->close();
  }
}

// "change project" and the drop-down of either current-project box open the
// project manager, never a list.
TEST_F(CompareTab, ChangeProjectAndTheCurrentProjectBoxesOpenTheProjectManager) {
  window->ShowWorkspaceTab(&Tab());
  const std::pair<const char*, std::function<void()>> triggers[] = {
      {"lnkChangeProject", [&] { Find<QPushButton>("lnkChangeProject")->click(); }},
      {"cbCompareCurrentProject", [&] { Find<QComboBox>("cbCompareCurrentProject")->showPopup(); }},
      {"cbCompareCurrentProject2", [&] { Find<QComboBox>("cbCompareCurrentProject2")->showPopup(); }},
  };
  for (const auto& [what, trigger] : triggers) {
    bool opened = false;
    TWorkbenchSandbox::WhenModal("TFormProjectManager", [&](QWidget* manager) {
      opened = true;
      static_cast<QDialog*>(manager)->reject();
    });
    trigger();
    EXPECT_TRUE(opened) << what;
  }
  EXPECT_FALSE(Find<QPushButton>("lnkChangeProject")->isVisible());
  EXPECT_EQ(Find<QComboBox>("cbCompareCurrentProject2")->currentText(), "Demo");
  EXPECT_EQ(window->Workspace().CurrentProject()->ProjectName, "Demo");
}

// The workbench program run as `dorvan project=NAME get_db_schema`, with no
// display: the script saved and exit 0, or nothing saved and exit 2.
TEST(UnattendedGetDbSchema, SavesTheScriptOrFailsWithoutAWindow) {
  TWorkbenchSandbox sandbox;
  AddProjectOn(sandbox.SettingsFolder(), "Good", TWorkbenchSandbox::DemoDatabase());
  {
    TProjectStore store(sandbox.SettingsFolder());
    store.LoadProjects();
    TProject& wrong = store.NewProject();
    wrong.ProjectName = "Wrong password";
    PointAtGateway(wrong, TWorkbenchSandbox::Gateway(), TWorkbenchSandbox::DemoDatabase().string());
    wrong.DorvanPassword = StorePassword("not the password");
    TProject& gone = store.NewProject();
    gone.ProjectName = "No gateway";
    PointAtGateway(gone, TWorkbenchSandbox::Gateway(), TWorkbenchSandbox::DemoDatabase().string());
    gone.DorvanUrl = "http://127.0.0.1:9/Dorvan.aspx";
    store.SaveProjects();
  }
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{"project=Good", "get_db_schema"}, 0},
      {{"project=Wrong password", "get_db_schema"}, 2},
      {{"/get_db_schema", "project=No gateway"}, 2},
      {{"project=Nobody", "get_db_schema"}, 2},
  };
  const char* display = std::getenv("DISPLAY");
  const std::string keptDisplay = display ? display : "";
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string keptPlatform = platform ? platform : "";
  ::unsetenv("DISPLAY");
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);  // a window would fail at once without a display
  ::setenv("DORVAN_SETTINGS_DIR", sandbox.SettingsFolder().c_str(), 1);
  for (const Case& c : cases) {
    std::vector<std::string> argv{DORVAN_WORKBENCH_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const TProgramRun run = RunProgram(argv, std::chrono::minutes(2));
    EXPECT_EQ(run.ExitCode, c.exitCode) << c.args[0];
    TProjectStore store(sandbox.SettingsFolder());
    store.LoadProjectsReadOnly();
    const std::string name = c.args[0].starts_with("project=") ? c.args[0].substr(8) : c.args[1].substr(8);
    const int index = store.IndexOfProject(name);
    if (index < 0) continue;
    TProjectDetails details;
    FillProjectDetails(store.Projects()[static_cast<size_t>(index)], sandbox.SettingsFolder(), details);
    EXPECT_EQ(fs::exists(details.DdlFn), c.exitCode == 0) << name;
    if (c.exitCode == 0) {
      EXPECT_NE(ReadFileBytes(details.DdlFn).find("Categories"), std::string::npos);
    }
  }
  ::unsetenv("DORVAN_SETTINGS_DIR");
  if (keptPlatform.empty()) ::unsetenv("QT_QPA_PLATFORM");
  else ::setenv("QT_QPA_PLATFORM", keptPlatform.c_str(), 1);
  if (!keptDisplay.empty()) ::setenv("DISPLAY", keptDisplay.c_str(), 1);
}

// SIGTERM while the fetch waits for a gateway that never answers: the run
// ends as cancelled (exit 1), nothing is saved.
TEST(UnattendedGetDbSchema, ASignalCancelsTheFetch) {
  TWorkbenchSandbox sandbox;
  // A listening socket that never answers: the request connects and waits.
  test::SilentListener listener;
  {
    TProjectStore store(sandbox.SettingsFolder());
    store.LoadProjects();
    TProject& silent = store.NewProject();
    silent.ProjectName = "Silent";
    PointAtGateway(silent, TWorkbenchSandbox::Gateway(), TWorkbenchSandbox::DemoDatabase().string());
    silent.DorvanUrl = listener.Url();
    store.SaveProjects();
  }
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DORVAN_SETTINGS_DIR", QString::fromStdString(sandbox.SettingsFolder().string()));
  run.setProcessEnvironment(env);
  run.start(DORVAN_WORKBENCH_BINARY, {"project=Silent", "get_db_schema"});
  ASSERT_TRUE(run.waitForStarted());
  // The request is under way once its connection arrives.
  ASSERT_TRUE(listener.AcceptWithin60s());
  run.terminate();  // SIGTERM
  ASSERT_TRUE(run.waitForFinished(60000));
  EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.exitCode(), 1) << run.readAllStandardError().toStdString();
}

}  // namespace
