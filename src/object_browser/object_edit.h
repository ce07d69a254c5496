// The "Edit Object" session: fetch an object's text from the server into
// the object editor, save it back, keep backup copies, and hold the object
// lock that keeps other instances from editing the same object.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "object_browser/object_browser.h"
#include "util/named_lock.h"
#include "util/notifier.h"
#include "util/workers.h"
#include "workspace/task_list.h"

namespace dorvan {

// What the session needs of the "Edit Object" page.
class IObjectEditView {
 public:
  virtual ~IObjectEditView() = default;
  virtual std::string EditorText() const = 0;
  virtual void SetEditorText(const std::string& text) = 0;
  virtual bool EditorModified() const = 0;
  virtual void SetEditorModified(bool modified) = 0;
  virtual void SetFetchEnabled(bool enabled) = 0;
  virtual void SetSaveEnabled(bool enabled) = 0;
  // The "Object Text" please-wait panel.
  virtual void PleaseWait(bool show, const std::string& text) = 0;
  virtual void ShowAlert(const std::string& text) = 0;
  // The name history changed (a name was added).
  virtual void HistoryChanged() {}
  // A text arrived in the editor.
  virtual void Fetched() {}
};

inline constexpr std::string_view kObjectLockedMessage = "Object is already open in another Dorvan instance";
inline constexpr std::string_view kNoCreatePartMessage = "Could not set identify the 'create' part in the object text.";
inline constexpr std::string_view kDiscardQuestion = "Are you sure you want to discard changes in this S.P.?";
inline constexpr std::string_view kSeparatorInTextMessage =
    "The object text holds a \"--new command\" line, which would cut it into separate statements. "
    "Remove that line to save the object.";
inline constexpr std::string_view kEmptyObjectTextMessage = "The server gave no text for this object.";
inline constexpr std::string_view kNoObjectTextMarkerMessage = "The answer holds no object text.";

// The object lock: project id + "_" + the bare name (after the last ".",
// without brackets, lower case).
std::string ObjectLockName(std::string_view projectId, std::string_view objectName);
// "db_" + database id + "_sp_" + object name + "_" + yyyymmdd_hhnnss + ".sql",
// with every character a file name cannot hold (and "/", "\") made "_".
std::string ObjectBackupName(std::string_view databaseId, std::string_view objectName,
                             std::chrono::system_clock::time_point time);
// The object text of a get_object_text answer: after "[[ObjectText]]" CR LF,
// trimmed. False when the marker is missing.
bool ObjectTextOfAnswer(std::string_view answer, std::string& text);

class TObjectEditSession {
 public:
  TObjectEditSession(TObjectBrowser& browser, TWorkers& workers, TTaskList& tasks, INotifier& notifier,
                     IObjectEditView& view, TObjectBrowser::TNewSession newSession);
  ~TObjectEditSession();
  TObjectEditSession(const TObjectEditSession&) = delete;
  TObjectEditSession& operator=(const TObjectEditSession&) = delete;

  // The object history of the project's Sp.log (read when a project opens).
  void OpenProject();
  void CloseProject();
  const std::vector<std::string>& History() const { return history_; }

  // "Fetch": the object's text into the editor, in the background. False
  // when refused (a fetch runs, no name, changes kept, object locked).
  bool Fetch(std::string_view name);
  bool Fetching() const { return worker_ && worker_->Running(); }
  // "Save": the editor's text to the server, waiting. False when refused or failed.
  bool Save();
  // Releases the object lock.
  void ReleaseSPMutex();

  const std::string& LockName() const { return lockName_; }
  bool HoldsLock() const { return lock_.Held(); }
  const std::string& ObjectName() const { return objectName_; }
  const std::string& OriginalText() const { return originalText_; }
  std::filesystem::path BackupFolder() const;

 private:
  void EndFetch(int taskId);
  // Shows what ShowRequestFailure leaves to the caller.
  void ShowFailure(const TGatewaySession& session, std::exception_ptr error);
  std::filesystem::path UniqueBackupFile(const std::string& name) const;

  TObjectBrowser& browser_;
  TWorkers& workers_;
  TTaskList& tasks_;
  INotifier& notifier_;
  IObjectEditView& view_;
  TObjectBrowser::TNewSession newSession_;
  std::vector<std::string> history_;
  std::shared_ptr<TWork> worker_;
  TNamedLock lock_;      // the object being edited
  std::string lockName_;
  TNamedLock pending_;   // the object being fetched, until its text arrives
  std::string objectName_;
  std::string originalText_;
  std::string backupName_;  // prepared for the text as fetched or saved
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace dorvan
