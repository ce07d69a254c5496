// "Edit field": a floating panel with the whole text of one result cell, for
// texts too long for the grid. It writes back into the cell it was loaded
// from (TEditFieldTarget), whatever was clicked or sorted meanwhile. A NULL
// cell shows "<NULL>", and only that exact text (or "Set NULL") writes NULL;
// an empty text stays an empty text.
#pragma once

#include <memory>

#include "ui/floating_panel.h"
#include "workspace/result_edit_tools.h"

class QPlainTextEdit;
class QPushButton;

namespace dorvan::ui {

class TEditFieldPanel : public TFloatingPanel {
  Q_OBJECT
 public:
  explicit TEditFieldPanel(QWidget* parent);
  // Loads a cell's text (F2 shows the panel and focuses the text).
  void Load(std::shared_ptr<TDataSet> dataSet, int row, int field);
  void ShowAndFocus();
  QPlainTextEdit* Text() const { return text_; }
  // "Update Text In Grid" (Ctrl+Enter, which also hides the panel), "Set NULL".
  void UpdateTextInGrid();
  void SetNull();

 signals:
  // The cell was written (the grid repaints and counts); or why not.
  void Written();
  void WriteFailed(const QString& message);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Emits Written, or WriteFailed with the failure; answers whether it was written.
  bool Report(const std::string& failure);

  QPlainTextEdit* text_;
  TEditFieldTarget target_;
};

}  // namespace dorvan::ui
