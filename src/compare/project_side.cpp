/*
 * Runs a stored project's schema fetch without a window. LoadProjectSide gathers the project name,
 * its connection settings and its script path from the settings folder. FetchSideScript drives
 * TSchemaFetches on the left side with a host that ignores display calls and keeps error texts.
 * The request runs synchronously on the session between StartInternal and FetchFinished or
 * FetchCancelled, so the script is written by the same finish step as in the window.
 * RunGetDbSchema logs the outcome and maps the status to an exit code.
 */
#include "compare/project_side.h"

#include <ostream>

#include "compare/compare_session.h"
#include "projects/project_connection.h"
#include "projects/project_details.h"
#include "projects/project_store.h"

namespace dorvan::compare {

namespace {

// The fetch machine's window for a run without one: the request runs on the
// calling thread once the machine asked for it; messages are kept.
class TQuietFetchHost : public ISchemaFetchHost {
 public:
  bool Requested = false;
  std::vector<std::string> Errors;
  void ShowAlert(const std::string&) override {}
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  void SetStatusLine(const std::string&) override {}
  // Answering true lets Start keep the side running; Requested tells FetchSideScript that the
  // machine actually asked for the request.
  bool StartSchemaRequest(TFetchSide) override { return Requested = true; }
  void ShowSidePanel(TFetchSide, bool, const std::string&) override {}
  void ShowCombinedPanel(bool, const std::string&) override {}
  void SetSideStatus(TFetchSide, TSideStatus) override {}
  void SetProgress(TFetchSide, int) override {}
  void SetRefreshEnabled(bool) override {}
  void InitLeftDdl() override {}
  void RightScriptFetched() override {}
  void CompareAgain() override {}
};

}  // namespace

TProjectSide LoadProjectSide(const std::filesystem::path& settingsFolder, std::string_view name) {
  const TProject project = FindStoredProject(settingsFolder, name);
  TProjectDetails details;
  FillProjectDetails(project, settingsFolder, details);
  return {project.ProjectName, LoadProjectSettingsForCli(settingsFolder, name), details.DdlFn};
}

TSideFetchResult FetchSideScript(TGatewaySession& session, const std::filesystem::path& scriptFile) {
  TQuietFetchHost host;
  TSchemaFetches fetches(host);
  fetches.LeftDdlFn = scriptFile;
  TSideFetchResult r;
  if (fetches.StartInternal() && host.Requested) {
    TFetchAnswer answer;
    try {
      answer.AnswerText = session.DatabaseScript();
    } catch (const TGatewayError& e) {
      // A canceled session shows no error, and the Canceled check below wins over the error, so a
      // request that failed after cancellation ends as Canceled.
      if (!session.Canceled()) ShowGatewayError(session.Notifier(), e);
      // Marks the error as already shown, so FetchFinished sets Error without a second message.
      answer.RequestCycleError = true;
    }
    if (session.Canceled())
      fetches.FetchCancelled(TFetchSide::Left);
    else
      fetches.FetchFinished(TFetchSide::Left, answer);
  }
  r.Status = fetches.Status(TFetchSide::Left);
  r.Errors = std::move(host.Errors);
  // When the fetch never started, the status stays None and no answer is taken.
  if (r.Status == TSideStatus::Ok) r.Answer = session.AnswerText();
  return r;
}

int RunGetDbSchema(const TProjectSide& side, TGatewaySession& session, std::ostream& log) {
  const TSideFetchResult r = FetchSideScript(session, side.ScriptFile);
  for (const std::string& e : r.Errors) log << e << '\n';
  switch (r.Status) {
    case TSideStatus::Ok:
      log << "get_db_schema: " << side.Name << ": saved " << side.ScriptFile.string() << '\n';
      return kUnattendedOk;
    case TSideStatus::Canceled:
      log << "get_db_schema: " << side.Name << ": canceled\n";
      return kUnattendedCanceled;
    // Covers Error as well as None, which is a fetch that never started.
    default:
      log << "get_db_schema: " << side.Name << ": the schema could not be fetched\n";
      return kUnattendedError;
  }
}

}  // namespace dorvan::compare
