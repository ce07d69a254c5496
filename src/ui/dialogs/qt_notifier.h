// INotifier and IProjectsUi as Qt message boxes owned by the active window.
// Safe from any thread: a call from a worker runs the box on the
// user-interface thread and waits for its answer.
#pragma once

#include <QMessageBox>
#include <functional>

#include "projects/project_ui.h"
#include "util/notifier.h"

namespace dorvan {

class TQtNotifier : public INotifier, public IProjectsUi {
 public:
  void ShowError(const std::string& text) override;
  void ShowInformation(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  bool AskQuestion(const std::string& text) override;
  TAnswer AskYesNoCancel(const std::string& text) override;

 private:
  int Box(QMessageBox::Icon icon, const std::string& text, QMessageBox::StandardButtons buttons,
          QMessageBox::StandardButton defaultButton);
};

// Runs f on the user-interface thread and waits for it (at once when called there).
void RunOnUiThread(const std::function<void()>& f);

}  // namespace dorvan
