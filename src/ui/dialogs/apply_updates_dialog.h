// The "Update database" window (TFormApplyUpdates): shows a script, where it
// will run, and sends it chunk by chunk (src/chunked_apply) on a worker
// thread while the window stays responsive. While it runs, Cancel stops after
// the chunk being sent and the window cannot be closed. After a failed or
// stopped run, Execute offers to go on at the chunk that did not finish or to
// start over.
#pragma once

#include <QDialog>
#include <memory>
#include <mutex>
#include <string>

#include "chunked_apply/chunked_execution.h"
#include "ui/qt_dispatcher.h"
#include "util/workers.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QsciScintilla;

namespace dorvan {

class INotifier;
class IProjectsUi;

inline constexpr int kApplyUpdatesWidth = 716;
inline constexpr int kApplyUpdatesHeight = 537;

class TFormApplyUpdates : public QDialog, public IUpdateDialog, public IApplyUpdatesView {
  Q_OBJECT
 public:
  // `notifier` shows the final message; `questions` asks whether to resume.
  TFormApplyUpdates(INotifier* notifier, IProjectsUi* questions, QWidget* parent = nullptr);
  ~TFormApplyUpdates() override;

  // IUpdateDialog: fills the window and shows it modally.
  void ShowModal(const TUpdateDialogSetup& setup, TApplyUpdates& logic) override;
  // Fills the window without showing it (ShowModal's first step).
  void Prepare(const TUpdateDialogSetup& setup, TApplyUpdates& logic);

  // IApplyUpdatesView: called by the worker, shown on the user-interface thread.
  void SetStatusText(const std::string& text) override;
  void SetExecuteEnabled(bool enabled) override;
  void ShowFinished(const std::string& message) override;
  void CloseDialog() override;
  void ShowFailures(const std::vector<std::string>& pieces) override;

  // "Execute": starts a run on the worker (asks first when it could resume).
  void bApplyChangesClick();
  // "Cancel"/"Close": stops a run after its chunk, or closes.
  void bCloseClick();
  bool Executing() const { return run_ && run_->Running(); }
  // Whether Execute started a run (some statements may have gone through).
  bool Executed() const { return executed_; }
  // Waits for a running run, handling events meanwhile.
  void WaitForRun();
  // The script lines Execute sends: the given script unless it was edited.
  std::vector<std::string> ScriptLines() const;
  QString StatusText() const;

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs on the user-interface thread, after what the worker posted before.
  void Post(std::function<void()> f);
  void RunEnded();
  void UpdateLineCount();

  INotifier* notifier_;
  IProjectsUi* questions_;
  TApplyUpdates* logic_ = nullptr;
  TUpdateDialogSetup setup_;
  // The worker's reports and the end of its run reach the window through
  // one queue, in the order they were made.
  ui::TQtUiDispatcher dispatcher_;
  TWorkers workers_{dispatcher_};
  std::shared_ptr<TWork> run_;
  bool closeWhenEnded_ = false;
  bool executed_ = false;
  bool edited_ = false;
  bool editable_ = false;

  QLabel* lblServerName_;
  QLabel* lblDatabaseName_;
  QLabel* lblApplicationUrl_;
  QLabel* lblCommandCount_;
  QWidget* panelNote_;
  QPlainTextEdit* edNote_;
  QsciScintilla* edSqlEditor_;
  QWidget* panelFailures_;
  QPlainTextEdit* edFailures_;
  QPushButton* bApplyChanges_;
  QPushButton* bClose_;
  QStatusBar* statusBar1_;
};

}  // namespace dorvan
