#include "ui/qt_dispatcher.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <exception>

namespace dorvan::ui {

TQtUiDispatcher::TQtUiDispatcher(QObject* parent) : QObject(parent) {}

void TQtUiDispatcher::Post(std::function<void()> work) {
  QMetaObject::invokeMethod(
      this,
      [work = std::move(work)] {
        // An exception must not unwind through the event loop.
        try {
          work();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "dorvan: %s\n", e.what());
        }
      },
      Qt::QueuedConnection);
}

void TQtUiDispatcher::ProcessPending() {
  QCoreApplication::sendPostedEvents(this);
  if (!ownEventsOnly_) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return;
  }
  // A message box a worker waits for (TQtNotifier asks through the application object).
  if (QCoreApplication* app = QCoreApplication::instance()) QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
}

}  // namespace dorvan::ui
