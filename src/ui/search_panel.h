// The one search and replace panel of the window: it works on whichever SQL
// editor last had the focus (a query page, the object editor, a comparison's
// details) through the editor's own search. Its texts and options stay as
// they were left, so F3 and the next Ctrl+F go on with them.
#pragma once

#include <QList>
#include <QPointer>
#include <functional>

#include "ui/floating_panel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace dorvan::ui {

class TSqlEditor;

struct TSearchOptions {
  bool MatchCase = false;
  bool WholeWords = false;
  bool RegularExpression = false;
  bool FromCaret = true;
  bool Backwards = false;
};

class TSearchPanel : public TFloatingPanel {
  Q_OBJECT
 public:
  explicit TSearchPanel(QWidget* parent);

  // The editor the panel acts on; null when none had the focus yet.
  void SetTarget(TSqlEditor* editor);
  TSqlEditor* Target() const { return target_; }

  // Ctrl+F / Ctrl+R: shows the panel, seeded with the target's selection.
  void ShowSearch();
  void ShowReplace();
  // F3 / Shift+F3: the last search again, forwards or backwards; opens the
  // panel when there was none.
  bool SearchAgain(bool backwards);

  bool FindNext();
  // Replaces the current match (when the selection is one) and finds the next.
  bool ReplaceOne();
  // Replaces every match of the whole text; the count replaced.
  int ReplaceAll();

  TSearchOptions Options() const;
  void SetOptions(const TSearchOptions& options);
  QComboBox* SearchBox() const { return search_; }
  QComboBox* ReplaceBox() const { return replace_; }
  QLabel* Status() const { return status_; }

  // "Search string 'x' not found": also for the window's status bar.
  std::function<void(const QString&)> OnNotFound;

 private:
  void ShowMode(bool replacing);
  void Remember(QComboBox* box);
  bool Search(bool backwards, bool fromStart);
  void NotFound();
  bool SelectionIsMatch();

  QPointer<TSqlEditor> target_;
  QComboBox* search_;
  QComboBox* replace_;
  QList<QWidget*> replaceParts_;
  QCheckBox* case_;
  QCheckBox* words_;
  QCheckBox* regex_;
  QCheckBox* fromCaret_;
  QCheckBox* backwards_;
  QPushButton* replaceOne_;
  QPushButton* replaceAll_;
  QLabel* status_;
  QPointer<QLabel> caption_;
  // The first search after the panel opens starts at the top unless "from
  // the caret" is ticked; later ones go on from the caret.
  bool started_ = false;
};

}  // namespace dorvan::ui
