// The message boxes of the core (INotifier, IProjectsUi) as Qt message boxes
// owned by the active window. Safe from any thread: a call from a worker
// shows its box on the user-interface thread and waits for the answer.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "projects/project_ui.h"
#include "util/notifier.h"

namespace dorvan {

enum class TMessageKind { Error, Information, Warning, Question, YesNoCancel };

class TQtNotifier : public INotifier, public IProjectsUi {
 public:
  // `fallbackOwner` owns the boxes while no window of the program is active.
  explicit TQtNotifier(QWidget* fallbackOwner = nullptr) : fallbackOwner_(fallbackOwner) {}

  void ShowError(const std::string& text) override;
  void ShowInformation(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  bool AskQuestion(const std::string& text) override;
  TAnswer AskYesNoCancel(const std::string& text) override;
  std::optional<std::string> AskText(const std::string& caption, const std::string& prompt) override;
  std::optional<std::filesystem::path> AskSaveFile(const std::string& filter, const std::string& name,
                                                   const std::filesystem::path& folder) override;

  // Where every box goes instead of the screen (tests, unattended runs): it
  // answers a question with 1 (yes), 0 (no) or -1 (cancel). Called on the
  // user-interface thread. An empty interceptor shows boxes again.
  using TInterceptor = std::function<int(TMessageKind kind, const std::string& text)>;
  static void SetInterceptor(TInterceptor interceptor);

 private:
  int Show(TMessageKind kind, const std::string& text);
  static bool Intercepted();
  QWidget* Owner() const;
  QPointer<QWidget> fallbackOwner_;
};

// Runs f on the user-interface thread and waits for it (at once when called there).
void RunOnUiThread(const std::function<void()>& f);

}  // namespace dorvan
