/*
 * Builds the floating please-wait panel: a wrapping message label, a busy bar, a grey elapsed-time
 * label and a Cancel button whose click is passed on as CancelClicked. PleaseWait(true, message)
 * sets the text, restarts the clock and a 250 ms timer that keeps rewriting the elapsed time, then
 * sizes, centres and paints the panel at once; PleaseWait(false) stops that timer and hides the
 * panel.
 */
#include "ui/please_wait_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/qt_text.h"
#include "workspace/result_summary.h"

namespace dorvan::ui {

TPleaseWaitPanel::TPleaseWaitPanel(const QString& objectName, QWidget* parent)
    : TFloatingPanel(QString(), parent) {
  setObjectName(objectName);
  // With the close button hidden, the panel goes away only when its owner calls PleaseWait(false);
  // Cancel just emits CancelClicked.
  CloseButton()->hide();
  label_ = new QLabel(tr("Please wait..."), this);
  label_->setObjectName(QStringLiteral("lbPleaseWait"));
  label_->setMinimumWidth(320);
  label_->setWordWrap(true);
  bar_ = new QProgressBar(this);
  // A range of 0 to 0 turns the bar into a moving busy indicator, since the amount of work done is
  // unknown.
  bar_->setRange(0, 0);
  bar_->setTextVisible(false);
  bar_->setMaximumHeight(8);
  elapsed_ = new QLabel(this);
  elapsed_->setStyleSheet(QStringLiteral("color: #666;"));
  cancel_ = new QPushButton(tr("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("bCancelPleaseWait"));
  Body()->addWidget(label_);
  Body()->addWidget(bar_);
  auto* row = new QHBoxLayout;
  row->addWidget(elapsed_);
  row->addStretch();
  row->addWidget(cancel_);
  Body()->addLayout(row);
  tick_ = new QTimer(this);
  tick_->setInterval(250);
  // Every 250 ms the milliseconds since clock_.start() are turned into seconds for ElapsedText,
  // e.g. 1500 ms becomes 1.5.
  connect(tick_, &QTimer::timeout, this,
          [this] { elapsed_->setText(Q(ElapsedText(static_cast<double>(clock_.elapsed()) / 1000.0))); });
  connect(cancel_, &QPushButton::clicked, this, &TPleaseWaitPanel::CancelClicked);
}

void TPleaseWaitPanel::PleaseWait(bool show, const QString& message) {
  if (!show) {
    tick_->stop();
    hide();
    return;
  }
  // An empty message falls back to the default "Please wait..." text.
  label_->setText(message.isEmpty() ? tr("Please wait...") : message);
  clock_.start();
  elapsed_->setText(Q(ElapsedText(0)));
  tick_->start();
  // adjustSize comes before ShowCentred so centring uses the size that fits the new message.
  adjustSize();
  ShowCentred();
  // repaint paints immediately instead of waiting for the event loop, so the panel shows even if
  // the caller keeps the thread busy right after.
  repaint();
}

QString TPleaseWaitPanel::Message() const { return label_->text(); }

}  // namespace dorvan::ui
