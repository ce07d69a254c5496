/*
 * Shows the project list with a filter beside a connection frame, and routes every list change
 * through a TProjectManager working on the shared TProjectStore. Selecting a row loads that
 * project into the frame. Edit or New project enters an edit mode that disables the list and hides
 * the bottom actions until Update or Cancel; closing while editing asks whether to save. New
 * project narrows the list to its new entry through onlyId_ until editing ends. Host callbacks
 * decide which project is open, whether tasks run, how programs start and what happens on
 * choosing; the store is saved whenever the dialog closes.
 */
#include "ui/dialogs/project_manager_dialog.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "install/process.h"
#include "projects/command_line.h"
#include "projects/project_ui.h"
#include "projects/settings_folder.h"
#include "ui/dialogs/connection_frame.h"
#include "ui/list_keys.h"
#include "util/named_lock.h"
#include "util/notifier.h"
#include "workspace/editor_pages.h"

namespace fs = std::filesystem;

namespace dorvan {

namespace {

// Conversions between the store's std::string and Qt's QString.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

QPushButton* Button(const char* name, const QString& text, QWidget* parent = nullptr) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  // With autoDefault off, Enter does not press whichever button has focus; only bOK_ is made the
  // default.
  b->setAutoDefault(false);
  return b;
}

// A link above the frame: a flat button.
QPushButton* Link(const char* name, const QString& text) {
  QPushButton* b = Button(name, text);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// The folder goes to the desktop's trash; where there is none, it is removed.
void RemoveToTrash(const fs::path& folder) {
  std::error_code ec;
  // symlink_status looks at a link itself, so a dangling link still counts as present; a missing
  // path, or an error reading it, does nothing.
  if (!fs::exists(fs::symlink_status(folder, ec))) return;
  // moveToTrash answers false where there is no trash or the move fails; the folder is then
  // removed by RemoveFolderNoFollow.
  if (!QFile::moveToTrash(Q(folder.string()))) RemoveFolderNoFollow(folder);
}

TProjectManagerHooks HooksFor(const TProjectManagerHost& host) {
  TProjectManagerHooks hooks;
  // A project counts as held elsewhere when AnyPageLocked reports a lock for its folder and id.
  hooks.HeldElsewhere = [](const TProject& p, const fs::path& folder) { return AnyPageLocked(folder, p.Id); };
  hooks.RemoveFolder = RemoveToTrash;
  hooks.OpenProjectId = host.OpenProjectId;
  return hooks;
}

}  // namespace

TFormProjectManager::TFormProjectManager(const TDialogEnv& env, TProjectManagerHost host, QWidget* parent)
    : QDialog(parent), env_(env), host_(std::move(host)), manager_(*env.store, HooksFor(host_)) {
  setObjectName("TFormProjectManager");
  setWindowTitle("Project Manager");
  // These defaults let the rest of the dialog call the host without null checks: no open project,
  // no running tasks, a detached start.
  if (!host_.OpenProjectId) host_.OpenProjectId = [] { return std::string(); };
  if (!host_.TasksRunning) host_.TasksRunning = [] { return false; };
  if (!host_.StartProgram) host_.StartProgram = [](const std::vector<std::string>& argv) { StartDetached(argv, {}); };
  // Without a given path, new sessions start this same executable.
  if (host_.ProgramPath.empty()) host_.ProgramPath = S(QCoreApplication::applicationFilePath());

  edFilter_ = new QLineEdit;
  edFilter_->setObjectName("edFilter");
  edFilter_->setPlaceholderText("Filter: words, -word to leave out");
  edFilter_->setClearButtonEnabled(false);
  // The event filter forwards list keys from the filter to the list and turns Enter into choosing
  // a project.
  edFilter_->installEventFilter(this);
  bRemoveFilter_ = Button("bRemoveFilter", "Clear");
  bRemoveFilter_->setToolTip("Clear filter");
  bNewProject_ = Button("bNewProject", "New project");

  lvProjects_ = new QTreeWidget;
  lvProjects_->setObjectName("lvProjects");
  lvProjects_->setColumnCount(3);
  // Column 0 shows row.Name under the "ID" header; the project's id is kept as UserRole data on
  // column 0, and selection works by that id.
  lvProjects_->setHeaderLabels({"ID", "Database", "Server"});
  lvProjects_->setRootIsDecorated(false);
  lvProjects_->setUniformRowHeights(true);
  lvProjects_->setSelectionMode(QAbstractItemView::SingleSelection);
  lvProjects_->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvProjects_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvProjects_->header()->setStretchLastSection(true);
  lvProjects_->setColumnWidth(0, 180);
  lvProjects_->setColumnWidth(1, 110);
  lvProjects_->setMinimumWidth(420);
  lvProjects_->installEventFilter(this);

  bEdit_ = Link("bEdit", "Edit");
  bUpdate_ = Link("bUpdate", "Update");
  bCancel_ = Link("bCancel", "Cancel");
  frame1_ = new TFrameDorvanConnection(env_, this);
  frame1_->setObjectName("frame1");

  panelBottomActions_ = new QWidget;
  panelBottomActions_->setObjectName("PanelBottomActions");
  QPushButton* bDuplicate = Button("bDuplicate", "Duplicate");
  QPushButton* bDelete = Button("bDeleteProject", "Delete project");
  QPushButton* bSettings = Button("bOpenSettingsFolder", "Settings");
  QPushButton* bUp = Button("btnMoveUp", QString::fromUtf8("\u25B2"));
  QPushButton* bDown = Button("btnMoveDown", QString::fromUtf8("\u25BC"));
  bUp->setToolTip("Move up");
  bDown->setToolTip("Move down");
  for (QPushButton* arrow : {bUp, bDown}) arrow->setFixedWidth(36);
  QPushButton* bNewSession = Button("bOpenInNewSession", "Open in new session");
  bOK_ = Button("bOK", "Select project");
  bOK_->setDefault(true);
  QPushButton* bClose = Button("bClose", "Close");

  // Layout: the list on the left, the frame on the right, actions below.
  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(edFilter_, 1);
  filterRow->addWidget(bRemoveFilter_);
  auto* left = new QVBoxLayout;
  left->addLayout(filterRow);
  left->addWidget(lvProjects_, 1);
  left->addWidget(bNewProject_, 0, Qt::AlignLeft);
  auto* links = new QHBoxLayout;
  links->addStretch(1);
  links->addWidget(bEdit_);
  links->addWidget(bUpdate_);
  links->addWidget(bCancel_);
  auto* right = new QVBoxLayout;
  right->addLayout(links);
  right->addWidget(frame1_);
  right->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addLayout(left, 5);
  top->addLayout(right, 6);
  auto* bottom = new QHBoxLayout(panelBottomActions_);
  bottom->setContentsMargins(0, 0, 0, 0);
  for (QPushButton* b : {bDuplicate, bDelete, bSettings, bUp, bDown}) bottom->addWidget(b);
  bottom->addStretch(1);
  for (QPushButton* b : {bNewSession, bOK_, bClose}) bottom->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addWidget(panelBottomActions_);
  resize(1080, 520);

  connect(edFilter_, &QLineEdit::textChanged, this, [this] { DisplayProjects(); });
  connect(bRemoveFilter_, &QPushButton::clicked, edFilter_, &QLineEdit::clear);
  connect(lvProjects_, &QTreeWidget::itemSelectionChanged, this, [this] { ShowSelected(); });
  connect(lvProjects_, &QTreeWidget::itemDoubleClicked, this, [this] {
    // Shift or Ctrl held during a double click opens the project in a new session instead.
    ChooseProject(QApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
  });
  connect(bNewProject_, &QPushButton::clicked, this, [this] { bNewProjectClick(); });
  connect(bEdit_, &QPushButton::clicked, this, [this] { bEditClick(); });
  connect(bUpdate_, &QPushButton::clicked, this, [this] { bUpdateClick(); });
  connect(bCancel_, &QPushButton::clicked, this, [this] { bCancelClick(); });
  connect(bDuplicate, &QPushButton::clicked, this, [this] { bDuplicateClick(); });
  connect(bDelete, &QPushButton::clicked, this, [this] { bDeleteProjectClick(); });
  connect(bSettings, &QPushButton::clicked, this, [this] { bOpenSettingsFolderClick(); });
  connect(bUp, &QPushButton::clicked, this, [this] { MoveClick(-1); });
  connect(bDown, &QPushButton::clicked, this, [this] { MoveClick(+1); });
  connect(bNewSession, &QPushButton::clicked, this, [this] { bOpenInNewSessionClick(); });
  // bOK_ always chooses in this session, whatever keys are held.
  connect(bOK_, &QPushButton::clicked, this, [this] { ChooseProject(false); });
  connect(bClose, &QPushButton::clicked, this, &QDialog::reject);

  // First showing: the list as the file holds it, the last project selected.
  try {
    // A failed load is reported, but the dialog still opens and shows whatever the store holds.
    env_.store->LoadProjects();
  } catch (const std::exception& e) {
    env_.notifier->ShowError(e.what());
  }
  frame1_->BuildTransportsList();
  DisplayProjects();
  // LastProject is a name; it is turned into an id, and nothing is selected when no project has
  // that name.
  const std::string last = manager_.IdOfName(host_.LastProject);
  if (!last.empty()) SelectId(last);
  // Starts out of edit mode, which also sets up the frame and the links for viewing.
  SetEditMode(false);
  edFilter_->setFocus();
}

TFormProjectManager::~TFormProjectManager() = default;

bool TFormProjectManager::Run(const TDialogEnv& env, TProjectManagerHost host, QWidget* parent) {
  // One atomic try: the lock is taken or refused, never tested and then taken.
  const TNamedLock lock = SetMutex(kProjectManagerLockName);
  if (!lock.Held()) {
    env.notifier->ShowInformation(kMsgManagerActiveElsewhere);
    return false;
  }
  TFormProjectManager manager(env, std::move(host), parent);
  manager.exec();
  return true;
}

std::string TFormProjectManager::SelectedId() const {
  const auto items = lvProjects_->selectedItems();
  // The id comes from the UserRole data, so it stays correct whatever the filter shows; empty
  // means nothing is selected.
  return items.isEmpty() ? std::string() : S(items.front()->data(0, Qt::UserRole).toString());
}

void TFormProjectManager::SelectId(const std::string& id) {
  for (int i = 0; i < lvProjects_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvProjects_->topLevelItem(i);
    // Rows are matched by id; an id that is not listed, for example because it is filtered out,
    // leaves the selection as it was.
    if (S(item->data(0, Qt::UserRole).toString()) != id) continue;
    lvProjects_->setCurrentItem(item);
    lvProjects_->scrollToItem(item);
    return;
  }
}

void TFormProjectManager::DisplayProjects() {
  // The selection is read before clearing and restored afterwards. Signals stay blocked
  // throughout, so neither the rebuild nor the reselection reloads the frame through ShowSelected.
  const std::string selected = SelectedId();
  const QSignalBlocker block(lvProjects_);
  lvProjects_->clear();
  for (const TProjectRow& row : manager_.Rows(S(edFilter_->text()))) {
    // While a new project is being made, onlyId_ hides every other row.
    if (!onlyId_.empty() && row.Id != onlyId_) continue;
    auto* item = new QTreeWidgetItem({Q(row.Name), Q(row.Database), Q(row.Server)});
    item->setData(0, Qt::UserRole, Q(row.Id));
    lvProjects_->addTopLevelItem(item);
  }
  if (!selected.empty()) SelectId(selected);
}

void TFormProjectManager::ShowSelected() {
  // During an edit the frame holds unsaved values, and a selection change must not overwrite them.
  if (manager_.Editing()) return;
  const TProject* p = manager_.Find(SelectedId());
  // When no project is found, the frame keeps its previous values.
  if (p) frame1_->LoadFromProjectX(*p);
  SetEditMode(false);
}

void TFormProjectManager::SetEditMode(bool on) {
  // Edit mode locks the list, the filter and the buttons that would change the selection or open a
  // project, so the edited project stays the one shown.
  for (QWidget* w : std::initializer_list<QWidget*>{lvProjects_, edFilter_, bRemoveFilter_, bOK_, bNewProject_})
    w->setEnabled(!on);
  panelBottomActions_->setVisible(!on);
  bEdit_->setVisible(!on);
  bUpdate_->setVisible(on);
  bCancel_->setVisible(on);
  frame1_->SetEditMode(on);
}

// Runs the action and shows any std::exception as an error; the answer is true when it threw, and
// callers stop on true.
bool TFormProjectManager::Refused(const std::function<void()>& action) {
  try {
    action();
    return false;
  } catch (const std::exception& e) {
    env_.notifier->ShowError(e.what());
    return true;
  }
}

void TFormProjectManager::bEditClick() {
  const std::string id = SelectedId();
  // BeginEdit refuses by throwing; its message is shown and edit mode is not entered.
  if (id.empty() || Refused([&] { manager_.BeginEdit(id); })) return;
  frame1_->BuildTransportsList();
  SetEditMode(true);
}

void TFormProjectManager::bNewProjectClick() {
  frame1_->BuildTransportsList();
  // BeginNew adds an entry and answers its id; the list then shows that entry alone.
  const std::string id = manager_.BeginNew();
  onlyId_ = id;
  DisplayProjects();
  {
    // Selecting with signals blocked keeps ShowSelected from running for this selection; the frame
    // gets its values below instead.
    const QSignalBlocker block(lvProjects_);
    SelectId(id);
  }
  TConnectionFrameValues values = LoadFromProjectX(*manager_.Find(id));
  // A new project starts untunnelled, with the URL prompt text in place of a URL; bUpdateClick
  // treats the prompt left unchanged as no URL.
  values.Tunnelling = false;
  values.Url = std::string(kUrlPrompt);
  frame1_->SetValues(values);
  SetEditMode(true);
}

void TFormProjectManager::bUpdateClick() {
  if (!manager_.Editing()) return;
  // The id is kept before Update so the updated row can be found and selected afterwards.
  const std::string id = manager_.EditedId();
  TProjectManager::TUpdateResult result;
  TConnectionFrameValues values = frame1_->Values();
  if (values.Url == kUrlPrompt) values.Url.clear();
  // On refusal the error is shown and edit mode stays, so the user can correct the values.
  if (Refused([&] { result = manager_.Update(values); })) return;
  if (!result.Message().empty()) env_.notifier->ShowInformation(result.Message());
  // The host hears of the change only when the updated project is the open one.
  if (id == host_.OpenProjectId() && host_.ProjectChanged) host_.ProjectChanged(id);
  // Clearing onlyId_ restores the full list before the project is reselected.
  onlyId_.clear();
  DisplayProjects();
  SelectId(id);
  SetEditMode(false);
  // Reloads the frame from the stored project, so it shows what was saved rather than what was
  // typed.
  ShowSelected();
}

void TFormProjectManager::bCancelClick() {
  // The edited id may be gone after Cancel, as the Find check below allows; in that case no row is
  // reselected.
  const std::string id = manager_.EditedId();
  manager_.Cancel();
  onlyId_.clear();
  DisplayProjects();
  if (manager_.Find(id)) SelectId(id);
  SetEditMode(false);
  ShowSelected();
}

void TFormProjectManager::bDuplicateClick() {
  const TProject* p = manager_.Find(SelectedId());
  if (!p) return;
  const std::string sourceId = p->Id;
  // The suggested name is made unique first, and the user may change it.
  QString name = Q(env_.store->UniqueProjectName(p->ProjectName));
  for (;;) {
    bool ok = false;
    name = QInputDialog::getText(this, "New project", "New project name", QLineEdit::Normal, name, &ok);
    if (!ok) return;
    std::string id;
    try {
      id = manager_.Duplicate(sourceId, S(name));
    } catch (const EProjectRefused& e) {
      env_.notifier->ShowInformation(e.what());
      continue;
    } catch (const std::exception& e) {
      env_.notifier->ShowError(e.what());
      return;
    }
    // The filter is cleared so the copy is listed and can be selected.
    edFilter_->clear();
    DisplayProjects();
    SelectId(id);
    return;
  }
}

void TFormProjectManager::bDeleteProjectClick() {
  const std::string id = SelectedId();
  if (!manager_.Find(id)) return;
  if (!env_.notifier->AskQuestion(kAskDeleteProject)) return;
  // Deleting the open project needs a second confirmation and the host to close it; if the host
  // declines, or the project is still open afterwards, nothing is deleted.
  if (id == host_.OpenProjectId()) {
    if (!env_.notifier->AskQuestion(kAskDeleteCurrentProject)) return;
    if (!host_.CloseOpenProject || !host_.CloseOpenProject()) return;
    if (id == host_.OpenProjectId()) return;
  }
  // The row position is kept so the selection lands in the same place after removal, or on the
  // last row: deleting row 4 of 5 leaves count 4, and min(4, 3) selects row 3.
  const int row = lvProjects_->indexOfTopLevelItem(lvProjects_->currentItem());
  if (Refused([&] { manager_.Delete(id); })) return;
  DisplayProjects();
  const int count = lvProjects_->topLevelItemCount();
  if (count > 0) lvProjects_->setCurrentItem(lvProjects_->topLevelItem(std::min(row, count - 1)));
  lvProjects_->setFocus();
}

void TFormProjectManager::MoveClick(int direction) {
  const std::string id = SelectedId();
  if (id.empty()) return;
  bool moved = false;
  // Move is given the filter text as well; a refusal or a false answer leaves the list as it is.
  if (Refused([&] { moved = manager_.Move(id, direction, S(edFilter_->text())); }) || !moved) return;
  DisplayProjects();
  SelectId(id);
}

void TFormProjectManager::ChooseProject(bool newSession) {
  const std::string id = SelectedId();
  if (id.empty()) return;
  if (newSession) {
    bOpenInNewSessionClick();
    return;
  }
  // kNothing keeps the dialog open. kAlreadyOpen closes it without reopening the project. kOpen is
  // blocked while host tasks run, which keeps the dialog open.
  switch (manager_.Choose(id)) {
    case TProjectManager::TChoice::kNothing:
      return;
    case TProjectManager::TChoice::kAlreadyOpen:
      break;
    case TProjectManager::TChoice::kOpen:
      if (host_.TasksRunning()) {
        env_.notifier->ShowInformation(kMsgTasksInProgress);
        return;
      }
      // The dialog is hidden before the host opens the project, then accepted.
      hide();
      if (host_.OpenProject) host_.OpenProject(id);
      break;
  }
  accept();
}

void TFormProjectManager::bOpenInNewSessionClick() {
  const TProject* p = manager_.Find(SelectedId());
  if (!p) return;
  // The new process gets this program's path first, followed by the arguments that name the
  // project.
  std::vector<std::string> argv = {host_.ProgramPath};
  for (std::string& a : NewSessionArguments(p->ProjectName)) argv.push_back(std::move(a));
  // A failed start is reported; the dialog stays open either way.
  Refused([&] { host_.StartProgram(argv); });
}

void TFormProjectManager::bOpenSettingsFolderClick() {
  const std::string id = SelectedId();
  if (id.empty()) return;
  Refused([&] {
    const fs::path folder = manager_.FolderOf(id);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      // A missing folder is only reported; it is not created.
      env_.notifier->ShowInformation("Folder does not exist: " + folder.string());
      return;
    }
    if (env_.showFolder) {
      env_.showFolder(folder);
      return;
    }
    // Without a showFolder callback the folder opens through xdg-open found on the PATH; if it is
    // absent, Refused shows the thrown error.
    const fs::path opener = FindInPath("xdg-open");
    if (opener.empty()) throw std::runtime_error("No file manager found (xdg-open)");
    host_.StartProgram({opener.string(), folder.string()});
  });
}

void TFormProjectManager::done(int result) {
  // Every close, by accept or reject, passes here first.
  if (manager_.Editing()) {
    const TProject* edited = manager_.Find(manager_.EditedId());
    const TConnectionFrameValues now = frame1_->Values();
    const TConnectionFrameValues was = edited ? LoadFromProjectX(*edited) : TConnectionFrameValues{};
    // Only the frame fields compared here count as changes, and an identical form cancels without
    // a question. When the edited project is not found, the values count as changed and the
    // question is asked.
    const bool unchanged = edited && now.ProjectName == was.ProjectName && now.Url == was.Url &&
                           now.UserName == was.UserName && now.Password == was.Password &&
                           now.ConnectionString == was.ConnectionString && now.Database == was.Database;
    if (unchanged) {
      bCancelClick();
    } else {
      switch (env_.questions->AskYesNoCancel(kAskSaveChanges)) {
        case TAnswer::Yes:
          bUpdateClick();
          // A failed update keeps editing, and the dialog stays open.
          if (manager_.Editing()) return;
          break;
        case TAnswer::No:
          bCancelClick();
          break;
        case TAnswer::Cancel:
          return;
      }
    }
  }
  // The store is saved on every close that gets this far; a save error is shown, but the dialog
  // still closes.
  Refused([&] { env_.store->SaveProjects(); });
  QDialog::done(result);
}

bool TFormProjectManager::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Keys that ForwardListKey accepts are passed from the filter to the list and consumed, so the
    // user can move through the results without leaving the filter.
    if (watched == edFilter_ && ui::ForwardListKey(key, lvProjects_)) return true;
    if ((watched == edFilter_ || watched == lvProjects_) && enter) {
      // Enter in the filter or the list chooses the selected project; with Shift or Ctrl held it
      // opens in a new session.
      ChooseProject(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace dorvan
