/*
 * Shows error, information, warning and question boxes from any thread by running them on the
 * thread of the application object. A call on that thread shows the box directly; a call from
 * another thread blocks on a blocking queued call until the user answers. A process-wide
 * interceptor, guarded by a mutex, can answer in place of every box. ShowHere answers 1 for Yes, 0
 * for No or a plain notice, and -1 for Cancel, which AskQuestion and AskYesNoCancel turn into
 * their results.
 */
#include "ui/qt_notifier.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <mutex>

#include "ui/qt_text.h"

namespace dorvan::ui {

namespace {
// One interceptor shared by every notifier, set and read only under this mutex.
std::mutex gInterceptorMutex;
TQtNotifier::TInterceptor gInterceptor;
}  // namespace

TQtNotifier::TQtNotifier(QWidget* fallbackOwner) : fallbackOwner_(fallbackOwner) {
  // Lives on the user-interface thread, where the boxes show.
  if (QCoreApplication::instance()) moveToThread(QCoreApplication::instance()->thread());
}

void TQtNotifier::SetInterceptor(TInterceptor interceptor) {
  std::lock_guard lock(gInterceptorMutex);
  gInterceptor = std::move(interceptor);
}

int TQtNotifier::Show(TMessageKind kind, const std::string& text) {
  // On its own thread a blocking queued call to itself would deadlock, so the box is shown
  // directly.
  if (QThread::currentThread() == thread()) return ShowHere(kind, text);
  int answer = 0;
  QMetaObject::invokeMethod(
      this, [&] { answer = ShowHere(kind, text); }, Qt::BlockingQueuedConnection);
  return answer;
}

int TQtNotifier::ShowHere(TMessageKind kind, const std::string& text) {
  // The interceptor is copied under the lock and called after it is released, so an interceptor
  // that shows something or sets another does not block on the mutex.
  TInterceptor interceptor;
  {
    std::lock_guard lock(gInterceptorMutex);
    interceptor = gInterceptor;
  }
  if (interceptor) return interceptor(kind, text);

  // The box is parented to an open modal dialog first so it stacks above it, then to the active
  // window, and only then to the window given at construction.
  QWidget* owner = QApplication::activeModalWidget();
  if (!owner) owner = QApplication::activeWindow();
  if (!owner) owner = fallbackOwner_;
  const QString title = QApplication::applicationDisplayName().isEmpty() ? QStringLiteral("Dorvan")
                                                                         : QApplication::applicationDisplayName();
  switch (kind) {
    case TMessageKind::Error:
      QMessageBox::critical(owner, title, Q(text));
      return 0;
    case TMessageKind::Information:
      QMessageBox::information(owner, title, Q(text));
      return 0;
    case TMessageKind::Warning:
      QMessageBox::warning(owner, title, Q(text));
      return 0;
    case TMessageKind::Question:
      return QMessageBox::question(owner, title, Q(text), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes ? 1
                                                                                                                : 0;
    case TMessageKind::YesNoCancel: {
      const auto b = QMessageBox::warning(owner, title, Q(text),
                                          QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
      // Yes gives 1, No gives 0 and any other button, Cancel included, gives -1.
      return b == QMessageBox::Yes ? 1 : b == QMessageBox::No ? 0 : -1;
    }
  }
  // A kind the switch does not list answers 0.
  return 0;
}

void TQtNotifier::ShowError(const std::string& text) { Show(TMessageKind::Error, text); }
void TQtNotifier::ShowInformation(const std::string& text) { Show(TMessageKind::Information, text); }
void TQtNotifier::ShowWarning(const std::string& text) { Show(TMessageKind::Warning, text); }
bool TQtNotifier::AskQuestion(const std::string& text) { return Show(TMessageKind::Question, text) == 1; }

TAnswer TQtNotifier::AskYesNoCancel(const std::string& text) {
  const int a = Show(TMessageKind::YesNoCancel, text);
  return a == 1 ? TAnswer::Yes : a == 0 ? TAnswer::No : TAnswer::Cancel;
}

}  // namespace dorvan::ui
