/*
 * A modal dialog that shows an SQL update script with its server, database and tunnel, runs it on
 * a worker through a TApplyUpdates object, and reports progress and failures. Prepare fills the
 * widgets from a setup and must come before Execute. ShowModal is Prepare followed by exec. The
 * worker calls back through SetStatusText, SetExecuteEnabled, ShowFinished, CloseDialog and
 * ShowFailures, and each of these only posts its widget change to the dispatcher. While a run is
 * in progress, Cancel asks for a stop, and both reject and closing the window are refused.
 * RunEnded restores the widgets and accepts the dialog if CloseDialog asked for it.
 */
#include "ui/dialogs/apply_updates_dialog.h"

#include <Qsci/qscilexersql.h>
#include <Qsci/qsciscintilla.h>

#include <QCloseEvent>
#include <algorithm>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QVBoxLayout>

#include "dataset/dataset_values.h"
#include "gateway_client/gateway_errors.h"
#include "projects/project_ui.h"
#include "util/notifier.h"
#include "util/text.h"

namespace dorvan {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* Caption(const char* text) { return new QLabel(text); }

// A bold value label whose text can be selected with the mouse. It carries an object name so it
// can be found by that name.
QLabel* Value(const char* name) {
  auto* label = new QLabel;
  label->setObjectName(name);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

}  // namespace

TFormApplyUpdates::TFormApplyUpdates(INotifier* notifier, IProjectsUi* questions, QWidget* parent)
    : QDialog(parent), notifier_(notifier), questions_(questions) {
  setObjectName("TFormApplyUpdates");
  setWindowTitle("Update database");
  resize(kApplyUpdatesWidth, kApplyUpdatesHeight);

  // ---- Panel1: what will run where
  auto* panel1 = new QWidget;
  panel1->setObjectName("Panel1");
  auto* head = new QGridLayout(panel1);
  auto* label1 = new QLabel("The following updates will be applied in the database.");
  label1->setObjectName("Label1");
  head->addWidget(label1, 0, 0, 1, 6);
  lblServerName_ = Value("lblServerName");
  lblDatabaseName_ = Value("lblDatabaseName");
  lblApplicationUrl_ = Value("lblApplicationUrl");
  auto* label3 = Caption("Server:");
  label3->setObjectName("Label3");
  auto* label5 = Caption("Database:");
  label5->setObjectName("Label5");
  auto* label6 = Caption("Tunnel:");
  label6->setObjectName("Label6");
  head->addWidget(label3, 1, 0);
  head->addWidget(lblServerName_, 1, 1);
  head->addWidget(label5, 1, 2);
  head->addWidget(lblDatabaseName_, 1, 3);
  head->addWidget(label6, 1, 4);
  head->addWidget(lblApplicationUrl_, 1, 5);
  head->setColumnStretch(5, 1);
  head->setHorizontalSpacing(8);
  head->setColumnMinimumWidth(1, 120);
  head->setColumnMinimumWidth(3, 100);

  // ---- PanelNote: a note above the script, when given
  panelNote_ = new QWidget;
  panelNote_->setObjectName("PanelNote");
  auto* noteLayout = new QVBoxLayout(panelNote_);
  noteLayout->setContentsMargins(0, 0, 0, 0);
  edNote_ = new QPlainTextEdit;
  edNote_->setObjectName("edNote");
  edNote_->setReadOnly(true);
  // Fixed to three text lines plus 12 pixels for the frame.
  edNote_->setFixedHeight(edNote_->fontMetrics().lineSpacing() * 3 + 12);
  noteLayout->addWidget(edNote_);
  panelNote_->setVisible(false);

  // ---- The script
  edSqlEditor_ = new QsciScintilla;
  edSqlEditor_->setObjectName("edSqlEditor");
  QFont font("Courier New", 10);
  font.setStyleHint(QFont::Monospace);
  auto* lexer = new QsciLexerSQL(edSqlEditor_);
  lexer->setObjectName("SynSqlSyn1");
  lexer->setDefaultFont(font);
  lexer->setFont(font);
  edSqlEditor_->setLexer(lexer);
  edSqlEditor_->setUtf8(true);
  edSqlEditor_->setMarginType(0, QsciScintilla::NumberMargin);
  edSqlEditor_->setMarginsFont(font);
  // The margin starts six digits wide. UpdateLineCount resizes it once the text changes.
  edSqlEditor_->setMarginWidth(0, "000000");
  edSqlEditor_->setMarginWidth(1, 0);
  edSqlEditor_->setWrapMode(QsciScintilla::WrapNone);
  // The horizontal scroll bar follows the longest line shown.
  edSqlEditor_->SendScintilla(QsciScintillaBase::SCI_SETSCROLLWIDTH, 1);
  edSqlEditor_->SendScintilla(QsciScintillaBase::SCI_SETSCROLLWIDTHTRACKING, 1);
  edSqlEditor_->setCaretLineVisible(true);
  // A little room between the line numbers and the text.
  edSqlEditor_->SendScintilla(QsciScintillaBase::SCI_SETMARGINLEFT, 0, 6);
  // Every text change, including the setText in Prepare, marks the script as edited and recounts
  // its lines.
  connect(edSqlEditor_, &QsciScintilla::textChanged, this, [this] {
    edited_ = true;
    UpdateLineCount();
  });
  auto* ctrlR = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
  // Ctrl+R unlocks editing for the rest of this setup. During a run, it only sets editable_, and
  // RunEnded applies it when the run ends.
  connect(ctrlR, &QShortcut::activated, this, [this] {
    editable_ = true;
    if (!Executing()) edSqlEditor_->setReadOnly(false);
  });

  // ---- What the server reported
  panelFailures_ = new QWidget;
  panelFailures_->setObjectName("PanelFailures");
  auto* failuresLayout = new QVBoxLayout(panelFailures_);
  failuresLayout->setContentsMargins(0, 0, 0, 0);
  failuresLayout->setSpacing(4);
  failuresLayout->addWidget(new QLabel("Failures reported by the server:"));
  edFailures_ = new QPlainTextEdit;
  edFailures_->setObjectName("edFailures");
  edFailures_->setReadOnly(true);
  // Fixed to five text lines plus 12 pixels for the frame.
  edFailures_->setFixedHeight(edFailures_->fontMetrics().lineSpacing() * 5 + 12);
  edFailures_->setStyleSheet("color: #a00000;");
  failuresLayout->addWidget(edFailures_);
  panelFailures_->setVisible(false);

  // ---- Panel2 and Panel3: the line count and the buttons
  auto* bottom = new QHBoxLayout;
  auto* panel2 = new QWidget;
  panel2->setObjectName("Panel2");
  auto* counts = new QHBoxLayout(panel2);
  counts->setContentsMargins(0, 0, 0, 0);
  auto* label2 = Caption("Lines:");
  label2->setObjectName("Label2");
  lblCommandCount_ = new QLabel;
  lblCommandCount_->setObjectName("lblCommandCount");
  counts->addWidget(label2);
  counts->addWidget(lblCommandCount_);
  // Kept hidden, as the window has always had them.
  auto* label4 = new QLabel("Font:");
  label4->setObjectName("Label4");
  auto* cbFont = new QComboBox;
  cbFont->setObjectName("cbFont");
  cbFont->addItems({"Courier New", "Verdana"});
  auto* memo2 = new QPlainTextEdit("chunk size=10,000 bytes");
  memo2->setObjectName("Memo2");
  for (QWidget* w : std::initializer_list<QWidget*>{label4, cbFont, memo2}) {
    counts->addWidget(w);
    w->setVisible(false);
  }
  auto* panel3 = new QWidget;
  panel3->setObjectName("Panel3");
  auto* buttons = new QHBoxLayout(panel3);
  buttons->setContentsMargins(0, 0, 0, 0);
  bApplyChanges_ = new QPushButton("Execute");
  bApplyChanges_->setObjectName("bApplyChanges");
  // Execute is the default button, and Cancel never takes the Enter key.
  bApplyChanges_->setDefault(true);
  bApplyChanges_->setAutoDefault(true);
  bClose_ = new QPushButton("Cancel");
  bClose_->setObjectName("bClose");
  bClose_->setAutoDefault(false);
  connect(bApplyChanges_, &QPushButton::clicked, this, [this] { bApplyChangesClick(); });
  connect(bClose_, &QPushButton::clicked, this, [this] { bCloseClick(); });
  buttons->addWidget(bApplyChanges_);
  buttons->addWidget(bClose_);
  bottom->addWidget(panel2);
  bottom->addStretch(1);
  bottom->addWidget(panel3);

  statusBar1_ = new QStatusBar;
  statusBar1_->setObjectName("StatusBar1");
  statusBar1_->setSizeGripEnabled(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(10, 8, 10, 8);
  body->setSpacing(8);
  body->addWidget(panel1);
  body->addWidget(panelNote_);
  body->addWidget(edSqlEditor_, 1);
  body->addWidget(panelFailures_);
  body->addLayout(bottom);
  layout->addLayout(body, 1);
  layout->addWidget(statusBar1_);
  head->setContentsMargins(0, 0, 0, 0);
}

TFormApplyUpdates::~TFormApplyUpdates() {
  // A run still in progress is asked to stop and waited for, so the worker has ended before the
  // dispatcher and the worker pool are shut, in that order.
  if (Executing()) {
    logic_->RequestStop();
    WaitForRun();
  }
  dispatcher_.KeepToOwnEvents();
  workers_.Close();
}

void TFormApplyUpdates::WaitForRun() {
  // Without a started run, there is nothing to wait for.
  if (run_) workers_.Wait(*run_);
}

void TFormApplyUpdates::Prepare(const TUpdateDialogSetup& setup, TApplyUpdates& logic) {
  // The setup is copied, but the logic is only referenced, so the logic object must outlive any
  // run started from here.
  setup_ = setup;
  logic_ = &logic;
  lblServerName_->setText(Q(setup.serverName));
  lblDatabaseName_->setText(Q(setup.databaseName));
  lblApplicationUrl_->setText(Q(setup.applicationUrl));
  edNote_->setPlainText(Q(setup.note));
  panelNote_->setVisible(!setup.note.empty());
  editable_ = setup.allowEdit;
  // The editor is made writable first so setText can replace the text even after a read-only run.
  // It is then set to the setup's edit mode.
  edSqlEditor_->setReadOnly(false);
  edSqlEditor_->setText(Q(setup.script));
  edSqlEditor_->setReadOnly(!editable_);
  edSqlEditor_->setCursorPosition(0, 0);
  // Reset after setText, whose textChanged set it. ScriptLines keeps using the setup's script
  // until the user changes the text.
  edited_ = false;
  // Shows the setup's own count until the first text change recounts.
  lblCommandCount_->setText(Q(setup.lineCount));
  edFailures_->clear();
  panelFailures_->setVisible(false);
  bClose_->setText("Cancel");
  statusBar1_->clearMessage();
  closeWhenEnded_ = false;
  bApplyChanges_->setEnabled(true);
  bApplyChanges_->setFocus();
}

void TFormApplyUpdates::ShowModal(const TUpdateDialogSetup& setup, TApplyUpdates& logic) {
  Prepare(setup, logic);
  exec();
}

void TFormApplyUpdates::UpdateLineCount() {
  lblCommandCount_->setText(Q(FormatThousands(static_cast<long long>(edSqlEditor_->lines()))));
  // The line numbers take the room their digits need, and a little more.
  const int digits = static_cast<int>(QString::number(edSqlEditor_->lines()).size());
  edSqlEditor_->setMarginWidth(0, QString(std::max(digits, 2) + 1, QLatin1Char('0')));
}

std::vector<std::string> TFormApplyUpdates::ScriptLines() const {
  // An unedited script is split from the setup text itself, not from the editor's copy.
  if (!edited_) return SplitTextLines(setup_.script);
  return SplitTextLines(edSqlEditor_->text().toStdString());
}

QString TFormApplyUpdates::StatusText() const { return statusBar1_->currentMessage(); }

// The worker-facing setters below only queue their changes here, and none of them touches a widget
// directly.
void TFormApplyUpdates::Post(std::function<void()> f) { dispatcher_.Post(std::move(f)); }

void TFormApplyUpdates::SetStatusText(const std::string& text) {
  // The text is converted before posting, so the queued lambda holds its own QString.
  Post([this, t = Q(text)] { statusBar1_->showMessage(t); });
}

void TFormApplyUpdates::SetExecuteEnabled(bool enabled) {
  Post([this, enabled] { bApplyChanges_->setEnabled(enabled); });
}

void TFormApplyUpdates::ShowFinished(const std::string& message) {
  // The completion flag is read at call time and carried into the queued code.
  const bool clean = logic_->completedCleanly;
  Post([this, message, clean] {
    bClose_->setText("Close");
    bClose_->setFocus();
    // Without a notifier, only the button changes.
    if (!notifier_) return;
    if (clean) {
      notifier_->ShowInformation(message);
    } else {
      notifier_->ShowWarning(message);
    }
  });
}

void TFormApplyUpdates::CloseDialog() {
  // Only records the request. RunEnded accepts the dialog once the run has ended.
  Post([this] { closeWhenEnded_ = true; });
}

void TFormApplyUpdates::ShowFailures(const std::vector<std::string>& pieces) {
  Post([this, pieces] {
    panelFailures_->setVisible(true);
    // Each piece is appended trimmed, after any failures already shown.
    for (const auto& piece : pieces) edFailures_->appendPlainText(Q(Trim(piece)));
  });
}

void TFormApplyUpdates::bApplyChangesClick() {
  // Ignored when no logic is set or while a run is in progress.
  if (!logic_ || Executing()) return;
  const std::vector<std::string> lines = ScriptLines();
  // An empty or all-blank script gets a status message, and no run is started.
  if (std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return IsBlankText(l); })) {
    statusBar1_->showMessage(QStringLiteral("Nothing to execute: type or paste the SQL first"));
    return;
  }
  TExecuteStart start = TExecuteStart::FromFirstLine;
  // Resuming is offered only when the logic accepts these lines and a questioner exists. The chunk
  // is shown one-based: resumeChunk() 2 of 5 gives "Chunk 3 of 5 did not finish".
  if (logic_->CanResume(lines) && questions_) {
    const std::string chunk = std::to_string(logic_->resumeChunk() + 1);
    const std::string text = "Chunk " + chunk + " of " + std::to_string(logic_->totalChunks()) +
                             " did not finish.\r\n\r\nYes: go on at chunk " + chunk +
                             ".\r\nNo: start again from the first line.";
    // Yes resumes at the failed chunk, No restarts from the first line, and Cancel returns with
    // nothing started.
    switch (questions_->AskYesNoCancel(text)) {
      case TAnswer::Yes: start = TExecuteStart::AtFailedChunk; break;
      case TAnswer::No: break;
      case TAnswer::Cancel: return;
    }
  }
  // When resuming, failures from the earlier run stay in the panel.
  if (start == TExecuteStart::FromFirstLine) {
    edFailures_->clear();
    panelFailures_->setVisible(false);
  }
  bApplyChanges_->setEnabled(false);
  bClose_->setText("Cancel");
  bClose_->setToolTip("Stops after the chunk being sent");
  edSqlEditor_->setReadOnly(true);
  closeWhenEnded_ = false;
  // The work lambda gets its own copy of the lines and of the logic pointer.
  TApplyUpdates* logic = logic_;
  TWorkHandlers h;
  // Gateway errors go to ShowGatewayError. Other standard exceptions are shown by their message,
  // but only when a notifier exists.
  h.OnError = [this](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const TGatewayError& e) {
      ShowGatewayError(notifier_, e);
    } catch (const std::exception& e) {
      if (notifier_) notifier_->ShowError(e.what());
    }
  };
  h.OnEnded = [this] { RunEnded(); };
  executed_ = true;
  // The handle is kept so WaitForRun and the destructor can join this run.
  run_ = workers_.Start(
      "apply_updates", [this, logic, lines, start](TWorkContext&) { logic->Execute(lines, *this, start); },
      std::move(h));
}

void TFormApplyUpdates::RunEnded() {
  // The dataset is this thread's again.
  logic_->BindSenderToCurrentThread();
  // Editing returns to the mode set by the setup or by Ctrl+R.
  edSqlEditor_->setReadOnly(!editable_);
  bClose_->setEnabled(true);
  bClose_->setToolTip({});
  // Only the "Stopping..." caption is turned back. Any other caption, such as Close, is kept.
  if (bClose_->text() == "Stopping...") bClose_->setText("Cancel");
  if (closeWhenEnded_) accept();
}

void TFormApplyUpdates::bCloseClick() {
  if (Executing()) {
    // During a run, the button asks for a stop and stays disabled until RunEnded enables it again.
    logic_->RequestStop();
    bClose_->setText("Stopping...");
    bClose_->setEnabled(false);
    return;
  }
  reject();
}

void TFormApplyUpdates::reject() {
  // A running script ends only between two chunks: Cancel asks for that.
  if (Executing()) return;
  QDialog::reject();
}

void TFormApplyUpdates::closeEvent(QCloseEvent* event) {
  // Closing the window is ignored during a run, in the same way as reject.
  if (Executing()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace dorvan
