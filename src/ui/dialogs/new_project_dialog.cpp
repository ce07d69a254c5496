/*
 * Builds one new project from the connection frame. OK validates, asks whether to test first, and
 * then either creates at once or starts the frame's test and creates only when testFinished
 * reports success. The "creating" property on the OK button ties the click to that later signal,
 * so a test that finishes while the property is false creates nothing. Creation copies the frame
 * into a project, takes the id and connection type from a fresh store entry, and saves. A failed
 * save removes that entry again.
 */
#include "ui/dialogs/new_project_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "projects/project_store.h"
#include "projects/project_ui.h"
#include "ui/dialogs/connection_frame.h"
#include "util/notifier.h"

namespace dorvan {

TFormNewProject::TFormNewProject(const TDialogEnv& env, QWidget* parent) : QDialog(parent), env_(env) {
  setObjectName("TFormNewProject");
  setWindowTitle("New Project");
  frame1_ = new TFrameDorvanConnection(env_, this);
  frame1_->setObjectName("frame1");
  TConnectionFrameValues values;
  // The suggested name is made unique against the existing projects before the frame shows it.
  values.ProjectName = env_.store->UniqueProjectName(kNewProjectName);
  values.UserName = kDefaultGatewayUser;
  frame1_->SetValues(values);

  auto* buttons = new QDialogButtonBox;
  bOK_ = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  bOK_->setObjectName("bOK");
  bOK_->setDefault(true);
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("bCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { bOKClick(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(frame1_, &TFrameDorvanConnection::testFinished, this, [this](bool ok) {
    // OK is re-enabled whatever the outcome, and the flag is cleared afterwards so a later test
    // does not create a project.
    bOK_->setEnabled(true);
    // A failed test keeps the dialog and what was typed; the user corrects it.
    if (ok && bOK_->property("creating").toBool()) CreateProject();
    bOK_->setProperty("creating", false);
  });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(frame1_);
  layout->addSpacing(8);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  resize(560, sizeHint().height());
}

void TFormNewProject::bOKClick() {
  // A click while a test runs is ignored, as is one whose values fail validation.
  if (frame1_->Testing() || !frame1_->ValidateProject(true)) return;
  switch (env_.questions->AskYesNoCancel(kAskTestBeforeCreating)) {
    case TAnswer::Yes:
      // Only when TestConnection answers true does the dialog wait for testFinished, with OK
      // disabled and the flag set; otherwise nothing changes and the user can try again.
      if (frame1_->TestConnection(false)) {
        bOK_->setEnabled(false);
        bOK_->setProperty("creating", true);
      }
      break;
    case TAnswer::No:
      CreateProject();
      break;
    // Cancel in the question closes the whole dialog, not just the question.
    case TAnswer::Cancel:
      reject();
      break;
  }
}

void TFormNewProject::CreateProject() {
  TProjectStore& store = *env_.store;
  TProject project;
  frame1_->FillIntoProjectX(project);
  // The name is made unique again, since the user may have typed a name that is already taken.
  const std::string name = store.UniqueProjectName(project.ProjectName);
  // NewProject supplies the id and connection type; everything else comes from the frame and
  // overwrites the new entry in place.
  TProject& added = store.NewProject();
  const std::string id = added.Id;
  project.Id = id;
  project.ConnectionType = added.ConnectionType;
  project.ProjectName = name;
  added = project;
  try {
    store.SaveProjects();
  } catch (const std::exception& e) {
    // A failed save looks the new entry up by its id and removes it, so the list does not keep an
    // unsaved project; the dialog stays open for another try.
    const int index = store.IndexOfId(id);
    if (index >= 0) store.Projects().erase(store.Projects().begin() + index);
    if (env_.notifier) env_.notifier->ShowError(e.what());
    return;
  }
  // Project() answers this name only after a successful save.
  project_ = name;
  accept();
}

}  // namespace dorvan
