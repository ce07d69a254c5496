/*
 * Tracks each side's running flag and status, plus a combined refresh. Start asks the host to
 * begin a request; the host's worker later ends it through FetchFinished or FetchCancelled, and
 * both end in JoinSchemaFetches. While both_ is set, the side that ends first only waits; the last
 * one re-enables refresh and compares once. startingBoth_ is set only while RefreshBoth starts the
 * two sides, so Start leaves the side panels to RefreshBoth.
 */
#include "compare/schema_fetches.h"

#include <stdexcept>

#include "compare/compare_setup.h"
#include "util/text.h"

namespace dorvan::compare {

const char* SideStatusText(TSideStatus s) {
  switch (s) {
    case TSideStatus::Working: return "Working...";
    case TSideStatus::Ok: return "OK";
    case TSideStatus::Error: return "Error...";
    case TSideStatus::Canceled: return "Canceled";
    case TSideStatus::None: break;
  }
  return "";
}

const char* SideStatusColour(TSideStatus s) {
  switch (s) {
    case TSideStatus::Working: return "blue";
    case TSideStatus::Ok: return "green";
    case TSideStatus::Error:
    case TSideStatus::Canceled: return "red";
    case TSideStatus::None: break;
  }
  return "";
}

void TSchemaFetches::SetStatus(TFetchSide side, TSideStatus s) {
  (side == TFetchSide::Left ? leftStatus_ : rightStatus_) = s;
  host_.SetSideStatus(side, s);
}

bool TSchemaFetches::Start(TFetchSide side) {
  bool left = side == TFetchSide::Left;
  (left ? leftRunning_ : rightRunning_) = true;
  host_.SetStatusLine(left ? "Generating schema" : "Generating schema (external)");
  // A lone start shows its own panel here; during RefreshBoth the panels are chosen after both
  // start results are known.
  bool alone = !both_ && !startingBoth_;
  if (alone)
    host_.ShowSidePanel(side, true, left ? "Generating schema..." : "Generating schema (external)...");
  // On a failed start the running flag is cleared and a lone panel hidden again, so the next press
  // is not refused as already refreshing.
  if (host_.StartSchemaRequest(side)) return true;
  (left ? leftRunning_ : rightRunning_) = false;
  if (alone) host_.ShowSidePanel(side, false, {});
  host_.SetStatusLine("ready");
  return false;
}

bool TSchemaFetches::StartInternal() {
  if (leftRunning_) {
    host_.ShowAlert("already refreshing left side");
    return false;
  }
  return Start(TFetchSide::Left);
}

bool TSchemaFetches::StartExternal(bool rightPageIsProject, bool haveRightProject) {
  if (rightRunning_) {
    host_.ShowAlert("already refreshing right side");
    return false;
  }
  if (!rightPageIsProject) {
    host_.ShowAlert("right side is not set to a project");
    return false;
  }
  // No alert here: a missing right project fails silently, after the two checks that do alert.
  if (!haveRightProject) return false;
  return Start(TFetchSide::Right);
}

void TSchemaFetches::RefreshBoth(bool projectOpen, bool projectPageShowing, bool haveRightProject) {
  if (!projectOpen) return;
  if (projectPageShowing && !haveRightProject) {
    host_.ShowAlert("Right project not selected");
    return;
  }
  if (leftRunning_ || rightRunning_) {
    host_.ShowAlert(leftRunning_ ? "already refreshing left side" : "already refreshing right side");
    return;
  }
  startingBoth_ = true;
  bool left = StartInternal();
  // The && skips StartExternal when the project page is not showing, so right stays false and only
  // the left side runs.
  bool right = projectPageShowing && StartExternal(true, haveRightProject);
  startingBoth_ = false;
  // Both started: both_ makes each finish wait for the other in JoinSchemaFetches, and progress
  // starts at 10 on each side.
  if (left && right) {
    both_ = true;
    host_.SetRefreshEnabled(false);
    host_.ShowCombinedPanel(true, "Cancel");
    host_.SetProgress(TFetchSide::Left, 10);
    host_.SetProgress(TFetchSide::Right, 10);
    SetStatus(TFetchSide::Left, TSideStatus::Working);
    SetStatus(TFetchSide::Right, TSideStatus::Working);
    return;
  }
  if (!left) host_.ShowAlert("Could not initialize left comparison");
  if (!right) host_.ShowAlert("Could not initialize right comparison");
  // The side that started runs alone, with its own panel.
  if (left) host_.ShowSidePanel(TFetchSide::Left, true, "Generating schema...");
  if (right) host_.ShowSidePanel(TFetchSide::Right, true, "Generating schema (external)...");
}

// Checks run in order: a worker error, a request-cycle error, an empty answer, then the write.
// Only the write can set Ok, and `now` is handed to WriteSchemaScript for the dated copy.
void TSchemaFetches::FetchFinished(TFetchSide side, const TFetchAnswer& answer,
                                   std::chrono::system_clock::time_point now) {
  bool left = side == TFetchSide::Left;
  bool ok = false;
  if (!answer.ErrorMessage.empty()) {
    host_.ShowError(answer.ErrorMessage);
    SetStatus(side, TSideStatus::Error);
  } else if (answer.RequestCycleError) {
    SetStatus(side, TSideStatus::Error);
  } else if (Trim(answer.AnswerText).empty()) {
    // An empty answer is no schema: the saved script stays.
    host_.ShowError("The schema answer is empty");
    SetStatus(side, TSideStatus::Error);
  } else {
    try {
      WriteSchemaScript(left ? LeftDdlFn : RightDdlFn, answer.AnswerText, now);
      if (left) host_.InitLeftDdl();
      SetStatus(side, TSideStatus::Ok);
      ok = true;
    } catch (const std::exception& e) {
      host_.ShowError(e.what());
      SetStatus(side, TSideStatus::Error);
    }
  }
  // The finish step of the side, whatever happened above.
  bool partOfBoth = both_;
  host_.SetStatusLine("done");
  (left ? leftRunning_ : rightRunning_) = false;
  host_.ShowSidePanel(side, false, {});
  host_.SetProgress(side, 100);
  // both_ was read into partOfBoth first because the join may clear it and compare itself. For
  // example, when the right side ends last in a combined refresh, the join compares once, and
  // partOfBoth being true keeps the CompareAgain below from running a second time.
  JoinSchemaFetches();
  if (ok && !left) host_.RightScriptFetched();
  if (ok && !partOfBoth) host_.CompareAgain();
}

// No CompareAgain of its own: progress goes back to 0. Only a combined refresh whose other side
// has already ended compares, through the join.
void TSchemaFetches::FetchCancelled(TFetchSide side) {
  host_.SetStatusLine("ready");
  (side == TFetchSide::Left ? leftRunning_ : rightRunning_) = false;
  host_.ShowSidePanel(side, false, {});
  host_.SetProgress(side, 0);
  SetStatus(side, TSideStatus::Canceled);
  JoinSchemaFetches();
}

void TSchemaFetches::JoinSchemaFetches() {
  if (!both_) return;
  if (leftRunning_ || rightRunning_) {
    host_.ShowAlert("Waiting for other process to finish");
    return;
  }
  // Reached only by the last side of a combined refresh. It compares even when a side failed, and
  // the combined panel stays up with "Close" unless both sides are Ok.
  host_.ShowAlert("Joining");
  both_ = false;
  host_.SetRefreshEnabled(true);
  host_.CompareAgain();
  if (leftStatus_ == TSideStatus::Ok && rightStatus_ == TSideStatus::Ok)
    host_.ShowCombinedPanel(false, {});
  else
    host_.ShowCombinedPanel(true, "Close");
}

}  // namespace dorvan::compare
