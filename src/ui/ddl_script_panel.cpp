/*
 * A floating panel that shows a schema script file in an SQL editor, with a path label and a row
 * of buttons. ShowDatabaseText records the path, sizes the panel to its parent, loads the file and
 * shows the panel centred. Open folder and Refresh only emit signals for the owner to act on.
 * Clear, Close and the panel's own Closed signal all empty the editor.
 */
#include "ui/ddl_script_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <system_error>

#include "ui/qt_text.h"
#include "ui/sql_editor.h"
#include "util/files.h"

namespace dorvan::ui {

TDdlScriptPanel::TDdlScriptPanel(QWidget* parent) : TFloatingPanel(tr("DDL Script"), parent) {
  setObjectName(QStringLiteral("panelDdlScript"));
  file_ = new QLabel(this);
  file_->setObjectName(QStringLiteral("lbDdlScriptFile"));
  file_->setStyleSheet(QStringLiteral("color: #555;"));
  editor_ = new TSqlEditor(this);
  editor_->setObjectName(QStringLiteral("SynEditDdlScript"));
  auto* row = new QHBoxLayout;
  // Makes a named button and adds it to the row. The button made after addStretch sits at the
  // right end.
  auto button = [&](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QString::fromLatin1(name));
    row->addWidget(b);
    return b;
  };
  QPushButton* open = button("bOpenDdlFolder", tr("Open folder"));
  QPushButton* clear = button("bClearDdlScript", tr("Clear"));
  QPushButton* refresh = button("bRefreshDdlScript", tr("Refresh"));
  row->addStretch();
  QPushButton* close = button("bCloseDdlScript", tr("Close"));
  Body()->addWidget(file_);
  Body()->addWidget(editor_, 1);
  Body()->addLayout(row);

  // Sends the folder of the last path shown. Before any path is shown, this is empty.
  connect(open, &QPushButton::clicked, this, [this] { emit FolderRequested(Q(script_.parent_path().string())); });
  connect(clear, &QPushButton::clicked, this, [this] { editor_->SetTextUtf8({}); });
  connect(refresh, &QPushButton::clicked, this, &TDdlScriptPanel::RefreshRequested);
  connect(close, &QPushButton::clicked, this, [this] {
    editor_->SetTextUtf8({});
    hide();
  });
  connect(this, &TFloatingPanel::Closed, this, [this] { editor_->SetTextUtf8({}); });
}

void TDdlScriptPanel::ShowDatabaseText(const std::filesystem::path& script) {
  script_ = script;
  // A 1000×700 parent gives an 800×560 panel. Without a parent, the size stays as it is.
  if (QWidget* p = parentWidget()) resize(p->width() * 8 / 10, p->height() * 8 / 10);
  std::string text;
  // With an empty path or any outcome other than Read, the text stays empty and the label gives
  // the explanation instead of a file name.
  const bool read = !script.empty() && ReadTextChecked(script, text) == TFileReadOutcome::Read;
  file_->setText(read ? Q(script.string()) : tr("The schema script has not been fetched yet."));
  editor_->SetTextUtf8(text);
  // Freshly loaded text counts as unmodified.
  editor_->setModified(false);
  ShowCentred();
  editor_->setFocus();
}

}  // namespace dorvan::ui
