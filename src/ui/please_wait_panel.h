// The please-wait panel of a running request: its message, a busy bar, the
// time it has run, and Cancel (which cancels the first task of its group).
#pragma once

#include <QElapsedTimer>

#include "ui/floating_panel.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace dorvan::ui {

class TPleaseWaitPanel : public TFloatingPanel {
  Q_OBJECT
 public:
  TPleaseWaitPanel(const QString& objectName, QWidget* parent);
  // PleaseWait(1, message) and PleaseWait(0): shows (centred, in front) or hides.
  void PleaseWait(bool show, const QString& message = {});
  QString Message() const;

 signals:
  void CancelClicked();

 private:
  QLabel* label_;
  QLabel* elapsed_;
  QProgressBar* bar_;
  QPushButton* cancel_;
  QTimer* tick_;
  QElapsedTimer clock_;
};

}  // namespace dorvan::ui
