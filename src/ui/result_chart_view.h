// "Chart": the first result set drawn as bars, a line, a pie or points. The
// label column, the value columns and the kind are chosen beside the chart
// (a choice that fits the result is made at once); what cannot be drawn, and
// what was left out, is written under it. The picture is saved as PNG or SVG.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "workspace/result_chart.h"

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace dorvan {
class TDataSet;
}

namespace dorvan::ui {

class TResultChartView : public QWidget {
  Q_OBJECT
 public:
  explicit TResultChartView(QWidget* parent);

  // The result to chart (null: none). The kept choice applies when it fits.
  void SetResult(std::shared_ptr<TDataSet> result);
  // The choice kept for the page shown: applied to the result when it fits
  // it, else the default choice is.
  void SetKeptChoice(std::optional<TChartChoice> kept);
  // The result's cells changed (an edit in the grid): drawn again when seen,
  // after the events of this turn.
  void DataChanged();
  const TChartChoice& Choice() const { return choice_; }

  // Draws now what is pending (it waits while the view is hidden).
  void DrawNow();
  QChartView* ChartView() const { return view_; }
  QChart* Chart() const;
  // The problem shown instead of a chart, or the notes under it.
  QString ProblemText() const;
  QString NotesText() const;
  QComboBox* KindBox() const { return kind_; }
  QComboBox* LabelBox() const { return label_; }
  QListWidget* ValueList() const { return values_; }

  enum class TImageFormat { Png, Svg };
  // Writes the chart as shown into the file, its labels whole however narrow
  // the view; the error text, empty when it was written (the view then says
  // "Saved as " + the file, SavedText).
  QString SaveImage(const QString& file, TImageFormat format);
  QString SavedText() const;
  // Where the save dialog starts: the folder a chart was last saved into
  // (by any chart view), else the user's documents folder.
  QString SaveStartPath(TImageFormat format) const;

 signals:
  // The user changed the label, the values or the kind.
  void ChoiceEdited();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FillControls();
  void ReadControls();
  void Draw();
  void AskAndSave(TImageFormat format);
  // Category labels slant when the widest does not fit its share of the
  // width, so they are cut only when even slanted they have no room.
  void FitCategoryLabels();

  std::shared_ptr<TDataSet> result_;
  std::optional<TChartChoice> kept_;
  TChartChoice choice_;
  bool pending_ = false;
  bool filling_ = false;

  QComboBox* kind_;
  QComboBox* label_;
  QListWidget* values_;
  QPushButton* savePng_;
  QPushButton* saveSvg_;
  QStackedWidget* stack_;
  QChartView* view_;
  QLabel* problem_;
  QLabel* notes_;
  QLabel* saved_;
};

}  // namespace dorvan::ui
