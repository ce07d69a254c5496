/*
 * Builds the framed floating box: a bold caption and a close button on a head row, above an empty
 * body layout that subclasses fill through Body(). The panel starts hidden. Its owner shows it
 * with ShowAtBottomRight or ShowCentred, which place it against the parent's current size and
 * raise it over sibling widgets. The close button hides it and emits Closed.
 */
#include "ui/floating_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace dorvan::ui {

TFloatingPanel::TFloatingPanel(const QString& caption, QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setStyleSheet(QStringLiteral(
      "dorvan--ui--TFloatingPanel, QFrame[floating=\"true\"] { background: palette(window); "
      "border: 1px solid #8a94a6; border-radius: 4px; }"));
  // The property matches the style sheet's QFrame[floating="true"] selector.
  setProperty("floating", true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 6, 8, 8);
  outer->setSpacing(6);
  auto* head = new QHBoxLayout;
  auto* title = new QLabel(caption, this);
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  close_ = new QToolButton(this);
  close_->setText(QStringLiteral("\u2715"));
  close_->setAutoRaise(true);
  close_->setToolTip(tr("Close"));
  head->addWidget(title);
  head->addStretch();
  head->addWidget(close_);
  outer->addLayout(head);
  // A panel without a caption shows no caption line.
  title->setVisible(!caption.isEmpty());
  body_ = new QVBoxLayout;
  body_->setSpacing(6);
  outer->addLayout(body_);
  connect(close_, &QToolButton::clicked, this, [this] {
    hide();
    emit Closed();
  });
  hide();
}

void TFloatingPanel::ShowAtBottomRight(int right, int bottom) {
  if (QWidget* p = parentWidget()) {
    adjustSize();
    // adjustSize runs first so width() and height() reflect the content. For example, a
    // 1000-pixel-wide parent, a 300-pixel panel and right = 10 give x = 690.
    move(p->width() - width() - right, p->height() - height() - bottom);
  }
  show();
  raise();
}

void TFloatingPanel::ShowCentred() {
  if (QWidget* p = parentWidget()) move((p->width() - width()) / 2, (p->height() - height()) / 2);
  show();
  raise();
}

}  // namespace dorvan::ui
