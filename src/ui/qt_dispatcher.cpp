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
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace dorvan::ui
