/*
 * Runs a dataset request on a thread of its own and hands its end back to the user-interface
 * thread. TCdsWorkers keeps the shared state, starts each TThreadCds and lists it as active until
 * it completes. Launch puts a posting notifier on the dataset, whose messages and questions are
 * queued to the user-interface thread. The thread runs the operation, storing any failure on the
 * dataset, then posts Complete. Complete restores the dataset's notifier, leaves the active list
 * and delivers OnFinish or OnCancel. Waiting on the user-interface thread means pumping its queue.
 */
#include "gateway_client/thread_cds.h"

#include <pthread.h>

#include <algorithm>
#include <future>
#include <stdexcept>

#include "util/notifier.h"

namespace dorvan {

// What the workers of one owner share with their threads and queued ends.
struct TCdsWorkersState {
  explicit TCdsWorkersState(IUiDispatcher& d) : ui(d) {}

  IUiDispatcher& ui;
  // User-interface thread only.
  bool closed = false;
  // Workers launched and not yet completed. Each entry holds a reference until Complete removes
  // it.
  std::vector<std::shared_ptr<TThreadCds>> active;

  // Queues work for the user-interface thread and wakes a polling wait.
  void Post(std::function<void()> work) {
    ui.Post(std::move(work));
    {
      std::lock_guard lock(mutex);
      // Counting under the mutex lets a waiter that read the count before processing notice this
      // post, even one made before it started waiting.
      ++wakes;
    }
    woken.notify_all();
  }
  std::uint64_t Wakes() {
    std::lock_guard lock(mutex);
    return wakes;
  }
  void WaitForWake(std::uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    woken.wait_for(lock, limit, [&] { return wakes != seen; });
  }
  // Runs the pending work until `done` answers true.
  void PumpUntil(const std::function<bool()>& done, const std::function<bool()>& giveUp = {}) {
    for (;;) {
      // The count is read before processing, so a post arriving after ProcessPending returns ends
      // the wait at once instead of after the limit.
      const std::uint64_t seen = Wakes();
      ui.ProcessPending();
      if (done()) return;
      if (giveUp && giveUp()) return;
      // The 100 ms limit also bounds how long done and giveUp go unchecked when nothing is posted.
      WaitForWake(seen, std::chrono::milliseconds(100));
    }
  }

 private:
  std::mutex mutex;
  std::condition_variable woken;
  std::uint64_t wakes = 0;
};

namespace {

// A weak pointer that was never assigned shares no owner with an empty one, while an expired one
// still differs from it. This tells "no context" from "context gone", which expired() cannot.
bool IsSet(const std::weak_ptr<const void>& context) {
  const std::weak_ptr<const void> empty;
  return context.owner_before(empty) || empty.owner_before(context);
}

void NameThisThread(const std::string& name) {
#ifdef __linux__
  // The kernel keeps 15 characters.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#else
  (void)name;
#endif
}

}  // namespace

void RunCdsMode(TClientDataSetK& ds, TCdsMode mode) {
  // The arguments come from the dataset's ThreadParam fields, which must be set before the worker
  // starts. A value outside the listed modes reaches the throw.
  switch (mode) {
    case TCdsMode::CDS_OpenResultSet: ds.WebApp_OpenResultSet(); return;
    case TCdsMode::CDS_ExecSql: ds.WebApp_ExecSql(); return;
    case TCdsMode::CDS_GetDatabaseBackupFiles: ds.GetDatabaseBackupFiles(ds.ThreadParam_RelativePath); return;
    case TCdsMode::CDS_BackupDatabase:
    case TCdsMode::CDS_ReadOnlyBackupScan:
      // Both backup modes run BackupDatabase; only the read-only scan passes true.
      ds.BackupDatabase(ds.ThreadParam_BackupRelativePath, ds.ThreadParam_SessionStr, ds.ThreadParam_WorkStationId,
                        mode == TCdsMode::CDS_ReadOnlyBackupScan);
      return;
    case TCdsMode::CDS_BackupTable:
      ds.BackupTable(ds.ThreadParam_RelativePath, ds.ThreadParam_DownloadTableName, ds.ThreadParam_DownloadTableSql);
      return;
    case TCdsMode::CDS_GetDatabaseDDL: ds.GetDatabaseDDL(); return;
    case TCdsMode::CDS_GetDatabaseObjects: ds.GetDatabaseObjects(); return;
    case TCdsMode::CDS_GetBackupProgress:
      ds.GetBackupProgress(ds.ThreadParam_BackupRelativePath, ds.ThreadParam_WorkStationId,
                           ds.ThreadParam_BackupType);
      return;
    case TCdsMode::CDS_GetObjectText: ds.GetObjectText(ds.ThreadParam_ObjectName); return;
    case TCdsMode::CDS_GetTableSchema: ds.WebApp_ResultSet_SchemaOnly(ds.ThreadParam_TableName); return;
  }
  throw std::runtime_error("Unknown mode");
}

// The dataset's notifier while a worker has it: every message is queued to
// the user-interface thread and shown there through the dataset's own
// notifier, unless the request was cancelled, the workers closed or the
// context died meanwhile.
class TThreadCds::TPostingNotifier : public INotifier {
 public:
  explicit TPostingNotifier(TThreadCds& owner) : owner_(owner) {}

  void ShowError(const std::string& text) override {
    Forward([text](INotifier& n) { n.ShowError(text); });
  }
  void ShowInformation(const std::string& text) override {
    Forward([text](INotifier& n) { n.ShowInformation(text); });
  }
  void ShowWarning(const std::string& text) override {
    Forward([text](INotifier& n) { n.ShowWarning(text); });
  }
  // Waits for the answer; a cancel of the request answers no.
  bool AskQuestion(const std::string& text) override {
    // The promise is shared with the queued call, so it outlives this wait when a cancel returns
    // early. The call sets it in every case, and sets false when the question may not be shown.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> future = answer->get_future();
    owner_.state_->Post([self = owner_.shared_from_this(), text, answer] {
      bool yes = false;
      try {
        if (self->MayShow()) yes = self->notifier_->AskQuestion(text);
      } catch (...) {
        // An exception while asking still answers the waiting thread, with no, before it goes on.
        answer->set_value(false);
        throw;
      }
      answer->set_value(yes);
    });
    // Polling every 50 ms lets a cancel of the request end the wait while the question is still
    // open on the user-interface thread.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (owner_.worked_->ActionCanceled) return false;
    }
    return future.get();
  }

 private:
  void Forward(std::function<void(INotifier&)> show) {
    // The queued call holds the worker, so it stays alive until the message has run.
    owner_.state_->Post([self = owner_.shared_from_this(), show = std::move(show)] {
      // MayShow is read when the message runs, so messages queued before a cancel or close are
      // dropped at that point.
      if (self->MayShow()) show(*self->notifier_);
    });
  }
  TThreadCds& owner_;
};

// worked_ keeps a plain pointer to the dataset for the thread and for Cancel, because cds_ is
// moved out when the request ends. hasContext_ is decided once: handlers without a context always
// deliver, and those with one stop once it expires.
TThreadCds::TThreadCds(std::shared_ptr<TCdsWorkersState> state, std::unique_ptr<TClientDataSetK> cds, TCdsMode mode,
                       std::string name, TCdsOperation operation, TCdsHandlers handlers)
    : state_(std::move(state)),
      cds_(std::move(cds)),
      worked_(cds_.get()),
      mode_(mode),
      name_(std::move(name)),
      cdsInstanceId_(cds_->InstanceId),
      operation_(std::move(operation)),
      handlers_(std::move(handlers)),
      hasContext_(IsSet(handlers_.Context)) {}

TThreadCds::~TThreadCds() {
  if (thread_.joinable()) {
    // The last reference can be dropped on the worker's own thread, which cannot join itself, so
    // the thread is detached instead.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

// Nothing is delivered after Close, nor once a given context has expired.
bool TThreadCds::MayDeliver() const { return !state_->closed && (!hasContext_ || !handlers_.Context.expired()); }

// A cancelled request shows nothing more.
bool TThreadCds::MayShow() const {
  return notifier_ && MayDeliver() && !cancelRequested_ && !worked_->ActionCanceled;
}

void TThreadCds::Launch() {
  TClientDataSetK& ds = *cds_;
  // The cancel flags are cleared and the notifier swapped before the thread starts, so the thread
  // sees them from its first step.
  ds.ActionCanceled = false;
  ds.httpTransport.SoftCanceled = false;
  ds.ThreadRunning = true;
  ds.CdsMode = mode_;
  ds.CdsThread = this;
  notifier_ = ds.Notifier();
  postingNotifier_ = std::make_unique<TPostingNotifier>(*this);
  ds.SetNotifier(postingNotifier_.get());
  try {
    // The thread holds the worker until it has posted Complete, and the posted call then holds it.
    thread_ = std::thread([self = shared_from_this()]() mutable {
      self->Run();
      // The end goes to the user-interface thread; this thread keeps no hold
      // on the worker or its dataset afterwards.
      std::shared_ptr<TCdsWorkersState> state = self->state_;
      state->Post([self = std::move(self)] { self->Complete(); });
    });
  } catch (...) {
    // When the thread cannot be created, the dataset gets its notifier back and the worker counts
    // as ended, so Cancel and TakeDataset treat it that way.
    ds.SetNotifier(notifier_);
    ds.CdsThread = nullptr;
    ds.ThreadRunning = false;
    ended_ = true;
    throw;
  }
}

void TThreadCds::Run() {
  NameThisThread(name_);
  TClientDataSetK& ds = *worked_;
  ds.BindToCurrentThread();
  // Failure is cleared first, so a failure from an earlier run does not show.
  ds.Failure = nullptr;
  try {
    operation_(ds);
  } catch (const std::exception& e) {
    try {
      // The failure is kept as a TDatasetRunError with the original nested in it. Nothing leaves
      // the thread, where an escaping exception would end the program.
      std::throw_with_nested(TDatasetRunError(e.what()));
    } catch (const TDatasetRunError&) {
      ds.Failure = std::current_exception();
    }
  } catch (...) {
    ds.Failure = std::make_exception_ptr(TDatasetRunError("Unknown error"));
  }
}

void TThreadCds::Complete() {
  // The thread posted this as its last step, so the join only waits for it to finish returning.
  if (thread_.joinable()) thread_.join();
  std::shared_ptr<TThreadCds> keep = shared_from_this();
  TClientDataSetK& ds = *cds_;
  ds.BindToCurrentThread();
  ds.SetNotifier(notifier_);
  ds.CdsThread = nullptr;
  // Decided here, once: a cancel that comes later finds the request ended.
  const bool canceled = cancelRequested_ || ds.ActionCanceled;
  ended_ = true;
  endedCanceled_ = canceled;
  ds.ThreadRunning = false;
  auto& active = state_->active;
  active.erase(std::remove(active.begin(), active.end(), keep), active.end());

  // The handlers are moved out, so each runs at most once from here and what they capture is
  // released afterwards.
  TCdsHandlers handlers = std::move(handlers_);
  handlers_ = {};
  handlers_.Context = handlers.Context;  // MayDeliver still reads it
  const bool deliver = MayDeliver();
  // A cancelled request drops its dataset, and OnCancel runs only if Cancel did not already run
  // it. An undeliverable end also drops the dataset. Otherwise OnFinish takes it; without OnFinish
  // it stays for TakeDataset.
  if (canceled) {
    cds_.reset();
    if (deliver && handlers.OnCancel && !cancelHandlerRan_) {
      cancelHandlerRan_ = true;
      handlers.OnCancel(*this);
    }
  } else if (!deliver) {
    cds_.reset();
  } else if (handlers.OnFinish) {
    handlers.OnFinish(std::move(cds_));
  }
}

bool TThreadCds::Cancel() {
  // Only a request that is still running and not yet cancelled is cancelled; the answer says
  // whether this call did it.
  if (ended_ || cancelRequested_) return false;
  cancelRequested_ = true;
  worked_->Cancel();
  if (handlers_.OnCancel && MayDeliver()) {
    cancelHandlerRan_ = true;
    // OnCancel runs at once when deliverable and is marked, so Complete does not run it again. A
    // copy is called so the handler stays alive even if the call changes handlers_.
    TCdsCancelHandler handler = handlers_.OnCancel;
    handler(*this);
  }
  return true;
}

std::unique_ptr<TClientDataSetK> TThreadCds::TakeDataset() {
  // Before the end this gives nothing. After it, the dataset is handed over once, unless OnFinish
  // or a cancel already took or dropped it.
  if (!ended_) return nullptr;
  return std::move(cds_);
}

TCdsWorkers::TCdsWorkers(IUiDispatcher& ui) : state_(std::make_shared<TCdsWorkersState>(ui)) {}

TCdsWorkers::~TCdsWorkers() { Close(); }

std::shared_ptr<TThreadCds> TCdsWorkers::Start(std::unique_ptr<TClientDataSetK> cds, TCdsMode mode,
                                               TCdsHandlers handlers) {
  if (!cds) throw std::invalid_argument("TCdsWorkers::Start: no dataset");
  return Launch(std::shared_ptr<TThreadCds>(new TThreadCds(
      state_, std::move(cds), mode, std::string("cds.") + CdsModeName(mode),
      [mode](TClientDataSetK& ds) { RunCdsMode(ds, mode); }, std::move(handlers))));
}

std::shared_ptr<TThreadCds> TCdsWorkers::StartOperation(std::unique_ptr<TClientDataSetK> cds, const std::string& name,
                                                        TCdsOperation operation, TCdsHandlers handlers) {
  if (!cds) throw std::invalid_argument("TCdsWorkers::StartOperation: no dataset");
  // The mode value is outside the listed modes; the given operation does the work instead of
  // RunCdsMode.
  return Launch(std::shared_ptr<TThreadCds>(new TThreadCds(state_, std::move(cds), static_cast<TCdsMode>(-1),
                                                           "cds." + name, std::move(operation),
                                                           std::move(handlers))));
}

std::shared_ptr<TThreadCds> TCdsWorkers::Launch(std::shared_ptr<TThreadCds> worker) {
  if (state_->closed) throw std::logic_error("the background workers are closed");
  // The worker is listed before its thread starts, so its Complete always finds it. A failed
  // launch removes it again, as it is still the last entry.
  state_->active.push_back(worker);
  try {
    worker->Launch();
  } catch (...) {
    state_->active.pop_back();
    throw;
  }
  return worker;
}

bool TCdsWorkers::Wait(const TThreadCds& worker, const std::function<bool()>& callerCanceled) {
  bool gaveUp = false;
  // Pumping runs the worker's queued messages and its Complete on this thread. Wait answers false
  // when callerCanceled ended the wait first.
  state_->PumpUntil([&] { return !worker.Running(); },
                    [&] { return gaveUp = callerCanceled && callerCanceled(); });
  return !gaveUp;
}

std::unique_ptr<TClientDataSetK> TCdsWorkers::RunAndWait(std::unique_ptr<TClientDataSetK> cds, TCdsMode mode,
                                                         const std::function<bool()>& callerCanceled) {
  std::shared_ptr<TThreadCds> worker = Start(std::move(cds), mode);
  // A caller that gave up cancels the request and gets nothing. Otherwise it gets the dataset, or
  // null when the request ended as cancelled.
  if (!Wait(*worker, callerCanceled)) {
    worker->Cancel();
    return nullptr;
  }
  return worker->TakeDataset();
}

void TCdsWorkers::CancelAll() {
  // A copy of the list is walked, so handlers run by Cancel may start or end workers meanwhile.
  for (const auto& worker : std::vector<std::shared_ptr<TThreadCds>>(state_->active)) worker->Cancel();
}

void TCdsWorkers::Close() {
  if (!state_->closed) {
    state_->closed = true;  // from here on no handler runs
    CancelAll();
  }
  // Every worker's Complete must run before the workers go away, so Close pumps until the list is
  // empty; a second call only pumps.
  state_->PumpUntil([this] { return state_->active.empty(); });
}

// Counts workers launched and not yet completed.
size_t TCdsWorkers::RunningCount() const { return state_->active.size(); }

}  // namespace dorvan
