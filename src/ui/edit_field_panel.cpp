/*
 * Builds the Edit field panel: a wrapping text box and buttons that write through
 * TEditFieldTarget, which keeps the cell given to Load. Each write goes through Report, which
 * turns the target's failure string into WriteFailed or Written. Ctrl+Enter writes and hides;
 * Escape hides without writing.
 */
#include "ui/edit_field_panel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/qt_text.h"

namespace dorvan::ui {

TEditFieldPanel::TEditFieldPanel(QWidget* parent) : TFloatingPanel(tr("Edit field"), parent) {
  setObjectName(QStringLiteral("pnlEditField"));
  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("edColumnEditText"));
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Lets eventFilter see key presses before the text box turns Return into a line break.
  text_->installEventFilter(this);
  Body()->addWidget(text_, 1);
  auto* buttons = new QHBoxLayout;
  auto* update = new QPushButton(tr("Update Text In Grid"), this);
  update->setObjectName(QStringLiteral("bUpdateTextInGrid"));
  update->setToolTip(tr("Ctrl+Enter"));
  auto* setNull = new QPushButton(tr("Set NULL"), this);
  setNull->setObjectName(QStringLiteral("bSetNull"));
  auto* formatXml = new QPushButton(tr("Format XML"), this);
  formatXml->setObjectName(QStringLiteral("bFormatXML"));
  buttons->addWidget(update);
  buttons->addWidget(setNull);
  buttons->addStretch();
  buttons->addWidget(formatXml);
  Body()->addLayout(buttons);
  connect(update, &QPushButton::clicked, this, &TEditFieldPanel::UpdateTextInGrid);
  connect(setNull, &QPushButton::clicked, this, &TEditFieldPanel::SetNull);
  connect(formatXml, &QPushButton::clicked, this,
          [this] { text_->setPlainText(Q(FormatXmlText(S(text_->toPlainText())))); });
  resize(460, 300);
}

void TEditFieldPanel::Load(std::shared_ptr<TDataSet> dataSet, int row, int field) {
  text_->setPlainText(Q(target_.Load(std::move(dataSet), row, field)));
}

void TEditFieldPanel::ShowAndFocus() {
  ShowCentred();
  text_->setFocus();
}

void TEditFieldPanel::UpdateTextInGrid() {
  // The grid holds line breaks as CR LF, the text box as LF.
  const std::string text =
      S(text_->toPlainText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\n', QStringLiteral("\r\n")));
  Report(target_.WritePanelText(text));
}

void TEditFieldPanel::SetNull() {
  // The marker text is shown only after NULL was written, so a failed write leaves the box as it
  // was.
  if (Report(target_.Write(std::nullopt))) text_->setPlainText(Q(std::string(TEditFieldTarget::kNullText)));
}

bool TEditFieldPanel::Report(const std::string& failure) {
  // An empty string means the write succeeded.
  if (!failure.empty()) {
    emit WriteFailed(Q(failure));
    return false;
  }
  emit Written();
  return true;
}

bool TEditFieldPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == text_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
      UpdateTextInGrid();
      hide();
      // Consumed so the Return does not also reach the box as a new line; the panel hides even
      // when the write failed.
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      hide();
      // Hides without writing; the typed text stays in the box.
      return true;
    }
  }
  return TFloatingPanel::eventFilter(watched, event);
}

}  // namespace dorvan::ui
