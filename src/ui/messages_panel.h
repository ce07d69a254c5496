// "Messages": plain lines, the newest at the top; Clear empties it, its
// close button empties and hides it.
#pragma once

#include <functional>

#include "ui/floating_panel.h"

class QPlainTextEdit;

namespace dorvan::ui {

class TMessagesPanel : public TFloatingPanel {
  Q_OBJECT
 public:
  explicit TMessagesPanel(QWidget* parent);
  // How far above the parent's bottom edge the panel stands (it keeps clear
  // of the tasks panel below it).
  std::function<int()> BottomOffset = [] { return 188; };
  // Inserts the text as the first line and shows the panel.
  void LogMessage(const QString& text);
  QString Text() const;
  void Clear();

 private:
  QPlainTextEdit* memo_;
};

}  // namespace dorvan::ui
