/*
 * Builds the Edit Object page and forwards Fetch and Save to a TObjectEditSession, which calls
 * back through the IObjectEditView methods to read and fill the editor, switch the buttons, show
 * the wait panel and refill the history. Until SetSession is called, Fetch and Save do nothing.
 * Save starts disabled and is enabled by a user edit or by the session.
 */
#include "ui/edit_object_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/please_wait_panel.h"
#include "ui/qt_text.h"
#include "ui/sql_editor.h"

namespace dorvan::ui {

TEditObjectPage::TEditObjectPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tsEditObject"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(tr("Object:"), this));
  edObjectName_ = new QComboBox(this);
  edObjectName_->setObjectName(QStringLiteral("edObjectName"));
  edObjectName_->setEditable(true);
  // Return does not add the typed name to the list; the list comes only from the session's
  // history.
  edObjectName_->setInsertPolicy(QComboBox::NoInsert);
  edObjectName_->setMinimumContentsLength(36);
  row->addWidget(edObjectName_, 1);
  bFetch_ = new QPushButton(tr("Fetch"), this);
  bFetch_->setObjectName(QStringLiteral("bGetObjectText"));
  bSave_ = new QPushButton(tr("Save"), this);
  bSave_->setObjectName(QStringLiteral("bAlterSP"));
  bSave_->setEnabled(false);
  row->addWidget(bFetch_);
  row->addWidget(bSave_);
  layout->addLayout(row);
  spSynEdit_ = new TSqlEditor(this);
  spSynEdit_->setObjectName(QStringLiteral("spSynEdit"));
  layout->addWidget(spSynEdit_, 1);
  pleaseWait_ = new TPleaseWaitPanel(QStringLiteral("panelPleaseWaitObjectText"), this);

  connect(bFetch_, &QPushButton::clicked, this, &TEditObjectPage::bGetObjectTextClick);
  connect(bSave_, &QPushButton::clicked, this, &TEditObjectPage::bAlterSPClick);
  // Return in the name box fetches, like the button.
  connect(edObjectName_->lineEdit(), &QLineEdit::returnPressed, this, &TEditObjectPage::bGetObjectTextClick);
  connect(spSynEdit_, &QsciScintilla::textChanged, this, [this] {
    // This only enables Save; text changes made while the modified flag is off leave Save as it
    // is, and disabling is the session's call through SetSaveEnabled.
    if (spSynEdit_->isModified()) bSave_->setEnabled(true);
  });
}

void TEditObjectPage::bGetObjectTextClick() {
  // A disabled Fetch button means a fetch is running; Return in the name box still arrives here
  // and is refused with an alert.
  if (!bFetch_->isEnabled()) {
    ShowAlert("Already retrieving object text");
    return;
  }
  if (session_) session_->Fetch(S(edObjectName_->currentText()));
}

void TEditObjectPage::bAlterSPClick() {
  if (session_) session_->Save();
}

std::string TEditObjectPage::EditorText() const { return spSynEdit_->TextUtf8(); }

void TEditObjectPage::SetEditorText(const std::string& text) {
  spSynEdit_->SetTextUtf8(text);
}

bool TEditObjectPage::EditorModified() const { return spSynEdit_->isModified(); }
void TEditObjectPage::SetEditorModified(bool modified) { spSynEdit_->setModified(modified); }
void TEditObjectPage::SetFetchEnabled(bool enabled) { bFetch_->setEnabled(enabled); }
void TEditObjectPage::SetSaveEnabled(bool enabled) { bSave_->setEnabled(enabled); }

void TEditObjectPage::PleaseWait(bool show, const std::string& text) { pleaseWait_->PleaseWait(show, Q(text)); }

// Alerts leave as a signal; the owner decides how to show them.
void TEditObjectPage::ShowAlert(const std::string& text) { emit AlertRequested(Q(text)); }

void TEditObjectPage::HistoryChanged() {
  if (!session_) return;
  // Clearing the list also clears the typed text, so it is kept and put back after the refill.
  const QString keep = edObjectName_->currentText();
  edObjectName_->clear();
  for (const auto& name : session_->History()) edObjectName_->addItem(Q(name));
  edObjectName_->setCurrentText(keep);
}

void TEditObjectPage::Fetched() {
  // A fetch that finishes on a hidden page does not take the focus.
  if (isVisible()) spSynEdit_->setFocus();
}

void TEditObjectPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A wait panel that is showing stays centred after a resize.
  if (pleaseWait_->isVisible()) pleaseWait_->ShowCentred();
}

}  // namespace dorvan::ui
