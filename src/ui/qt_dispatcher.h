// IUiDispatcher over the Qt event loop: work posted from any thread runs on
// the user-interface thread in posting order; waiting processes pending
// events.
#pragma once

#include <QObject>

#include "util/ui_dispatcher.h"

namespace dorvan::ui {

class TQtUiDispatcher : public QObject, public IUiDispatcher {
  Q_OBJECT
 public:
  explicit TQtUiDispatcher(QObject* parent = nullptr);
  void Post(std::function<void()> work) override;
  void ProcessPending() override;
};

}  // namespace dorvan::ui
