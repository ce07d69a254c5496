#include "ui/alert_popup.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QTimer>

namespace dorvan::ui {

TAlertPopup::TAlertPopup(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("alertPopup"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setWordWrap(true);
  setAlignment(Qt::AlignCenter);
  setStyleSheet(QStringLiteral("background: #33475b; color: white; border-radius: 6px; padding: 10px 18px;"));
  opacity_ = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(opacity_);
  fade_ = new QPropertyAnimation(opacity_, "opacity", this);
  fade_->setDuration(700);
  fade_->setStartValue(1.0);
  fade_->setEndValue(0.0);
  connect(fade_, &QPropertyAnimation::finished, this, &QWidget::hide);
  hold_ = new QTimer(this);
  hold_->setSingleShot(true);
  connect(hold_, &QTimer::timeout, fade_, [this] { fade_->start(); });
  hide();
}

void TAlertPopup::ShowAlert(const QString& text, int milliseconds) {
  fade_->stop();
  opacity_->setOpacity(1.0);
  setText(text);
  // As wide as the text on one line, wrapped only beyond two thirds of the window.
  const int most = std::max(200, parentWidget() ? parentWidget()->width() * 2 / 3 : 600);
  const int w = std::min(most, fontMetrics().horizontalAdvance(text) + 2 * 18 + 8);
  setFixedWidth(w);
  setFixedHeight(heightForWidth(w));
  // Low in the window, over the grid's last rows rather than the text being written.
  if (QWidget* p = parentWidget()) move((p->width() - width()) / 2, std::max(56, p->height() - height() - 48));
  show();
  raise();
  hold_->start(std::max(0, milliseconds - fade_->duration()));
}

}  // namespace dorvan::ui
