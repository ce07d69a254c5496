/*
 * Runs the comparison tab's session: it keeps each side's header state, hosts the TSchemaFetches
 * machine through ISchemaFetchHost, and compares the two scripts into View. Choosing a right side
 * clears it, recomputes the file labels and switches to the results page; a side whose script is
 * not yet a file is fetched, and otherwise the comparison runs at once. A fetch's worker is stored
 * in workers_of_ by side, and its handlers call Ended before handing the answer to the fetch
 * machine, so that side no longer counts as running when FetchFinished sees it. alive_ guards the
 * progress posts queued to the user-interface thread.
 */
#include "compare/compare_session.h"

#include "chunked_apply/chunked_execution.h"
#include "gateway_client/session_work.h"
#include "util/text.h"

namespace dorvan::compare {

namespace fs = std::filesystem;

namespace {

// Index into workers_of_: 0 for the left side, 1 for the right.
int IndexOf(TFetchSide side) { return side == TFetchSide::Left ? 0 : 1; }

// An empty path, or one whose status cannot be read, counts as not a file; the error_code overload
// keeps is_regular_file from throwing.
bool IsFile(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

// A missing file gives the "not found" text, so AgeTextOfFile, which throws on a missing file, is
// only reached for an existing one.
std::string HistoryLabel(const fs::path& file) {
  if (!IsFile(file)) return "History file: not found";
  return "History file: " + file.filename().string() + ", saved " + AgeTextOfFile(file);
}

// Bytes received by a worker, handed to the user-interface thread with at
// most one report waiting at a time.
struct TBytesReport {
  // The newest count from the download callback; later callbacks overwrite it, so a post that runs
  // late shows the latest value.
  std::atomic<std::int64_t> Bytes{0};
  // True while a post is queued; it limits the user-interface thread to one pending report however
  // often the callback fires.
  std::atomic<bool> Posted{false};
};

}  // namespace

// Rethrows the stored error to sort it: a TGatewayError is shown through the notifier and only
// flagged as RequestCycleError, leaving ErrorMessage empty; any other std::exception puts its
// what() in ErrorMessage. An exception not derived from std::exception propagates out of here.
TFetchAnswer FetchFailureOf(std::exception_ptr error, INotifier* notifier) {
  TFetchAnswer a;
  try {
    std::rethrow_exception(error);
  } catch (const TGatewayError& e) {
    ShowGatewayError(notifier, e);
    a.RequestCycleError = true;
  } catch (const std::exception& e) {
    a.ErrorMessage = e.what();
  }
  return a;
}

void FillSideLabels(const TProject& project, TSideInfo& side) {
  side.ProjectName = project.ProjectName;
  side.Caption = project.ProjectName + " - " + ShownDatabaseOf(project);
  side.Server = ServerOfConnectionString(project.Type1ConnectionString);
  side.Database = ShownDatabaseOf(project);
  // A local-gateway project has no tunnel to show, so "-" stands in its place.
  side.Tunnel = project.LocalWebServer ? "-" : project.DorvanUrl;
}

// The fetch machine is built with this session as its host; messages of View go to the window as
// alerts.
TCompareSession::TCompareSession(TWorkers& workers, ICompareSessionView& view)
    : workers_(workers), view_(view), fetches_(std::make_unique<TSchemaFetches>(static_cast<ISchemaFetchHost&>(*this))) {
  View.SetNotify([this](const std::string& text) { view_.ShowAlert(text); });
}

// Resetting alive_ first makes every progress post still queued return without touching this
// object; then each running worker is cancelled.
TCompareSession::~TCompareSession() {
  alive_.reset();
  for (auto& w : workers_of_)
    if (w) w->Cancel();
}

void TCompareSession::SetOpenProject(const TProject* project, const TProjectDetails* details) {
  // Cancelled before the sides are cleared, so a fetch that finishes later cannot write into the
  // new sides.
  CancelFetches();
  left_ = {};
  right_ = {};
  rightType_ = TRightType::None;
  fetches_->LeftDdlFn.clear();
  fetches_->RightDdlFn.clear();
  View.Reset();
  // Without a project or its details the left side keeps the default labels and an empty script,
  // and FetchLeft then does nothing.
  if (project && details) {
    FillSideLabels(*project, left_);
    left_.Script = details->DdlFn;
    fetches_->LeftDdlFn = details->DdlFn;
  }
  page_ = TComparePage::Start;
  RefreshFileLabels();
  view_.SideChanged(TFetchSide::Left);
  view_.SideChanged(TFetchSide::Right);
  view_.ComparisonChanged();
}

void TCompareSession::SetRightProject(const TProject& project, const TProjectDetails& details) {
  // CancelFetches cancels the workers of both sides, not only the right one.
  if (right_.Running) CancelFetches();
  right_ = {};
  FillSideLabels(project, right_);
  right_.Script = details.DdlFn;
  fetches_->RightDdlFn = details.DdlFn;
  rightType_ = TRightType::Project;
  RefreshFileLabels();
  view_.SideChanged(TFetchSide::Right);
}

void TCompareSession::SetRightHistory(const fs::path& file) {
  if (right_.Running) CancelFetches();
  right_ = {};
  right_.Caption = file.filename().string();
  right_.Script = file;
  // A history copy is never fetched: an empty RightDdlFn makes FetchRight pass false as its second
  // argument.
  fetches_->RightDdlFn.clear();
  rightType_ = TRightType::History;
  RefreshFileLabels();
  view_.SideChanged(TFetchSide::Right);
}

void TCompareSession::RefreshFileLabels() {
  left_.FileLabel = left_.Script.empty() ? std::string() : LastDdlLabel(left_.Script);
  if (rightType_ == TRightType::Project) right_.FileLabel = LastDdlLabel(right_.Script);
  else if (rightType_ == TRightType::History) right_.FileLabel = HistoryLabel(right_.Script);
  else right_.FileLabel.clear();
}

void TCompareSession::SetResults(TRightType type) {
  page_ = TComparePage::Results;
  rightType_ = type;
  // The former comparison's rows are emptied here, before any fetch or CompareNow, so rows of the
  // previous right side are never shown.
  View.Reset();
  view_.ComparisonChanged();
}

void TCompareSession::CompareWithProject(const TProject& project, const TProjectDetails& details, bool fetchBoth) {
  SetRightProject(project, details);
  SetResults(TRightType::Project);
  if (fetchBoth) {
    RefreshBoth();
    return;
  }
  // What is missing is fetched; the comparison runs when the last script arrives.
  bool fetching = false;
  // The call is placed before "|| fetching" so it is not skipped by short-circuiting when the
  // other side already started a fetch.
  if (!IsFile(left_.Script)) fetching = fetches_->StartInternal() || fetching;
  if (!IsFile(right_.Script)) fetching = fetches_->StartExternal(true, true) || fetching;
  if (!fetching) CompareNow();
}

void TCompareSession::CompareWithHistory(const fs::path& file) {
  SetRightHistory(file);
  SetResults(TRightType::History);
  if (!IsFile(left_.Script)) {
    fetches_->StartInternal();
    return;
  }
  // Reached only when the left script exists; a missing left script is fetched first and the right
  // file is not checked yet.
  if (!IsFile(file)) {
    view_.ShowError("Target (right) file not set");
    return;
  }
  CompareNow();
}

void TCompareSession::ChooseRightProject(const TProject& project, const TProjectDetails& details) {
  SetRightProject(project, details);
  SetResults(TRightType::Project);
  if (IsFile(right_.Script)) CompareNow();
  else fetches_->StartExternal(true, true);
}

void TCompareSession::ChooseRightHistory(const std::string& fileName) {
  if (left_.Script.empty() || fileName.empty()) return;
  // The copy is looked for in the folder of the open project's script; CompareNow returns false
  // when it is gone.
  SetRightHistory(left_.Script.parent_path() / fileName);
  SetResults(TRightType::History);
  // A vanished copy says so on its label ("History file: not found").
  CompareNow();
}

std::vector<std::string> TCompareSession::HistoryChoices() const {
  if (left_.Script.empty()) return {};
  return HistoryFileNames(left_.Script.parent_path());
}

bool TCompareSession::ShowStartPage() {
  // Only the results page with a running fetch refuses; the start page can always be shown again.
  if (page_ == TComparePage::Results && Fetching()) {
    view_.ShowError("Please wait for the tasks to finish");
    return false;
  }
  page_ = TComparePage::Start;
  View.Reset();
  view_.ComparisonChanged();
  return true;
}

void TCompareSession::FetchLeft() {
  if (left_.Script.empty()) return;
  fetches_->StartInternal();
}

void TCompareSession::FetchRight() {
  // First argument: whether the right side is a project; second: whether the fetch machine has a
  // script path for it.
  fetches_->StartExternal(rightType_ == TRightType::Project, !fetches_->RightDdlFn.empty());
}

void TCompareSession::RefreshBoth() {
  fetches_->RefreshBoth(!left_.Script.empty(), rightType_ != TRightType::History, !fetches_->RightDdlFn.empty());
}

void TCompareSession::CancelOrClosePanel() {
  if (Fetching()) {
    CancelFetches();
    return;
  }
  panelShown_ = false;
  view_.ShowFetchPanel(false, {});
}

void TCompareSession::CancelFetches() {
  // Each cancel handler runs at once and puts its side back to idle.
  for (auto& w : workers_of_)
    if (auto worker = w) worker->Cancel();
}

bool TCompareSession::CompareNow() {
  if (!IsFile(left_.Script) || !IsFile(right_.Script)) return false;
  // With Inverse the right script is passed as the view's left file.
  TViewFiles files = ViewFiles(left_.Script, right_.Script, Inverse);
  RefreshFileLabels();
  bool compared = false;
  try {
    std::error_code ec;
    // Remembered for WindowActivated; if the time cannot be read, the error_code overload yields
    // the minimum file time instead of throwing.
    rightTime_ = fs::last_write_time(right_.Script, ec);
    compared = View.CompareFiles(files.Left, files.Right);
  } catch (const std::exception& e) {
    view_.ShowError(e.what());
  }
  // The headers and rows are refreshed whether the comparison succeeded, was refused or threw.
  view_.SideChanged(TFetchSide::Left);
  view_.SideChanged(TFetchSide::Right);
  view_.ComparisonChanged();
  return compared;
}

bool TCompareSession::WindowActivated() {
  // Only a results page that is idle, has compared rows and still has its right file can be
  // compared again.
  if (page_ != TComparePage::Results || Fetching() || !View.Compared() || !IsFile(right_.Script)) return false;
  std::error_code ec;
  const auto now = fs::last_write_time(right_.Script, ec);
  if (ec || !ScriptChangedOutside(rightTime_, now)) return false;
  return CompareNow();
}

bool TCompareSession::StartSchemaRequest(TFetchSide side) {
  // No factory, or a factory that returns null, means no fetch: false, and the side stays idle.
  std::shared_ptr<TGatewaySession> session = NewSession ? NewSession(side) : nullptr;
  if (!session) return false;
  TSideInfo& info = SideOf(side);
  auto report = std::make_shared<TBytesReport>();
  std::weak_ptr<int> alive = alive_;
  IUiDispatcher* ui = &workers_.Ui();
  // On the worker: the count goes to the user-interface thread, one report at a time.
  session->Transport().FOnDownloadProgress = [report, alive, ui, this, side](THttpTransport&, std::int64_t received,
                                                                            std::int64_t) {
    report->Bytes = received;
    // exchange returns the former flag: when a post is already pending, only Bytes is updated and
    // no second post is queued.
    if (report->Posted.exchange(true)) return;
    ui->Post([report, alive, this, side] {
      // Cleared before Bytes is read, so a callback arriving after this point queues a fresh post
      // with its newer count.
      report->Posted = false;
      if (alive.expired()) return;
      TSideInfo& s = SideOf(side);
      // A post that arrives after the side ended is dropped, so it cannot overwrite the final byte
      // count set by the handlers.
      if (!s.Running) return;
      s.BytesReceived = report->Bytes;
      view_.SideChanged(side);
    });
  };
  TResultHandlers<std::string> h;
  h.Context = alive_;
  h.OnDone = [this, side](std::string script) {
    // On success the final count is the script's length; on failure it is the length of whatever
    // answer text the session holds.
    SideOf(side).BytesReceived = static_cast<std::int64_t>(script.size());
    TFetchAnswer answer;
    answer.AnswerText = std::move(script);
    Ended(side);
    fetches_->FetchFinished(side, answer);
  };
  h.OnError = [this, side, session](std::exception_ptr error) {
    SideOf(side).BytesReceived = static_cast<std::int64_t>(session->AnswerText().size());
    const TFetchAnswer answer = FetchFailureOf(error, session->Notifier());
    Ended(side);
    fetches_->FetchFinished(side, answer);
  };
  h.OnCancel = [this, side] {
    Ended(side);
    fetches_->FetchCancelled(side);
  };
  try {
    // When StartSessionWork throws, the error is shown, the side stays idle and false is returned.
    workers_of_[IndexOf(side)] = StartSessionWork(
        workers_, "schema fetch", session, [](TGatewaySession& s) { return s.DatabaseScript(); }, std::move(h));
  } catch (const std::exception& e) {
    view_.ShowError(e.what());
    return false;
  }
  // The side is marked running only after its worker exists; progress starts at 10 percent.
  info.Running = true;
  info.BytesReceived = 0;
  info.Progress = 10;
  info.Status = TSideStatus::Working;
  view_.SideChanged(side);
  view_.FetchStarted(side, workers_of_[IndexOf(side)]);
  return true;
}

void TCompareSession::Ended(TFetchSide side) {
  // Releases the side's worker before the window and the fetch machine hear of the end.
  workers_of_[IndexOf(side)].reset();
  SideOf(side).Running = false;
  view_.FetchEnded(side);
}

// The side and its text are not used: one panel serves both sides. A failed lone fetch has already
// shown its own message box.
void TCompareSession::ShowSidePanel(TFetchSide, bool visible, const std::string&) {
  // One panel shows both sides; it hides when nothing runs (a failure of a
  // lone fetch was shown in its own box).
  if (visible) {
    panelShown_ = true;
    view_.ShowFetchPanel(true, "Cancel");
  } else if (!fetches_->RefreshingBoth() && !Fetching()) {
    panelShown_ = false;
    view_.ShowFetchPanel(false, {});
  }
}

void TCompareSession::ShowCombinedPanel(bool visible, const std::string& buttonCaption) {
  panelShown_ = visible;
  view_.ShowFetchPanel(visible, buttonCaption);
}

void TCompareSession::SetSideStatus(TFetchSide side, TSideStatus status) {
  SideOf(side).Status = status;
  view_.SideChanged(side);
}

void TCompareSession::SetProgress(TFetchSide side, int percent) {
  SideOf(side).Progress = percent;
  view_.SideChanged(side);
}

// Called when the left script was written anew: its "Last DDL" age is recomputed and the window
// told.
void TCompareSession::InitLeftDdl() {
  RefreshFileLabels();
  view_.SideChanged(TFetchSide::Left);
  view_.LeftScriptSaved();
}

void TCompareSession::RightScriptFetched() {
  RefreshFileLabels();
  view_.SideChanged(TFetchSide::Right);
}

}  // namespace dorvan::compare
