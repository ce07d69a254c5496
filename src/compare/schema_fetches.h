// The two schema fetches of a comparison (left: the open project, right: the
// right project) and the refresh of both, as a state machine; the window
// implements ISchemaFetchHost: it runs the background requests and shows the
// panels, labels and notices.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace dorvan::compare {

enum class TFetchSide { Left, Right };
enum class TSideStatus { None, Working, Ok, Error, Canceled };

// "Working..." (blue), "OK" (green), "Error..." / "Canceled" (red); "" for None.
const char* SideStatusText(TSideStatus s);
const char* SideStatusColour(TSideStatus s);

class ISchemaFetchHost {
 public:
  virtual ~ISchemaFetchHost() = default;
  virtual void ShowAlert(const std::string& text) = 0;  // the fading notice
  virtual void ShowError(const std::string& text) = 0;  // an error box
  virtual void SetStatusLine(const std::string& text) = 0;
  // Starts get_db_schema for the side on a worker; false when it could not
  // start. Its end comes back as FetchFinished or FetchCancelled.
  virtual bool StartSchemaRequest(TFetchSide side) = 0;
  // "Generate Schema" / "Generate Schema (external)" with its text.
  virtual void ShowSidePanel(TFetchSide side, bool visible, const std::string& text) = 0;
  // "Generate Database Schema" with its button's caption.
  virtual void ShowCombinedPanel(bool visible, const std::string& buttonCaption) = 0;
  virtual void SetSideStatus(TFetchSide side, TSideStatus status) = 0;
  virtual void SetProgress(TFetchSide side, int percent) = 0;
  // The view's "Refresh Both" and the setup's "New comparison" and "Refresh".
  virtual void SetRefreshEnabled(bool enabled) = 0;
  virtual void InitLeftDdl() = 0;         // after a left script was written
  virtual void RightScriptFetched() = 0;  // the right project's script changed
  virtual void CompareAgain() = 0;
};

// How a request ended (finish handler).
struct TFetchAnswer {
  std::string ErrorMessage;        // an error the worker kept: shown here
  bool RequestCycleError = false;  // the request cycle already showed its message
  std::string AnswerText;          // the whole answer
};

class TSchemaFetches {
 public:
  explicit TSchemaFetches(ISchemaFetchHost& host) : host_(host) {}

  // Where each side's script goes (the open project's and the right project's DdlFn).
  std::filesystem::path LeftDdlFn, RightDdlFn;

  bool Running(TFetchSide side) const { return side == TFetchSide::Left ? leftRunning_ : rightRunning_; }
  bool RefreshingBoth() const { return both_; }
  TSideStatus Status(TFetchSide side) const { return side == TFetchSide::Left ? leftStatus_ : rightStatus_; }

  // The left header's button: false when it did not start.
  bool StartInternal();
  // The right header's button: the right page must be "Project" and a right
  // project chosen.
  bool StartExternal(bool rightPageIsProject, bool haveRightProject);
  // "Refresh": both sides, joined at the end.
  void RefreshBoth(bool projectOpen, bool projectPageShowing, bool haveRightProject);

  // The finish step of a side: always runs, whatever happened.
  void FetchFinished(TFetchSide side, const TFetchAnswer& answer,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
  void FetchCancelled(TFetchSide side);

 private:
  bool Start(TFetchSide side);
  void SetStatus(TFetchSide side, TSideStatus s);
  void JoinSchemaFetches();

  ISchemaFetchHost& host_;
  bool leftRunning_ = false, rightRunning_ = false;
  bool both_ = false, startingBoth_ = false;
  TSideStatus leftStatus_ = TSideStatus::None, rightStatus_ = TSideStatus::None;
};

}  // namespace dorvan::compare
