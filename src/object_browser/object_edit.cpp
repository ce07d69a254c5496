/*
 * Loads a stored object's text from the gateway into the edit view and sends the edited text back,
 * keeping a name history in Sp.log and backup copies in the project's SpBackups folder. Fetch
 * takes a named lock into pending_ before it asks the server. Only when a nonempty text arrives
 * does that lock move into lock_, so a failed or cancelled fetch leaves the lock of the object
 * already in the editor untouched. Save runs its request on a worker but waits for it. It writes
 * the text as first fetched as an "_original_" copy before sending, and a dated copy of what was
 * sent afterwards.
 */
#include "object_browser/object_edit.h"

#include <ctime>
#include <system_error>

#include "ddl/ddl_text_forms.h"
#include "gateway_client/session_work.h"
#include "schema_cache/object_texts.h"
#include "schema_cache/schema_names.h"
#include "schema_cache/schema_refresh.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {

namespace {

// Whatever precedes this marker in an answer is dropped; the text starts right after its CR LF.
constexpr std::string_view kObjectTextMarker = "[[ObjectText]]\r\n";

// The gateway cuts a script at "--new command" followed by a line end,
// wherever it stands.
bool HoldsStatementSeparator(std::string_view text) {
  constexpr std::string_view kSeparator = "--new command";
  // Every occurrence is checked, searching again from one past the last hit: "--new command\r\n",
  // or the marker at the very end of the text, counts; "--new commands" does not.
  for (size_t pos = text.find(kSeparator); pos != std::string_view::npos; pos = text.find(kSeparator, pos + 1)) {
    const size_t after = pos + kSeparator.size();
    if (after == text.size() || text[after] == '\r' || text[after] == '\n') return true;
  }
  return false;
}

std::string TimeStamp(std::chrono::system_clock::time_point time) {
  // Local time; the format always gives 15 characters, 8 digits, "_" and 6 digits.
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

}  // namespace

std::string ObjectLockName(std::string_view projectId, std::string_view objectName) {
  return std::string(projectId) + "_" + BareObjectName(objectName);
}

std::string ObjectBackupName(std::string_view databaseId, std::string_view objectName,
                             std::chrono::system_clock::time_point time) {
  std::string name = "db_" + std::string(databaseId) + "_sp_" + Unbracket(objectName) + "_" + TimeStamp(time);
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|')
      c = '_';
  }
  if (StartsWith(name, ".")) name[0] = '_';
  return name + ".sql";
}

bool ObjectTextOfAnswer(std::string_view answer, std::string& text) {
  const size_t pos = answer.find(kObjectTextMarker);
  if (pos == std::string_view::npos) return false;
  text = Trim(answer.substr(pos + kObjectTextMarker.size()));
  return true;
}

TObjectEditSession::TObjectEditSession(TObjectBrowser& browser, TWorkers& workers, TTaskList& tasks,
                                       INotifier& notifier, IObjectEditView& view,
                                       TObjectBrowser::TNewSession newSession)
    : browser_(browser), workers_(workers), tasks_(tasks), notifier_(notifier), view_(view),
      newSession_(std::move(newSession)) {}

TObjectEditSession::~TObjectEditSession() = default;

void TObjectEditSession::OpenProject() {
  history_.clear();
  // Names keep their order in the file; blank lines and any later line equal to an earlier one
  // apart from case are dropped.
  for (const auto& line : ReadLinesWithRetry(browser_.Project().SpHistoryFile)) {
    const std::string name = Trim(line);
    if (name.empty()) continue;
    bool known = false;
    for (const auto& h : history_) known = known || IEquals(h, name);
    if (!known) history_.push_back(name);
  }
  view_.HistoryChanged();
}

void TObjectEditSession::CloseProject() {
  // Gives up both the lock of the object in the editor and one still held for a fetch in progress,
  // then empties the edit state.
  ReleaseSPMutex();
  pending_.Release();
  history_.clear();
  objectName_.clear();
  originalText_.clear();
  backupName_.clear();
  view_.HistoryChanged();
}

void TObjectEditSession::ReleaseSPMutex() {
  lock_.Release();
  lockName_.clear();
}

std::filesystem::path TObjectEditSession::BackupFolder() const {
  return browser_.Project().ProjectFolder / "SpBackups";
}

void TObjectEditSession::ShowFailure(const TGatewaySession& session, std::exception_ptr error) {
  const std::string said = ShowRequestFailure(session, error);
  if (!said.empty()) notifier_.ShowError(said);
}

void TObjectEditSession::EndFetch(int taskId) {
  tasks_.ClearTaskById(taskId);
  view_.PleaseWait(false, {});
  view_.SetFetchEnabled(true);
}

bool TObjectEditSession::Fetch(std::string_view requested) {
  if (Fetching()) {
    view_.ShowAlert("Already retrieving object text");
    return false;
  }
  if (!browser_.HasProject()) return false;
  const std::string name = Trim(requested);
  if (name.empty()) return false;
  if (view_.EditorModified() && !notifier_.AskQuestion(std::string(kDiscardQuestion))) return false;

  // The lock is taken before the request goes out, so two instances never
  // fetch the same object for editing.
  const std::string lockName = ObjectLockName(browser_.Project().ProjectId, name);
  // Fetching the object already locked again takes no second lock: pending_ stays empty, and on
  // success lock_ is kept as it is.
  const bool alreadyHeld = lock_.Held() && lock_.Name() == NormalizeLockName(lockName);
  if (!alreadyHeld) {
    pending_ = SetMutex(lockName);
    if (!pending_) {
      notifier_.ShowInformation(std::string(kObjectLockedMessage));
      return false;
    }
  }

  view_.PleaseWait(true, "Loading object definition");
  view_.SetFetchEnabled(false);
  bool known = false;
  for (const auto& h : history_) known = known || IEquals(h, name);
  if (!known) {
    history_.push_back(name);
    AppendToLogFile(browser_.Project().SpHistoryFile, name + "\r\n");
    view_.HistoryChanged();
  }
  // The request and the later objectName_ use the cache's spelling of the name, while the history
  // keeps the spelling as typed.
  const std::string canonical = browser_.Cache().CanonicalObjectName(name);

  std::shared_ptr<TGatewaySession> session = newSession_();
  // The task id is known only after the work is started and registered at the end of Fetch, so the
  // handlers read it through this shared int.
  auto taskId = std::make_shared<int>(0);
  TResultHandlers<std::string> h;
  h.Context = alive_;
  h.OnDone = [this, taskId, canonical, lockName](std::string answer) {
    EndFetch(*taskId);
    std::string text;
    const bool marked = ObjectTextOfAnswer(answer, text);
    if (!marked || text.empty()) {
      // Nothing arrives in the editor: the object is not taken.
      pending_.Release();
      if (!marked) notifier_.ShowError("ExecuteSql: " + std::string(kNoObjectTextMarkerMessage));
      else notifier_.ShowInformation(std::string(kEmptyObjectTextMessage));
      return;
    }
    ddl::CreateToAlter(text);
    text += "\r\n";
    view_.SetEditorText(text);
    // pending_ is empty when the lock was already held, and lock_ stays. Otherwise the new
    // object's lock takes lock_'s place.
    if (pending_.Held()) {
      lock_ = std::move(pending_);
      lockName_ = lockName;
    }
    objectName_ = canonical;
    originalText_ = text;
    // Prepared now but written only by the next Save, as the "_original_" copy of this fetched
    // text.
    backupName_ = ObjectBackupName(browser_.Project().DatabaseId, canonical, std::chrono::system_clock::now());
    view_.SetEditorModified(false);
    view_.SetSaveEnabled(true);
    view_.Fetched();
  };
  h.OnError = [this, taskId, session](std::exception_ptr error) {
    EndFetch(*taskId);
    pending_.Release();
    ShowFailure(*session, error);
  };
  h.OnCancel = [this, taskId] {
    EndFetch(*taskId);
    pending_.Release();
  };
  auto work = [canonical](TGatewaySession& s) {
    s.ObjectText(canonical);
    return s.AnswerText();
  };
  worker_ = StartSessionWork(workers_, "get_object_text", session, std::move(work), std::move(h));
  *taskId = tasks_.AddTask("Loading object definition", task_group::kObjectText, WorkerTaskHandle(worker_));
  return true;
}

std::filesystem::path TObjectEditSession::UniqueBackupFile(const std::string& name) const {
  const std::filesystem::path folder = BackupFolder();
  std::filesystem::path file = folder / name;
  const std::string stem = file.stem().string();
  const std::string ext = file.extension().string();
  std::error_code ec;
  // A taken name gets "_2", "_3", ... before its extension, so "x.sql" becomes "x_2.sql". An error
  // while checking ends the search with the name at hand.
  for (int n = 2; std::filesystem::exists(file, ec); ++n) file = folder / (stem + "_" + std::to_string(n) + ext);
  return file;
}

bool TObjectEditSession::Save() {
  if (!browser_.HasProject()) return false;
  const std::string shown = view_.EditorText();
  std::string text = shown;
  // A false result from CreateToAlter refuses the save. A text it rewrote is shown in the editor
  // and marked modified before anything is sent.
  if (!ddl::CreateToAlter(text)) {
    notifier_.ShowInformation(std::string(kNoCreatePartMessage));
    return false;
  }
  if (HoldsStatementSeparator(text)) {
    notifier_.ShowInformation(std::string(kSeparatorInTextMessage));
    return false;
  }
  if (text != shown) {
    view_.SetEditorText(text);
    view_.SetEditorModified(true);
  }

  std::error_code ec;
  std::filesystem::create_directories(BackupFolder(), ec);
  // Only the first save after a fetch writes the fetched text, because backupName_ is cleared once
  // a save went through. The prepared name's stem loses ".sql" and gets "_original_.sql".
  if (!backupName_.empty()) {
    const std::filesystem::path prepared(backupName_);
    WriteTextWithRetry(UniqueBackupFile(prepared.stem().string() + "_original_.sql"), originalText_);
  }

  std::shared_ptr<TGatewaySession> session = newSession_();
  auto sent = std::make_shared<bool>(false);
  TWorkHandlers h;
  h.Context = alive_;
  h.OnDone = [sent] { *sent = true; };
  h.OnError = [this, session](std::exception_ptr error) { ShowFailure(*session, error); };
  auto work = StartSessionWork(workers_, "exec_sql", session, [text](TGatewaySession& s) { s.ExecSql(text); },
                               std::move(h));
  const int taskId = tasks_.AddTask("Saving object text", task_group::kObjectSave, WorkerTaskHandle(work));
  // Save returns only after the worker ended. sent is set only by OnDone, so an error or a cancel
  // leaves it false.
  workers_.Wait(*work);
  tasks_.ClearTaskById(taskId);
  // Cancelled or failed: the text stays as edited.
  if (!*sent) return false;

  // The saved text becomes the new original, and a dated copy of it goes to the backup folder,
  // named "object" when nothing was fetched.
  originalText_ = text;
  const std::string saved = ObjectBackupName(browser_.Project().DatabaseId,
                                             objectName_.empty() ? std::string("object") : objectName_,
                                             std::chrono::system_clock::now());
  WriteTextWithRetry(UniqueBackupFile(saved), text);
  backupName_.clear();
  view_.SetEditorModified(false);
  view_.SetSaveEnabled(false);
  return true;
}

}  // namespace dorvan
