#include "ui/dialogs/qt_notifier.h"

#include <QApplication>
#include <QThread>

namespace dorvan {

void RunOnUiThread(const std::function<void()>& f) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    f();
    return;
  }
  QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

int TQtNotifier::Box(QMessageBox::Icon icon, const std::string& text, QMessageBox::StandardButtons buttons,
                     QMessageBox::StandardButton defaultButton) {
  int answer = QMessageBox::Cancel;
  RunOnUiThread([&] {
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    QMessageBox box(icon, QApplication::applicationDisplayName(), QString::fromStdString(text), buttons, owner);
    box.setDefaultButton(defaultButton);
    answer = box.exec();
  });
  return answer;
}

void TQtNotifier::ShowError(const std::string& text) {
  Box(QMessageBox::Critical, text, QMessageBox::Ok, QMessageBox::Ok);
}

void TQtNotifier::ShowInformation(const std::string& text) {
  Box(QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

void TQtNotifier::ShowWarning(const std::string& text) {
  Box(QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool TQtNotifier::AskQuestion(const std::string& text) {
  return Box(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

TAnswer TQtNotifier::AskYesNoCancel(const std::string& text) {
  switch (Box(QMessageBox::Warning, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes)) {
    case QMessageBox::Yes: return TAnswer::Yes;
    case QMessageBox::No: return TAnswer::No;
    default: return TAnswer::Cancel;
  }
}

}  // namespace dorvan
