// The Compare tab with two schemas of 2,000 objects a side (offscreen): the
// time from Compare to the painted object list, and per keystroke of the
// filter box until the list is painted again. Goal: a keystroke under 30 ms.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>

#include "../common/schema_block.h"
#include "projects/project.h"
#include "projects/project_details.h"
#include "projects/project_store.h"
#include "projects/workspace_controller.h"
#include "ui/dialogs/qt_notifier.h"
#include "ui/compare_tab.h"
#include "ui/main_window.h"
#include "util/files.h"

namespace fs = std::filesystem;

namespace {

using dorvan::bench::SchemaBlock;

// 1,000 tables of 20 columns and 1,000 procedures of 40 lines; one object in
// ten differs on the right, one in fifty is on one side only.
std::string Script(bool right) {
  std::string s = "[Database Collation]\r\nSQL_Latin1_General_CP1_CI_AS\r\n";
  for (int t = 0; t < 1000; ++t) {
    // The left side skips tables 2, 52, 102 and so on, the right side 1, 51, 101 and so on, so 20
    // tables exist on only one side each.
    if (t % 50 == (right ? 1 : 2)) continue;
    std::string body;
    for (int c = 0; c < 20; ++c)
      body += "Column" + std::to_string(c) + " nvarchar(" + std::to_string(right && t % 10 == 0 && c == 5 ? 80 : 40) +
              ") NULL\r\n";
    body += "\r\nPRIMARY KEY: Column0\r\n";
    s += SchemaBlock("Customer_Table" + std::to_string(t), "Table", body);
  }
  for (int p = 0; p < 1000; ++p) {
    std::string body = "CREATE PROCEDURE [dbo].[Order_Proc" + std::to_string(p) + "] @a int = NULL\r\nAS\r\n";
    for (int l = 0; l < 40; ++l)
      body += "  select a, b from T" + std::to_string(l) + " where a = " +
              std::to_string(right && p % 10 == 0 && l == 20 ? 2 : 1) + "\r\n";
    s += SchemaBlock("Order_Proc" + std::to_string(p), "Stored Procedure", body);
  }
  return s;
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Uses offscreen unless the caller set a platform, so the benchmark needs no display.
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const fs::path folder = fs::temp_directory_path() / ("dorvan-bench-compare-" + std::to_string(::getpid()));
  const fs::path settings = folder / "settings";
  fs::create_directories(settings);
  // A project whose gateway does not answer (its requests fail at once, the
  // messages are swallowed) with the two scripts in its folder.
  {
    // The store lives in its own block, so it is destroyed after saving, before the window reads
    // the same settings folder.
    dorvan::TProjectStore store(settings);
    dorvan::TProject& p = store.NewProject();
    p.ProjectName = "Bench";
    p.LocalWebServer = false;
    p.DorvanUrl = "http://127.0.0.1:9/Dorvan.aspx";
    store.SaveProjects();
    dorvan::TProjectDetails details;
    store.GetProjectDetails(0, details);
    // The left script becomes the project's DDL file, and the right one is placed beside it under
    // a dated MsSqlDdl_ name.
    dorvan::WriteFileBytes(details.DdlFn, Script(false));
    dorvan::WriteFileBytes(details.ProjectFolder() / "MsSqlDdl_20260101_000000_000.sql", Script(true));
  }
  // Every message is answered with 0 at once, so no dialog waits for a user.
  dorvan::TQtNotifier::SetInterceptor([](dorvan::TMessageKind, const std::string&) { return 0; });
  {
    dorvan::ui::TFormMainOptions options;
    options.SettingsFolder = settings;
    options.LocalGatewayPort = 1;
    options.Arguments = {"project=Bench"};
    dorvan::ui::TFormMain window(options);
    window.resize(1400, 900);
    window.show();
    // Waits up to 600 × 50 ms = 30 s for the project named in Arguments to open.
    for (int i = 0; i < 600 && !window.Workspace().CurrentProject(); ++i) QTest::qWait(50);
    if (!window.Workspace().CurrentProject()) {
      std::fprintf(stderr, "the project did not open\n");
      return 1;
    }
    QTest::qWait(500);
    dorvan::ui::TCompareTab& tab = *window.CompareTab();
    window.ShowWorkspaceTab(&tab);
    QTest::qWait(100);
    auto* history = tab.findChild<QListWidget*>(QStringLiteral("lbOlderDLLVersions"));
    auto* list = tab.findChild<QTableView*>(QStringLiteral("lvObjects"));
    auto* filter = tab.findChild<QLineEdit*>(QStringLiteral("edFilter"));
    history->setCurrentRow(0);
    using clock = std::chrono::steady_clock;
    for (int run = 0; run < 3; ++run) {
      auto t0 = clock::now();
      tab.bCompareSplash2Click();
      // The synchronous repaint makes the time include painting the list, not only the comparison.
      list->viewport()->repaint();
      auto t1 = clock::now();
      std::printf("run %d: Compare to painted list %.1f ms (%zu rows)\n", run + 1, Ms(t0, t1),
                  tab.Session().View.Rows().size());
      // Going back to the splash screen and selecting the first history row again makes each run
      // go through Compare anew.
      tab.ShowCompareSplashScreen();
      history->setCurrentRow(0);
    }
    // One last Compare leaves the object list shown for the filter test.
    tab.bCompareSplash2Click();
    filter->setFocus();
    double worst = 0, total = 0;
    int keys = 0;
    // 26 keystrokes in all (11, 8 and 7 letters), each timed from the key press to the painted
    // list.
    for (const char* word : {"order_proc1", "customer", "-table9"}) {
      // Clearing and repainting happen outside the timed part, so the reset stays out of the
      // keystroke figures.
      filter->clear();
      list->viewport()->repaint();
      for (const char* c = word; *c; ++c) {
        auto t0 = clock::now();
        QTest::keyClick(filter, *c);
        list->viewport()->repaint();
        const double ms = Ms(t0, clock::now());
        worst = std::max(worst, ms);
        total += ms;
        ++keys;
      }
      std::printf("filter \"%s\": %zu rows listed\n", word, tab.Session().View.Rows().size());
    }
    std::printf("filter keystroke to painted list: mean %.1f ms, worst %.1f ms over %d keys (goal < 30 ms)\n",
                total / keys, worst, keys);
    window.close();
  }
  // The window's block has ended, so the window is destroyed before its folder is removed, and
  // removal errors are ignored.
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
