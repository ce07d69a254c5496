#include "ui/unattended_run.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "backup/backup_run.h"
#include "compare/project_side.h"
#include "gateway_client/client_diagnostics.h"
#include "install/windowless_local_gateway.h"
#include "projects/command_line.h"
#include "projects/project_store.h"
#include "projects/settings_folder.h"
#include "projects/workstation_id.h"
#include "util/stream_notifier.h"

namespace dorvan::ui {

namespace {

// SIGINT or SIGTERM during an unattended run cancels its request (the run
// then ends as cancelled) instead of killing the program half-way. The
// signals wait for a thread of their own, so nothing runs in a handler.
class TCancelOnSignal {
 public:
  explicit TCancelOnSignal(TGatewaySession& ds) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &old_);
    watcher_ = std::thread([this, &ds] {
      int signal = 0;
      if (sigwait(&signals_, &signal) == 0 && !done_) ds.Cancel();
    });
  }
  ~TCancelOnSignal() {
    done_ = true;
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  TCancelOnSignal(const TCancelOnSignal&) = delete;
  TCancelOnSignal& operator=(const TCancelOnSignal&) = delete;

 private:
  sigset_t signals_{}, old_{};
  std::atomic<bool> done_{false};
  std::thread watcher_;
};

// "dorvan project=NAME get_db_schema": the project's schema script fetched
// and saved as the comparison tab saves it.
int GetDbSchema(const std::filesystem::path& folder, const std::string& project, ILocalGateway& local) {
  TStreamNotifier notifier(std::cerr);
  compare::TProjectSide side = compare::LoadProjectSide(folder, project);
  TGatewaySession ds;
  ds.Settings() = side.Settings;
  ds.LocalGateway = &local;
  ds.SetNotifier(&notifier);
  TCancelOnSignal cancel(ds);
  return compare::RunGetDbSchema(side, ds, std::cerr);
}

}  // namespace

std::optional<int> RunUnattended(const std::vector<std::string>& args) {
  if (!IsUnattendedRun(args)) return std::nullopt;
  if (HasSwitch(args, "debug")) SetDebugSwitch(true);
  try {
    const std::filesystem::path folder = GetSettingsFolder(ProgramFolder(), HasSwitch(args, "noinstall")).Folder;
    TProjectStore store(folder);
    store.LoadProjectsReadOnly();
    const TStartupProject start = ChooseStartupProject(args, store, {});
    if (start.Index < 0) {
      std::cerr << (start.Error.empty() ? "Name the project: project=NAME" : start.Error) << '\n';
      return compare::kUnattendedError;
    }
    const std::string name = store.Projects()[static_cast<size_t>(start.Index)].ProjectName;
    // The workstation id the window would have made at its start: these modes run without one.
    EnsureStoredWorkstationId(folder / "dorvan.ini");
    TStreamNotifier notifier(std::cerr);
    TWindowlessLocalGateway local(folder, notifier);
    if (HasSwitch(args, "get_db_schema")) return GetDbSchema(folder, name, local);
    return RunUnattendedIncrementalBackup(folder, name, std::cerr, {}, &local);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return compare::kUnattendedError;
  }
}

}  // namespace dorvan::ui
