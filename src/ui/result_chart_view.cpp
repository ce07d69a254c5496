/*
 * Shows a result data set as a bar, line, pie or scatter chart, with controls on the left for the
 * chart kind, the label column and the checked value columns. FillControls writes the current
 * choice into the controls while filling_ makes their change signals do nothing; ReadControls
 * reads them back into the choice, stores it as the kept choice for later results and emits
 * ChoiceEdited. DataChanged queues at most one redraw per event-loop turn and draws only while
 * visible, else on the next show. Draw asks BuildChartData for series, axes, a problem text and
 * notes, then builds a fresh QChart each time. SaveImage renders the shown chart to PNG or SVG
 * through QSaveFile.
 */
#include "ui/result_chart_view.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDir>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QStandardPaths>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QSaveFile>
#include <QScatterSeries>
#include <QStackedWidget>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QValueAxis>

#include "dataset/dataset.h"
#include "ui/qt_text.h"
#include "util/text.h"

namespace dorvan::ui {

namespace {

// The folder a chart was last saved into, for every chart view of the program.
QString& LastSaveFolder() {
  // Empty until the first successful save; SaveStartPath then falls back to the documents folder
  // and then the home folder.
  static QString folder;
  return folder;
}

// The order here is the order of the kind combo box: FillControls maps a kind to its position in
// this array and ReadControls maps the index back, so a new kind needs both an entry here and a
// caption in KindCaption.
constexpr TChartKind kKinds[] = {TChartKind::Bar, TChartKind::Line, TChartKind::Pie, TChartKind::Scatter};
// Points of a scatter drawn as round markers; more are small squares.
constexpr size_t kPlainMarkers = 1000;
// Slices whose labels are written beside the pie; more go unlabelled.
constexpr int kLabelledSlices = 20;

QString KindCaption(TChartKind kind) {
  switch (kind) {
    case TChartKind::Bar:
      return TResultChartView::tr("Bar");
    case TChartKind::Line:
      return TResultChartView::tr("Line");
    case TChartKind::Pie:
      return TResultChartView::tr("Pie");
    case TChartKind::Scatter:
      return TResultChartView::tr("Scatter");
  }
  return {};
}

// Milliseconds "as written" (no time zone) to the local time the date axis shows.
qreal AxisTime(double written) {
  // The written value is split into date and time as UTC and rebuilt as local time, so 12:00
  // written stays 12:00 on the axis in any time zone.
  const QDateTime utc = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(written), Qt::UTC);
  return static_cast<qreal>(QDateTime(utc.date(), utc.time()).toMSecsSinceEpoch());
}

QString DateFormatOf(FieldType type) {
  // Date and Time columns get their own formats; any other type shows the date with hours and
  // minutes.
  if (type == FieldType::Date) return QStringLiteral("yyyy-MM-dd");
  if (type == FieldType::Time) return QStringLiteral("HH:mm:ss");
  return QStringLiteral("yyyy-MM-dd HH:mm");
}

QAbstractAxis* MakeAxis(TChartAxis kind, FieldType dateType, const QString& title) {
  QAbstractAxis* axis = nullptr;
  if (kind == TChartAxis::Date) {
    auto* dates = new QDateTimeAxis;
    dates->setFormat(DateFormatOf(dateType));
    dates->setLabelsAngle(-45);
    axis = dates;
  } else {
    auto* values = new QValueAxis;
    // The %g format prints 2.5 as "2.5" with no padding zeros and switches to exponent form for
    // very large or small values.
    values->setLabelFormat(QStringLiteral("%g"));
    axis = values;
  }
  axis->setTitleText(title);
  return axis;
}

}  // namespace

TResultChartView::TResultChartView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);

  // The choice, on the left.
  auto* controls = new QWidget(this);
  controls->setFixedWidth(210);
  auto* cl = new QVBoxLayout(controls);
  cl->setContentsMargins(0, 0, 0, 0);
  kind_ = new QComboBox(controls);
  kind_->setObjectName(QStringLiteral("cbChartKind"));
  for (TChartKind k : kKinds) kind_->addItem(KindCaption(k));
  label_ = new QComboBox(controls);
  label_->setObjectName(QStringLiteral("cbChartLabel"));
  values_ = new QListWidget(controls);
  values_->setObjectName(QStringLiteral("lbChartValues"));
  values_->setUniformItemSizes(true);
  savePng_ = new QPushButton(tr("Save as PNG..."), controls);
  savePng_->setObjectName(QStringLiteral("bChartSavePng"));
  saveSvg_ = new QPushButton(tr("Save as SVG..."), controls);
  saveSvg_->setObjectName(QStringLiteral("bChartSaveSvg"));
  cl->addWidget(new QLabel(tr("Kind:"), controls));
  cl->addWidget(kind_);
  cl->addSpacing(4);
  cl->addWidget(new QLabel(tr("Label column:"), controls));
  cl->addWidget(label_);
  cl->addSpacing(4);
  cl->addWidget(new QLabel(tr("Value columns:"), controls));
  cl->addWidget(values_, 1);
  cl->addWidget(savePng_);
  cl->addWidget(saveSvg_);
  saved_ = new QLabel(controls);
  saved_->setObjectName(QStringLiteral("lblChartSaved"));
  saved_->setWordWrap(true);
  saved_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  saved_->hide();
  cl->addWidget(saved_);
  layout->addWidget(controls);

  // The chart, or why there is none; the notes under it.
  auto* right = new QWidget(this);
  auto* rl = new QVBoxLayout(right);
  rl->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(right);
  view_ = new QChartView(stack_);
  view_->setObjectName(QStringLiteral("chartView"));
  view_->setRenderHint(QPainter::Antialiasing);
  problem_ = new QLabel(stack_);
  problem_->setObjectName(QStringLiteral("lblChartProblem"));
  problem_->setAlignment(Qt::AlignCenter);
  problem_->setWordWrap(true);
  problem_->setStyleSheet(QStringLiteral("color: #555; font-size: 11pt;"));
  stack_->addWidget(view_);
  stack_->addWidget(problem_);
  notes_ = new QLabel(right);
  notes_->setObjectName(QStringLiteral("lblChartNotes"));
  notes_->setWordWrap(true);
  notes_->setStyleSheet(QStringLiteral("color: #8a5a00;"));
  notes_->hide();
  rl->addWidget(stack_, 1);
  rl->addWidget(notes_);
  layout->addWidget(right, 1);

  connect(kind_, &QComboBox::currentIndexChanged, this, [this] { ReadControls(); });
  connect(label_, &QComboBox::currentIndexChanged, this, [this] {
    // A column is not drawn against itself: the new label leaves the values.
    if (filling_) return;
    // filling_ is set while unchecking so each itemChanged does not call ReadControls on its own;
    // the choice is read once afterwards.
    filling_ = true;
    for (int r = 0; r < values_->count(); ++r)
      if (values_->item(r)->data(Qt::UserRole) == label_->currentData()) values_->item(r)->setCheckState(Qt::Unchecked);
    filling_ = false;
    ReadControls();
  });
  // Any change to a value item, a check toggle included, re-reads the whole choice.
  connect(values_, &QListWidget::itemChanged, this, [this] { ReadControls(); });
  connect(savePng_, &QPushButton::clicked, this, [this] { AskAndSave(TImageFormat::Png); });
  connect(saveSvg_, &QPushButton::clicked, this, [this] { AskAndSave(TImageFormat::Svg); });
  // With no result yet, the first draw shows the "No result to chart" problem and the controls
  // stay disabled.
  FillControls();
  Draw();
}

QChart* TResultChartView::Chart() const { return view_->chart(); }

QString TResultChartView::ProblemText() const {
  // Empty whenever the chart itself is shown.
  return stack_->currentWidget() == problem_ ? problem_->text() : QString();
}

QString TResultChartView::NotesText() const { return notes_->isHidden() ? QString() : notes_->text(); }

void TResultChartView::SetResult(std::shared_ptr<TDataSet> result) {
  result_ = std::move(result);
  // The choice for a new result comes from the kept choice, the result's fields and its row count;
  // without a result it is the default choice.
  choice_ = result_ ? ChoiceForResult(kept_, result_->Fields(), result_->RecordCount()) : TChartChoice{};
  FillControls();
  DataChanged();
}

void TResultChartView::SetKeptChoice(std::optional<TChartChoice> kept) {
  kept_ = std::move(kept);
  // Re-applies the current result so a newly kept choice takes effect at once.
  SetResult(result_);
}

void TResultChartView::DataChanged() {
  // Drawn once the changes of this turn are in (a result and its page's
  // choice arrive one after the other), and only when seen.
  if (pending_) return;
  // While hidden the queued call leaves pending_ true, so showEvent's DrawNow draws once the view
  // is shown.
  pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (isVisible()) DrawNow();
      },
      Qt::QueuedConnection);
}

void TResultChartView::DrawNow() {
  // Without a pending change nothing is redrawn, so showing the view again keeps the chart it has.
  if (!pending_) return;
  pending_ = false;
  Draw();
}

void TResultChartView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  DrawNow();
}

void TResultChartView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Resizing changes the room per category, so the labels' angle and truncation are worked out
  // again.
  FitCategoryLabels();
}

void TResultChartView::FitCategoryLabels() {
  QChart* chart = view_->chart();
  if (!chart) return;
  for (QAbstractAxis* axis : chart->axes(Qt::Horizontal)) {
    auto* categories = qobject_cast<QBarCategoryAxis*>(axis);
    if (!categories || categories->count() == 0) continue;
    const QFontMetrics metrics(categories->labelsFont());
    int widest = 0;
    for (const QString& c : categories->categories()) widest = std::max(widest, metrics.horizontalAdvance(c));
    // The plot's width: the view's (a usual one before it is laid out) less the value axis and margins.
    const qreal plot = std::max(100, (view_->width() >= 200 ? view_->width() : 900) - 110);
    const qreal share = plot / categories->count();
    const bool flat = widest + metrics.averageCharWidth() <= share;
    categories->setLabelsAngle(flat ? 0 : -45);
    // Slanted, the widest label needs about this height under the plot; while
    // a third of the view gives it, no label is cut (Qt Charts would cut them
    // to a height of its own choosing).
    const qreal slantedHeight = (widest + metrics.height()) * 0.71;
    const int viewHeight = view_->height() >= 200 ? view_->height() : 600;
    categories->setTruncateLabels(!flat && slantedHeight > viewHeight / 3.0);
  }
}

void TResultChartView::FillControls() {
  // filling_ stops ReadControls while items are cleared and added; otherwise each step would
  // overwrite choice_ and kept_ with a half-filled control state.
  filling_ = true;
  kind_->setCurrentIndex(static_cast<int>(std::find(std::begin(kKinds), std::end(kKinds), choice_.Kind) - kKinds));
  label_->clear();
  values_->clear();
  // The row-number entry carries -1 as its data, for which ReadControls leaves the label name
  // empty.
  label_->addItem(tr("(row number)"), -1);
  if (result_) {
    const std::vector<TFieldDef>& fields = result_->Fields();
    for (int i : ChartColumns(fields)) {
      label_->addItem(Q(fields[static_cast<size_t>(i)].name), i);
      // Names match case-insensitively; when none matches, the row-number entry, first added,
      // stays current.
      if (IEquals(fields[static_cast<size_t>(i)].name, choice_.Label)) label_->setCurrentIndex(label_->count() - 1);
    }
    // Numbers and dates first, then the columns whose cells may still read as numbers.
    for (int i : ValueColumnOrder(fields)) {
      const TFieldDef& f = fields[static_cast<size_t>(i)];
      auto* item = new QListWidgetItem(Q(f.name), values_);
      // The result column index is kept in UserRole, and both ReadControls and the label-change
      // handler read it from there.
      item->setData(Qt::UserRole, i);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
      const bool checked = std::any_of(choice_.Values.begin(), choice_.Values.end(),
                                       [&](const std::string& v) { return IEquals(v, f.name); });
      item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
      const TChartColumnKind kind = ChartColumnKindOf(f.type);
      // Columns that are neither numbers nor dates are shown grey but can still be checked.
      if (kind != TChartColumnKind::Number && kind != TChartColumnKind::Date)
        item->setForeground(QColor(0x80, 0x80, 0x80));
    }
  }
  // The controls are disabled when there is no result or it has no fields.
  const bool any = result_ && result_->FieldCount() > 0;
  kind_->setEnabled(any);
  label_->setEnabled(any);
  values_->setEnabled(any);
  filling_ = false;
}

void TResultChartView::ReadControls() {
  if (filling_) return;
  TChartChoice choice;
  // The max with 0 keeps an index of -1 from reading before the array.
  choice.Kind = kKinds[std::max(0, kind_->currentIndex())];
  const int label = label_->currentData().toInt();
  if (result_ && label >= 0) choice.Label = result_->FieldName(label);
  // The values in the result's order.
  std::vector<int> checked;
  for (int r = 0; r < values_->count(); ++r)
    if (values_->item(r)->checkState() == Qt::Checked) checked.push_back(values_->item(r)->data(Qt::UserRole).toInt());
  // Sorting the column indexes puts the values in the result's column order, not in the list's
  // numbers-first order.
  std::sort(checked.begin(), checked.end());
  // result_ exists here whenever anything is checked, since FillControls adds value items only for
  // a result.
  for (int i : checked) choice.Values.push_back(result_->FieldName(i));
  // An unchanged choice neither redraws nor emits ChoiceEdited.
  if (choice == choice_) return;
  choice_ = choice;
  kept_ = choice;
  DataChanged();
  emit ChoiceEdited();
}

void TResultChartView::Draw() {
  TChartData data;
  if (!result_ || result_->FieldCount() == 0)
    data.Problem = "No result to chart";
  else
    data = BuildChartData(*result_, choice_);

  auto* chart = new QChart;
  chart->setAnimationOptions(QChart::NoAnimation);
  // The legend is shown only when there are two or more series to tell apart.
  chart->legend()->setVisible(data.Series.size() > 1);
  chart->legend()->setAlignment(Qt::AlignBottom);
  if (data.Problem.empty() && data.Kind == TChartKind::Pie) {
    auto* pie = new QPieSeries;
    // A pie draws only the first series; each X value is an index into Categories and each Y value
    // is the slice size.
    const TChartSeries& s = data.Series.front();
    QList<QPieSlice*> slices;
    slices.reserve(static_cast<qsizetype>(s.X.size()));
    for (size_t i = 0; i < s.X.size(); ++i)
      slices.append(new QPieSlice(Q(data.Categories[static_cast<size_t>(s.X[i])]), s.Y[i]));
    pie->append(slices);
    // Beyond 20 slices both slice labels and the legend are hidden.
    const bool labelled = slices.size() <= kLabelledSlices;
    pie->setLabelsVisible(labelled);
    pie->setPieSize(0.7);
    chart->addSeries(pie);
    chart->setTitle(Q(s.Name));
    chart->legend()->setVisible(labelled);
    chart->legend()->setAlignment(Qt::AlignRight);
  } else if (data.Problem.empty()) {
    QAbstractAxis* x = nullptr;
    if (data.XAxis == TChartAxis::Category) {
      auto* categories = new QBarCategoryAxis;
      QStringList names;
      names.reserve(static_cast<qsizetype>(data.Categories.size()));
      for (const std::string& c : data.Categories) names.append(Q(c));
      categories->append(names);
      categories->setTitleText(Q(data.XTitle));
      x = categories;
    } else {
      x = MakeAxis(data.XAxis, data.XDateType, Q(data.XTitle));
    }
    QAbstractAxis* y =
        MakeAxis(data.YAxis, data.YDateType, data.Series.size() == 1 ? Q(data.Series.front().Name) : QString());
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    if (data.Kind == TChartKind::Bar) {
      auto* bars = new QBarSeries;
      for (const TChartSeries& s : data.Series) {
        auto* set = new QBarSet(Q(s.Name));
        QList<qreal> heights;
        heights.reserve(static_cast<qsizetype>(s.BarValues.size()));
        // A cell left out has no bar: its place stays empty (the notes count it).
        for (const std::optional<double>& v : s.BarValues) heights.append(v.value_or(0.0));
        set->append(heights);
        bars->append(set);
      }
      chart->addSeries(bars);
      bars->attachAxis(x);
      bars->attachAxis(y);
    } else {
      for (const TChartSeries& s : data.Series) {
        QXYSeries* series = nullptr;
        if (data.Kind == TChartKind::Scatter) {
          auto* scatter = new QScatterSeries;
          // Thousands of round, smoothed markers take a visible pause to paint: squares then.
          const bool many = s.X.size() > kPlainMarkers;
          // Up to 1000 points get 8 px markers; more get 4 px squares.
          scatter->setMarkerSize(many ? 4 : 8);
          if (many) scatter->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
          // NoPen drops the marker outline.
          scatter->setPen(Qt::NoPen);
          series = scatter;
        } else {
          series = new QLineSeries;
        }
        series->setName(Q(s.Name));
        // All points at once: appending one by one redraws for each.
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(s.X.size()));
        for (size_t i = 0; i < s.X.size(); ++i) {
          // Date values go through AxisTime so written times show unchanged on the local-time date
          // axis.
          const qreal px = data.XAxis == TChartAxis::Date ? AxisTime(s.X[i]) : s.X[i];
          const qreal py = data.YAxis == TChartAxis::Date ? AxisTime(s.Y[i]) : s.Y[i];
          points.append(QPointF(px, py));
        }
        series->replace(points);
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
      }
    }
    // Numbers start from a round value; a category axis keeps its own range.
    if (auto* values = qobject_cast<QValueAxis*>(y)) values->applyNiceNumbers();
    if (auto* values = qobject_cast<QValueAxis*>(x)) values->applyNiceNumbers();
  }

  // The view drops its former chart (its own first one too) without deleting it.
  QChart* old = view_->chart();
  view_->setChart(chart);
  // The old chart is deleted only after setChart has detached it from the view.
  delete old;
  problem_->setText(Q(data.Problem));
  // The stack shows either the chart or the label holding the problem text.
  stack_->setCurrentWidget(data.Problem.empty() ? static_cast<QWidget*>(view_) : problem_);
  QStringList notes;
  // Each note gets a full stop and the notes are joined with spaces into one paragraph.
  for (const std::string& n : data.Notes) notes.append(Q(n) + QLatin1Char('.'));
  notes_->setText(notes.join(QLatin1Char(' ')));
  // Notes are hidden when there is a problem, because then no chart is drawn.
  notes_->setVisible(data.Problem.empty() && !notes.isEmpty());
  savePng_->setEnabled(data.Problem.empty());
  saveSvg_->setEnabled(data.Problem.empty());
  // Refitting here sets the angle and truncation of the new chart's category axis, which resizing
  // alone would not do.
  FitCategoryLabels();
}

QString TResultChartView::SavedText() const { return saved_->isHidden() ? QString() : saved_->text(); }

QString TResultChartView::SaveStartPath(TImageFormat format) const {
  QString folder = LastSaveFolder();
  if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  return folder + QLatin1Char('/') +
         (format == TImageFormat::Png ? QStringLiteral("chart.png") : QStringLiteral("chart.svg"));
}

QString TResultChartView::SaveImage(const QString& file, TImageFormat format) {
  // Any pending change is drawn first, so the file shows the current choice even for a view that
  // was never shown.
  DrawNow();
  if (stack_->currentWidget() != view_) return tr("There is no chart to save: %1").arg(problem_->text());
  // Drawn at the size it has (had) on screen, or a usual size while it was
  // never laid out; rendering lays a hidden view out first.
  QSize size = view_->size();
  // A view under 100 px on either side is drawn at 900 by 600 instead, and resized to that.
  if (size.width() < 100 || size.height() < 100) {
    size = QSize(900, 600);
    view_->resize(size);
  }
  // The file takes its name only once it is whole.
  QSaveFile out(file);
  const QString failed = tr("Could not write %1").arg(file);
  if (!out.open(QIODevice::WriteOnly)) return failed;
  // A file keeps every label whole: the axes give them the room they need
  // while the picture is drawn, and take it back after.
  const QList<QAbstractAxis*> axes = Chart()->axes();
  // Truncation is turned off on every axis and the layout is redone at once, so the render below
  // sees labels at full length.
  for (QAbstractAxis* axis : axes) axis->setTruncateLabels(false);
  if (Chart()->layout()) Chart()->layout()->activate();
  // The destructor runs on every return after this point, failed writes included: it turns
  // truncation back on, lets FitCategoryLabels decide again for category axes and redoes the
  // layout.
  struct TRestoreTruncation {
    TResultChartView* view;
    const QList<QAbstractAxis*>& axes;
    ~TRestoreTruncation() {
      for (QAbstractAxis* axis : axes) axis->setTruncateLabels(true);
      view->FitCategoryLabels();
      if (view->Chart()->layout()) view->Chart()->layout()->activate();
    }
  } restore{this, axes};
  if (format == TImageFormat::Png) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the viewport is rendered, painted over the white fill of the image.
    view_->render(&painter, QRectF(), view_->viewport()->rect());
    painter.end();
    if (!image.save(&out, "PNG")) return failed;
  } else {
    QSvgGenerator svg;
    svg.setOutputDevice(&out);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(tr("Chart"));
    QPainter painter;
    // When the painter cannot begin, nothing is committed and the target file is left as it was.
    if (!painter.begin(&svg)) return failed;
    view_->render(&painter, QRectF(), view_->viewport()->rect());
    painter.end();
  }
  // Commit moves the finished file onto the chosen name; only after it succeeds are the last
  // folder and the "Saved as" text updated.
  if (!out.commit()) return failed;
  LastSaveFolder() = QFileInfo(file).absolutePath();
  saved_->setText(tr("Saved as %1").arg(QDir::toNativeSeparators(file)));
  saved_->show();
  return QString();
}

void TResultChartView::AskAndSave(TImageFormat format) {
  const bool png = format == TImageFormat::Png;
  const QString start = SaveStartPath(format);
  QString file = QFileDialog::getSaveFileName(this, png ? tr("Save as PNG") : tr("Save as SVG"), start,
                                              png ? tr("PNG pictures (*.png)") : tr("SVG pictures (*.svg)"));
  if (file.isEmpty()) return;
  const QString suffix = png ? QStringLiteral(".png") : QStringLiteral(".svg");
  // The suffix is appended only when missing, case-insensitively: "Chart.PNG" stays as is, while
  // "chart" becomes "chart.png".
  if (!file.endsWith(suffix, Qt::CaseInsensitive)) file += suffix;
  const QString error = SaveImage(file, format);
  // Errors from SaveImage are shown in a warning box; a successful save shows its path under the
  // buttons instead.
  if (!error.isEmpty()) QMessageBox::warning(this, tr("Chart"), error);
}

}  // namespace dorvan::ui
