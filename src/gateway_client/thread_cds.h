// Background requests: TThreadCds runs one request of one dataset on a thread
// of its own; TCdsWorkers starts them for one owner (a window, a form) and
// brings each end back to the user-interface thread through IUiDispatcher.
//
// Ownership: Start takes the dataset. The worker thread only runs the
// request; it never frees the dataset. Its end is queued to the
// user-interface thread, where it is decided once whether the request was
// cancelled: a cancelled dataset is freed there, otherwise the finish handler
// receives it and owns it from then on (without a finish handler it waits
// for TakeDataset). Handlers run on the user-interface thread only, never
// after the owner closed the workers or after the handlers' context died.
//
// Messages of the request cycle on a worker (errors, questions) go through
// the dataset's notifier on the user-interface thread: the worker queues them
// and, for a question, waits for the answer (a cancel answers no). A
// cancelled request shows nothing more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway_client/cds_mode.h"
#include "gateway_client/client_dataset.h"
#include "util/ui_dispatcher.h"

namespace dorvan {

class TThreadCds;
struct TCdsWorkersState;

// Runs the mode's operation on the dataset with the inputs of its
// ThreadParam_ fields; raises "Unknown mode" for a value outside TCdsMode.
void RunCdsMode(TClientDataSetK& cds, TCdsMode mode);

// On the user-interface thread, after a request that was not cancelled: the
// handler owns the dataset (and frees it by letting it go).
using TCdsFinishHandler = std::function<void(std::unique_ptr<TClientDataSetK> cds)>;
// On the user-interface thread, once per cancelled request: at once when
// TThreadCds::Cancel cancelled it, else when the worker ended. The dataset is
// still the worker's then and is not passed.
using TCdsCancelHandler = std::function<void(TThreadCds& worker)>;
// Any operation of a dataset, for work beyond the modes (a download).
using TCdsOperation = std::function<void(TClientDataSetK& cds)>;

struct TCdsHandlers {
  TCdsFinishHandler OnFinish = {};
  TCdsCancelHandler OnCancel = {};
  // When set, no handler runs once the object it points to is gone (for
  // example a token that a window holds while it is open).
  std::weak_ptr<const void> Context = {};
};

class TThreadCds : public std::enable_shared_from_this<TThreadCds> {
 public:
  ~TThreadCds();
  TThreadCds(const TThreadCds&) = delete;
  TThreadCds& operator=(const TThreadCds&) = delete;

  TCdsMode Mode() const { return mode_; }
  // "cds." + the mode's name (or the operation's name); the thread's name.
  const std::string& Name() const { return name_; }
  // The dataset's InstanceId, taken at the start; see CdsEnded.
  int CdsInstanceId() const { return cdsInstanceId_; }

  // The calls below are for the user-interface thread.
  // True until the end of the request was handled there.
  bool Running() const { return !ended_; }
  // True once the request ended as cancelled.
  bool Canceled() const { return endedCanceled_; }
  // Cancels a running request (the HTTP client stops at its next check) and
  // runs the cancel handler; false when it already ended or was cancelled.
  bool Cancel();
  // The dataset of a request that ended without a cancel and without a
  // finish handler; null otherwise.
  std::unique_ptr<TClientDataSetK> TakeDataset();

 private:
  friend class TCdsWorkers;
  class TPostingNotifier;
  TThreadCds(std::shared_ptr<TCdsWorkersState> state, std::unique_ptr<TClientDataSetK> cds, TCdsMode mode,
             std::string name, TCdsOperation operation, TCdsHandlers handlers);
  void Launch();
  void Run();       // the worker thread
  void Complete();  // the user-interface thread
  bool MayDeliver() const;
  bool MayShow() const;

  std::shared_ptr<TCdsWorkersState> state_;
  std::unique_ptr<TClientDataSetK> cds_;
  TClientDataSetK* const worked_;  // the dataset, as the worker thread reaches it
  const TCdsMode mode_;
  const std::string name_;
  const int cdsInstanceId_;
  TCdsOperation operation_;
  TCdsHandlers handlers_;
  bool hasContext_ = false;
  INotifier* notifier_ = nullptr;  // the dataset's own
  std::unique_ptr<TPostingNotifier> postingNotifier_;
  std::thread thread_;
  // User-interface thread only.
  bool ended_ = false;
  bool endedCanceled_ = false;
  bool cancelRequested_ = false;
  bool cancelHandlerRan_ = false;
};

class TCdsWorkers {
 public:
  // The dispatcher must outlive this object.
  explicit TCdsWorkers(IUiDispatcher& ui);
  // Closes (see Close).
  ~TCdsWorkers();
  TCdsWorkers(const TCdsWorkers&) = delete;
  TCdsWorkers& operator=(const TCdsWorkers&) = delete;

  // Starts a worker for one request of the dataset (user-interface thread).
  // The dataset must not be in use by another thread.
  std::shared_ptr<TThreadCds> Start(std::unique_ptr<TClientDataSetK> cds, TCdsMode mode,
                                    TCdsHandlers handlers = {});
  std::shared_ptr<TThreadCds> StartOperation(std::unique_ptr<TClientDataSetK> cds, const std::string& name,
                                             TCdsOperation operation, TCdsHandlers handlers = {});

  // Waiting by polling: runs the dispatcher's pending work and waits (100 ms
  // at most between looks) until the worker's end was handled or
  // `callerCanceled` answers true. True when the worker ended.
  bool Wait(const TThreadCds& worker, const std::function<bool()>& callerCanceled = {});
  // Start, Wait and TakeDataset in one: the dataset after its request, or
  // null when it was cancelled (a caller's cancel cancels the worker).
  std::unique_ptr<TClientDataSetK> RunAndWait(std::unique_ptr<TClientDataSetK> cds, TCdsMode mode,
                                              const std::function<bool()>& callerCanceled = {});

  // Cancels every running worker (their cancel handlers run).
  void CancelAll();
  // Cancels every running worker without handlers and waits for their ends,
  // running the dispatcher's pending work meanwhile; no handler runs after.
  // Starting afterwards throws.
  void Close();
  size_t RunningCount() const;

 private:
  std::shared_ptr<TThreadCds> Launch(std::shared_ptr<TThreadCds> worker);
  std::shared_ptr<TCdsWorkersState> state_;
};

}  // namespace dorvan
