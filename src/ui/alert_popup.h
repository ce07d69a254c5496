// ShowAlert's fading notice: a short text near the top of the window that
// fades away after three seconds without taking the focus.
#pragma once

#include <QLabel>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QTimer;

namespace dorvan::ui {

class TAlertPopup : public QLabel {
  Q_OBJECT
 public:
  explicit TAlertPopup(QWidget* parent);
  void ShowAlert(const QString& text, int milliseconds);

 private:
  QGraphicsOpacityEffect* opacity_;
  QPropertyAnimation* fade_;
  QTimer* hold_;
};

}  // namespace dorvan::ui
