// The Data Import tab on a large tab-separated file, offscreen: the time from
// "Load File" to the first painted rows of the source grid and to the whole
// file loaded, a paint at the file's end, and the process's peak memory.
//   import_tab_bench [ROWS]   (default 1,000,000 rows of 6 columns)
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ui/import_panel.h"
#include "ui/program_starter.h"
#include "ui/qt_dispatcher.h"
#include "util/notifier.h"

namespace {

// Answers the process's peak resident size so far, which getrusage reports in kilobytes on Linux;
// the peak never goes down, so each later reading is at least the earlier one.
long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Sends every message to stderr, and AskQuestion answers false, so any question the panel asks is
// declined at once instead of waiting for a user.
struct TPrintNotifier : dorvan::INotifier {
  void ShowError(const std::string& t) override { std::fprintf(stderr, "error: %s\n", t.c_str()); }
  void ShowInformation(const std::string& t) override { std::fprintf(stderr, "%s\n", t.c_str()); }
  void ShowWarning(const std::string& t) override { std::fprintf(stderr, "warning: %s\n", t.c_str()); }
  bool AskQuestion(const std::string&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform is set only when QT_QPA_PLATFORM is empty, so a platform given in the
  // environment still wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  // The process id in the name keeps two runs at once from writing the same file.
  const std::string file = "/tmp/import_tab_bench_" + std::to_string(::getpid()) + ".tsv";
  {
    std::ofstream out(file, std::ios::binary);
    out << "id\tname\tcity\tborn\tamount\tnote\r\n";
    for (long i = 1; i <= rows; ++i)
      out << i << "\tName " << i << " \"quoted\"\tCity " << (i % 97) << "\t2024-01-" << (1 + i % 28) << " 10:00:00\t"
          << (i % 1000) << ".25\t" << (i % 5 == 0 ? "" : "a note for row " + std::to_string(i)) << "\r\n";
  }
  // Read after the file is written, so the printed "before" figure covers the process up to the
  // load.
  const long before = PeakKb();
  dorvan::ui::TQtUiDispatcher dispatcher;
  TPrintNotifier notifier;
  dorvan::ui::TDetachedStarter starter;
  auto* panel = new dorvan::ui::TImportPanel(dispatcher, notifier, starter);
  panel->resize(1400, 850);
  panel->show();
  QApplication::processEvents();
  panel->TsvFile()->setText(QString::fromStdString(file));

  QElapsedTimer clock;
  clock.start();
  panel->LoadTsv(false);
  qint64 firstPaint = -1;
  // Loops until the controller is no longer busy and a first paint has been timed; events are
  // handled for at most 5 ms each time round.
  while (panel->Controller().Busy() || firstPaint < 0) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (firstPaint < 0 && panel->SourceGrid()->model()->rowCount() > 0) {
      // grab() renders the viewport, so the time includes painting the rows, not only their
      // arrival in the model.
      panel->SourceGrid()->viewport()->grab();  // a real paint of the visible rows
      firstPaint = clock.elapsed();
    }
    // A load that ends with no rows would leave firstPaint at -1 and the loop running forever;
    // this exit stops it, and -1 is printed.
    if (!panel->Controller().Busy() && firstPaint < 0 && panel->SourceGrid()->model()->rowCount() == 0) break;
    QThread::usleep(200);
  }
  const qint64 loaded = clock.elapsed();
  QElapsedTimer paint;
  paint.start();
  // Scrolling to the maximum brings the last rows of the file into view for the timed paint.
  panel->SourceGrid()->verticalScrollBar()->setValue(panel->SourceGrid()->verticalScrollBar()->maximum());
  panel->SourceGrid()->viewport()->grab();
  const qint64 endPaint = paint.elapsed();
  std::printf("rows in the file        %ld\n", rows);
  std::printf("rows in the grid        %d\n", panel->SourceGrid()->model()->rowCount());
  std::printf("first painted rows      %lld ms\n", static_cast<long long>(firstPaint));
  std::printf("whole file loaded       %lld ms\n", static_cast<long long>(loaded));
  std::printf("paint at the file's end %lld ms\n", static_cast<long long>(endPaint));
  std::printf("peak memory             %ld MB (%ld MB before the load)\n", PeakKb() / 1024, before / 1024);
  delete panel;
  // The panel is deleted first, so it can no longer be reading the file when the file is removed.
  std::remove(file.c_str());
  return 0;
}
