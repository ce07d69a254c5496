// The "_Debug" tab (Ctrl+Shift+D): the gateway page of the open project in
// the web browser ("call dorvan.aspx"), the last answer of a request with
// its time ("last reply", written while "cds_debug" is on), the switch for
// the request diagnostics, and the shown page's file.
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTextBrowser;

namespace dorvan::ui {

class TDebugTab : public QWidget {
  Q_OBJECT
 public:
  explicit TDebugTab(QWidget* parent = nullptr);

  // The open project's application URL and folder (empty: none open).
  std::function<std::string()> ApplicationUrl;
  std::function<std::filesystem::path()> ProjectFolder;

  // "...\" + the shown page's file name.
  void SetCurrentEditorFileName(const QString& name);
  // "last reply": the project's LastReply.html and its time.
  void ShowLastReply();
  QCheckBox* cdsDebug() const { return cdsDebug_; }

 private:
  QCheckBox* cdsDebug_;
  QLineEdit* edCurrentEditorFileName_;
  QLabel* lblLastReply_;
  QTextBrowser* lastReply_;
};

}  // namespace dorvan::ui
