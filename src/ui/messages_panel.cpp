/*
 * Keeps a read-only log whose newest message sits on the first line. Each LogMessage also brings
 * the panel into view at the bottom right. The Clear button and closing the panel both empty the
 * log.
 */
#include "ui/messages_panel.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace dorvan::ui {

TMessagesPanel::TMessagesPanel(QWidget* parent) : TFloatingPanel(tr("Messages"), parent) {
  setObjectName(QStringLiteral("panelMessages"));
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName(QStringLiteral("edMessages"));
  memo_->setReadOnly(true);
  memo_->setMinimumSize(520, 96);
  memo_->setMaximumHeight(120);
  memo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  auto* clear = new QPushButton(tr("Clear"), this);
  Body()->addWidget(memo_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(clear);
  Body()->addLayout(row);
  connect(clear, &QPushButton::clicked, this, &TMessagesPanel::Clear);
  // Closing empties the log as well, so a reopened panel shows only messages logged after that.
  connect(this, &TFloatingPanel::Closed, this, &TMessagesPanel::Clear);
}

void TMessagesPanel::LogMessage(const QString& text) {
  QTextCursor c(memo_->document());
  c.movePosition(QTextCursor::Start);
  // The newline goes after the new text, which pushes the older lines down. An empty log gets no
  // newline, so the text never ends in a blank line.
  c.insertText(memo_->document()->isEmpty() ? text : text + '\n');
  memo_->moveCursor(QTextCursor::Start);
  // A hidden panel is placed 8 pixels from the right and BottomOffset() above the bottom before
  // showing. A panel already showing keeps its place and is only raised.
  if (!isVisible()) ShowAtBottomRight(8, BottomOffset());
  raise();
}

QString TMessagesPanel::Text() const { return memo_->toPlainText(); }
void TMessagesPanel::Clear() { memo_->clear(); }

}  // namespace dorvan::ui
