// Screenshots of the "Compare" tab, offscreen: the start page, "Compare
// Projects" with its two connection frames filled from the lists, "Define
// similar projects" with a project chosen, the results
// of the demo project against a changed copy in list mode and in tree mode
// with a modified table selected, the panel of a running refresh, and the
// right side switched to a saved script.
// compare_screenshots [folder] writes PNG files into the folder.
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "compare_fixture.h"
#include "ui/compare_tab.h"

using namespace dorvan;
using namespace dorvan::test;

int main(int argc, char** argv) {
  return RunScreenshots(argc, argv, "compare_screenshots", [](TScreenshots& shots) {
    TWorkbenchSandbox sandbox;
    sandbox.AddDemoProject();
    AddProjectOn(sandbox.SettingsFolder(), "Demo (changed copy)", MakeChangedCopy("changed_screenshots.sqlite"));
    auto window = sandbox.OpenWindowForPicture(1400, 860);
    ui::TCompareTab& tab = *window->CompareTab();
    window->ShowWorkspaceTab(&tab);
    auto* similar = tab.findChild<QTreeWidget*>(QStringLiteral("lvSimilarProjects"));
    similar->setCurrentItem(similar->topLevelItem(0));
    QTest::qWait(200);
    shots.Save(*window, QStringLiteral("compare_start_page.png"));

    // "customize ...": the changed copy chosen as similar, then kept.
    tab.findChild<QPushButton*>(QStringLiteral("bEditSimilarProjects2"))->click();
    auto* all = tab.findChild<QTreeWidget*>(QStringLiteral("lvSimilarProjectsAll"));
    all->setCurrentItem(all->topLevelItem(0));
    tab.findChild<QPushButton*>(QStringLiteral("btnSimilarAdd"))->click();
    QTest::qWait(200);
    shots.Save(*window, QStringLiteral("compare_similar_projects.png"));
    tab.findChild<QPushButton*>(QStringLiteral("bApplySimilarDatabases"))->click();
    similar->setCurrentItem(similar->topLevelItem(0));

    auto* start = tab.findChild<QTabWidget*>(QStringLiteral("pcCompareStart"));
    start->setCurrentIndex(1);
    // The demo as the source, its changed copy as the target.
    for (int side = 0; side < 2; ++side) {
      auto* projects = tab.findChild<QTreeWidget*>(QStringLiteral("lvProjectsList%1").arg(side + 1));
      projects->setCurrentItem(projects->topLevelItem(side));
    }
    QTest::qWait(200);
    shots.Save(*window, QStringLiteral("compare_setup_frames.png"));
    start->setCurrentIndex(0);

    tab.bCompareSplash1Click();
    TWorkbenchSandbox::WaitFor([&] { return !tab.Session().Fetching() && tab.Session().View.Compared(); }, 60000);
    tab.SelectObject(QStringLiteral("Categories"));
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("compare_results_list.png"));

    // "Refresh": both scripts are fetched again; the panel shows while they run
    // (the picture is taken before the event loop hears of their ends).
    tab.bRefreshBothClick();
    shots.Save(*window, QStringLiteral("compare_fetch_panel.png"));
    TWorkbenchSandbox::WaitFor([&] { return !tab.Session().Fetching(); }, 60000);

    tab.bSwitchListBoxClick();
    tab.SelectObject(QStringLiteral("Categories"));
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("compare_results_tree.png"));

    // The right side switched to the newest saved script of the demo.
    tab.findChild<QRadioButton*>(QStringLiteral("rbCompareWithHistory"))->click();
    TWorkbenchSandbox::WaitFor([&] { return !tab.Session().Fetching() && tab.Session().View.Compared(); }, 60000);
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("compare_setup_right_side.png"));
  });
}
