/*
 * A debug tab with two buttons, a diagnostics check box, a read-only page-name field and a view
 * for the last reply. The owner may set the ApplicationUrl and ProjectFolder callbacks, and an
 * unset one is treated as empty. The check box starts from DebugSwitch and writes every toggle
 * back through SetDebugSwitch. The call button opens the URL in the web browser. The last reply
 * button loads LastReply.html from the project folder. Both buttons report problems in
 * lblLastReply_.
 */
#include "ui/debug_tab.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "gateway_client/client_diagnostics.h"
#include "ui/qt_text.h"
#include "util/files.h"

namespace dorvan::ui {

TDebugTab::TDebugTab(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tsDebug"));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* call = new QPushButton(tr("call dorvan.aspx"), this);
  call->setObjectName(QStringLiteral("bCallDorvanAspx"));
  auto* last = new QPushButton(tr("last reply"), this);
  last->setObjectName(QStringLiteral("bLastReply"));
  // Room around the captions whatever the style's padding.
  for (QPushButton* b : {call, last}) b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 28);
  cdsDebug_ = new QCheckBox(QStringLiteral("cds_debug"), this);
  cdsDebug_->setObjectName(QStringLiteral("cds_debug"));
  cdsDebug_->setToolTip(tr("Keep the last answer (LastReply.html) and the data packets of every request"));
  // Starts from the current switch, so the box shows the setting in effect.
  cdsDebug_->setChecked(DebugSwitch());
  edCurrentEditorFileName_ = new QLineEdit(this);
  edCurrentEditorFileName_->setObjectName(QStringLiteral("edCurrentEditorFileName"));
  edCurrentEditorFileName_->setReadOnly(true);
  edCurrentEditorFileName_->setMaximumWidth(220);
  row->addWidget(call);
  row->addWidget(last);
  row->addSpacing(12);
  row->addWidget(cdsDebug_);
  row->addStretch(1);
  row->addWidget(new QLabel(tr("Page:"), this));
  row->addWidget(edCurrentEditorFileName_);
  layout->addLayout(row);
  lblLastReply_ = new QLabel(this);
  lblLastReply_->setObjectName(QStringLiteral("lblLastReply"));
  layout->addWidget(lblLastReply_);
  lastReply_ = new QTextBrowser(this);
  lastReply_->setObjectName(QStringLiteral("LastReplyView"));
  layout->addWidget(lastReply_, 1);

  connect(cdsDebug_, &QCheckBox::toggled, this, [](bool on) { SetDebugSwitch(on); });
  connect(last, &QPushButton::clicked, this, &TDebugTab::ShowLastReply);
  connect(call, &QPushButton::clicked, this, [this] {
    // An unset callback gives an empty URL, which then fails the check below.
    const QString url = ApplicationUrl ? Q(ApplicationUrl()) : QString();
    // Only URLs beginning with "http", in any case, are opened. Anything else, including an empty
    // URL, gets the explanation instead.
    if (!url.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
      lblLastReply_->setText(tr("No gateway URL: the open project uses the local gateway, or none is open."));
    else if (!QDesktopServices::openUrl(QUrl(url)))
      lblLastReply_->setText(tr("No web browser could be started for %1").arg(url));
  });
}

void TDebugTab::SetCurrentEditorFileName(const QString& name) {
  // An empty name clears the field. Otherwise, e.g., "orders.html" is shown as ".../orders.html".
  edCurrentEditorFileName_->setText(name.isEmpty() ? QString() : QStringLiteral(".../") + name);
}

void TDebugTab::ShowLastReply() {
  const std::filesystem::path folder = ProjectFolder ? ProjectFolder() : std::filesystem::path();
  const std::filesystem::path file = folder / "LastReply.html";
  const QFileInfo info(Q(file.string()));
  // The empty folder is tested separately because it would turn the path into a bare relative
  // "LastReply.html", which resolves against the current directory.
  if (folder.empty() || !info.exists()) {
    lblLastReply_->setText(tr("No LastReply.html yet: turn on cds_debug and run a request."));
    lastReply_->clear();
    return;
  }
  // The label shows the path, two spaces, then the file's modification time.
  lblLastReply_->setText(Q(file.string()) + QStringLiteral("  ") +
                         info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  try {
    // The file is shown as plain text, not rendered. If reading throws, the error message is shown
    // in its place.
    lastReply_->setPlainText(Q(ReadFileBytes(file)));
  } catch (const std::exception& e) {
    lastReply_->setPlainText(Q(e.what()));
  }
}

}  // namespace dorvan::ui
