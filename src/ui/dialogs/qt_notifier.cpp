/*
 * Turns the core's message and input requests into Qt dialogs, each run through RunOnUiThread so a
 * worker thread waits until the user-interface thread has shown the box and taken the answer. A
 * process-wide interceptor, guarded by a mutex, can take over: Show hands it the kind and text and
 * returns its number, while AskText and AskSaveFile return no answer. Show maps every kind onto
 * one QMessageBox and reduces the pressed button to 1, 0 or -1, which the typed wrappers turn into
 * bool or TAnswer.
 */
#include "ui/dialogs/qt_notifier.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>
#include <mutex>

namespace dorvan {

namespace {
// Guards gInterceptor, which SetInterceptor may replace from any thread while a box reads it.
std::mutex gInterceptorMutex;
// Shared by every TQtNotifier; empty means boxes go to the screen.
TQtNotifier::TInterceptor gInterceptor;
}  // namespace

void RunOnUiThread(const std::function<void()>& f) {
  QCoreApplication* app = QCoreApplication::instance();
  // With no application object, or when already on its thread, f runs directly, because a blocking
  // queued call to its own thread would wait forever.
  if (!app || QThread::currentThread() == app->thread()) {
    f();
    return;
  }
  // The caller waits until f has run, so the locals the lambdas capture by reference stay valid.
  QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

void TQtNotifier::SetInterceptor(TInterceptor interceptor) {
  std::lock_guard lock(gInterceptorMutex);
  gInterceptor = std::move(interceptor);
}

bool TQtNotifier::Intercepted() {
  std::lock_guard lock(gInterceptorMutex);
  return static_cast<bool>(gInterceptor);
}

QWidget* TQtNotifier::Owner() const {
  // The open modal dialog comes first so the new box stacks above it, then the active window, then
  // the fallback; data() yields null once the fallback widget is gone.
  QWidget* owner = QApplication::activeModalWidget();
  if (!owner) owner = QApplication::activeWindow();
  return owner ? owner : fallbackOwner_.data();
}

std::optional<std::string> TQtNotifier::AskText(const std::string& caption, const std::string& prompt) {
  std::optional<std::string> answer;
  RunOnUiThread([&] {
    // Boxes answered by an interceptor have nobody to type: cancelled.
    if (Intercepted()) return;
    bool ok = false;
    const QString text =
        QInputDialog::getText(Owner(), QString::fromStdString(caption), QString::fromStdString(prompt),
                              QLineEdit::Normal, {}, &ok);
    // Cancel leaves the answer empty; an accepted empty text still comes back as "".
    if (ok) answer = text.toStdString();
  });
  return answer;
}

std::optional<std::filesystem::path> TQtNotifier::AskSaveFile(const std::string& filter, const std::string& name,
                                                              const std::filesystem::path& folder) {
  std::optional<std::filesystem::path> answer;
  RunOnUiThread([&] {
    if (Intercepted()) return;
    const QString start = QString::fromStdString((folder / name).string());
    const QString chosen = QFileDialog::getSaveFileName(Owner(), {}, start, QString::fromStdString(filter));
    // An empty name from the dialog means it was cancelled.
    if (!chosen.isEmpty()) answer = std::filesystem::path(chosen.toStdString());
  });
  return answer;
}

int TQtNotifier::Show(TMessageKind kind, const std::string& text) {
  int answer = -1;
  RunOnUiThread([&] {
    // Copied under the lock and called outside it, so an interceptor may call SetInterceptor
    // without locking the mutex twice.
    TInterceptor interceptor;
    {
      std::lock_guard lock(gInterceptorMutex);
      interceptor = gInterceptor;
    }
    if (interceptor) {
      answer = interceptor(kind, text);
      return;
    }
    QWidget* owner = Owner();
    const QString title = QApplication::applicationDisplayName().isEmpty() ? QStringLiteral("Dorvan")
                                                                           : QApplication::applicationDisplayName();
    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    // Only Question and YesNoCancel change the buttons and default; the other kinds show a single
    // Ok.
    QMessageBox::StandardButton preferred = QMessageBox::Ok;
    switch (kind) {
      case TMessageKind::Error: icon = QMessageBox::Critical; break;
      case TMessageKind::Information: break;
      case TMessageKind::Warning: icon = QMessageBox::Warning; break;
      case TMessageKind::Question:
        icon = QMessageBox::Question;
        buttons = QMessageBox::Yes | QMessageBox::No;
        preferred = QMessageBox::Yes;
        break;
      case TMessageKind::YesNoCancel:
        icon = QMessageBox::Warning;
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        preferred = QMessageBox::Yes;
        break;
    }
    QMessageBox box(icon, title, QString::fromStdString(text), buttons, owner);
    box.setDefaultButton(preferred);
    const int b = box.exec();
    // Only Yes and No give 1 and 0; Ok, Cancel or closing the box give -1, so an information box
    // always answers -1.
    answer = b == QMessageBox::Yes ? 1 : b == QMessageBox::No ? 0 : -1;
  });
  return answer;
}

void TQtNotifier::ShowError(const std::string& text) { Show(TMessageKind::Error, text); }
void TQtNotifier::ShowInformation(const std::string& text) { Show(TMessageKind::Information, text); }
void TQtNotifier::ShowWarning(const std::string& text) { Show(TMessageKind::Warning, text); }
// Only Yes counts; closing the box reads as no.
bool TQtNotifier::AskQuestion(const std::string& text) { return Show(TMessageKind::Question, text) == 1; }

TAnswer TQtNotifier::AskYesNoCancel(const std::string& text) {
  const int a = Show(TMessageKind::YesNoCancel, text);
  // -1, and any other value, becomes Cancel.
  return a == 1 ? TAnswer::Yes : a == 0 ? TAnswer::No : TAnswer::Cancel;
}

}  // namespace dorvan
