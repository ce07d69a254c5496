// The comparison tab without its window: which page shows, the two sides
// (the open project on the left; another project or a dated copy of the
// open project's script on the right) with their header labels, the schema
// fetches of each side on request workers (bytes received, status, cancel),
// and comparing the two scripts into the view's rows. The window implements
// ICompareSessionView and paints what this holds; it never waits: every end
// of a fetch comes back as a call on the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compare/compare_view.h"
#include "compare/schema_fetches.h"
#include "gateway_client/gateway_session.h"
#include "util/workers.h"
#include "projects/project.h"
#include "projects/project_details.h"

namespace dorvan::compare {

enum class TComparePage { Start, Results };
enum class TRightType { None, Project, History };

// A side as its header shows it.
struct TSideInfo {
  std::string ProjectName;                // "" when no project is on this side
  std::string Caption;                    // name + " - " + default database; the history file's name
  std::string Server = "<Server>", Database = "<Database>", Tunnel = "<Tunnel>";
  std::filesystem::path Script;           // the side's schema script
  std::string FileLabel;                  // "Last DDL: ..." / "History file: ..."; "" hides it
  TSideStatus Status = TSideStatus::None;
  std::int64_t BytesReceived = 0;         // of the running or last fetch
  int Progress = 0;                       // 0 .. 100
  bool Running = false;
};

class ICompareSessionView {
 public:
  virtual ~ICompareSessionView() = default;
  virtual void ShowAlert(const std::string& text) = 0;
  virtual void ShowError(const std::string& text) = 0;
  virtual void SetStatusLine(const std::string& text) = 0;
  // "Generate Database Schema": shown while a fetch runs, and after a refresh
  // of both sides that did not end well, with "Cancel" or "Close".
  virtual void ShowFetchPanel(bool visible, const std::string& buttonCaption) = 0;
  // A side's labels, status, bytes or progress changed: read Side(side).
  virtual void SideChanged(TFetchSide side) = 0;
  // "Refresh" and "New comparison" (disabled while both sides are fetched).
  virtual void SetRefreshEnabled(bool enabled) = 0;
  // The view's rows are new (a comparison ran or the lists were emptied).
  virtual void ComparisonChanged() = 0;
  // The open project's script was written anew.
  virtual void LeftScriptSaved() {}
  // A side's worker started or ended; the window lists it as a task that the
  // task list can cancel.
  virtual void FetchStarted(TFetchSide, const std::shared_ptr<TWork>&) {}
  virtual void FetchEnded(TFetchSide) {}
};

// The gateway session a side's fetch runs on (the open project's or the
// right project's connection, with the notifier that shows its failure);
// null when there is none.
using TSideSessionFactory = std::function<std::unique_ptr<TGatewaySession>(TFetchSide side)>;

// How a get_db_schema request that threw reads for the fetch machine: a
// failed request is shown through `notifier` as the request cycle shows it;
// any other error is the fetch machine's to show.
TFetchAnswer FetchFailureOf(std::exception_ptr error, INotifier* notifier);
// The texts of a project on a header.
void FillSideLabels(const TProject& project, TSideInfo& side);

class TCompareSession : private ISchemaFetchHost {
 public:
  // The fetches run on `workers`; their ends come on its user-interface thread.
  TCompareSession(TWorkers& workers, ICompareSessionView& view);
  ~TCompareSession() override;
  TCompareSession(const TCompareSession&) = delete;
  TCompareSession& operator=(const TCompareSession&) = delete;

  TCompareView View;
  TSideSessionFactory NewSession;
  // "Inverse": the right side's script is shown on the left.
  bool Inverse = false;

  TComparePage Page() const { return page_; }
  TRightType RightType() const { return rightType_; }
  const TSideInfo& Side(TFetchSide side) const { return side == TFetchSide::Left ? left_ : right_; }
  bool Fetching() const { return left_.Running || right_.Running; }
  const TSchemaFetches& Fetches() const { return *fetches_; }

  // Opening a project puts it on the left; closing one (null) cancels the
  // fetches, empties both sides and shows the start page.
  void SetOpenProject(const TProject* project, const TProjectDetails* details);
  // The right side: another project (and its folder's script) or a dated copy.
  void SetRightProject(const TProject& project, const TProjectDetails& details);
  void SetRightHistory(const std::filesystem::path& file);

  // The start page's actions: the results page with that right side; what is
  // missing of the two scripts is fetched, otherwise they are compared.
  void CompareWithProject(const TProject& project, const TProjectDetails& details, bool fetchBoth = false);
  void CompareWithHistory(const std::filesystem::path& file);
  // The results page's choosers of the right side: another project (its
  // script compared, or fetched first when it has none) or a dated copy of
  // the open project's script by name. The rows of the former right side go
  // at once, so the view never shows a side that is no longer chosen.
  void ChooseRightProject(const TProject& project, const TProjectDetails& details);
  void ChooseRightHistory(const std::string& fileName);
  // The dated copies of the open project's script, newest first.
  std::vector<std::string> HistoryChoices() const;
  // "New comparison" / "x": the start page; refused while a fetch runs.
  bool ShowStartPage();

  // The header buttons and "Refresh".
  void FetchLeft();
  void FetchRight();
  void RefreshBoth();
  // The panel's button: "Cancel" cancels the running fetches, "Close" hides it.
  void CancelOrClosePanel();
  // Cancels every running fetch (closing the tab or the project).
  void CancelFetches();

  // Compares the two scripts as they are now; false when either is missing.
  bool CompareNow();
  // The window became active again: a right script that changed outside
  // since it was compared (ScriptChangedOutside) is compared again.
  bool WindowActivated();

 private:
  // ISchemaFetchHost
  void ShowAlert(const std::string& text) override { view_.ShowAlert(text); }
  void ShowError(const std::string& text) override { view_.ShowError(text); }
  void SetStatusLine(const std::string& text) override { view_.SetStatusLine(text); }
  bool StartSchemaRequest(TFetchSide side) override;
  void ShowSidePanel(TFetchSide side, bool visible, const std::string& text) override;
  void ShowCombinedPanel(bool visible, const std::string& buttonCaption) override;
  void SetSideStatus(TFetchSide side, TSideStatus status) override;
  void SetProgress(TFetchSide side, int percent) override;
  void SetRefreshEnabled(bool enabled) override { view_.SetRefreshEnabled(enabled); }
  void InitLeftDdl() override;
  void RightScriptFetched() override;
  void CompareAgain() override { CompareNow(); }

  TSideInfo& SideOf(TFetchSide side) { return side == TFetchSide::Left ? left_ : right_; }
  void Ended(TFetchSide side);
  void RefreshFileLabels();
  void SetResults(TRightType type);

  TWorkers& workers_;
  ICompareSessionView& view_;
  std::unique_ptr<TSchemaFetches> fetches_;
  // Handlers of the workers run only while this lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::shared_ptr<TWork> workers_of_[2];
  TComparePage page_ = TComparePage::Start;
  TRightType rightType_ = TRightType::None;
  TSideInfo left_, right_;
  bool panelShown_ = false;
  std::filesystem::file_time_type rightTime_{};
};

}  // namespace dorvan::compare
