// IUiDispatcher over the Qt event loop: work posted from any thread runs on
// the user-interface thread in posting order; waiting processes pending
// events (only the dispatcher's own work and message boxes asked from other
// threads once its owner is being destroyed).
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
  // For an owner's destructor that waits for its work: widgets being
  // destroyed must get no event, so waiting no longer processes them.
  void KeepToOwnEvents() { ownEventsOnly_ = true; }

 private:
  bool ownEventsOnly_ = false;
};

}  // namespace dorvan::ui
