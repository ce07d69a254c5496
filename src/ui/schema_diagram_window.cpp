/*
 * Shows the tables of the object cache as one SVG diagram in a window. Open records what to draw
 * and may first ask once for a refresh to get foreign keys. Draw turns the scope into a list of
 * tables, asking the user when there are too many. Layout sets the notes and then makes the SVG at
 * once or on a worker, and ShowSvg loads the result into a shared renderer and one item on the
 * scene. layoutGeneration_ changes with every new layout and every project change, so a worker's
 * late result is dropped. Zoom always passes through SetScale, and fitting_ decides whether a
 * resize refits.
 */
#include "ui/schema_diagram_window.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QStandardPaths>
#include <QGraphicsScene>
#include <QGraphicsSvgItem>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "object_browser/object_browser.h"
#include "ui/dialogs/qt_notifier.h"
#include "ui/diagram_table_chooser.h"
#include "ui/qt_text.h"
#include "util/files.h"
#include "util/text.h"
#include "util/workers.h"

namespace dorvan::ui {

namespace {

// Every zoom is clamped to this range by SetScale: 5% to 800%.
constexpr double kMinScale = 0.05;
constexpr double kMaxScale = 8.0;
constexpr double kZoomStep = 1.25;
// A new diagram opens fitted, but not so small that its boxes cannot be read:
// a large one opens at this zoom around its middle ("Fit" shows it whole).
constexpr double kLegibleScale = 0.7;
// A PNG larger than this many pixels (or wider or higher than QImage draws)
// is refused rather than half made.
constexpr qint64 kMaxPngPixels = 250'000'000;
// SavePng checks each side, rounded up, against this before it makes the QImage.
constexpr int kMaxPngSide = 32767;

// Makes a text-only tool button owned by parent, with the object name and tooltip given.
QToolButton* ToolButton(QWidget* parent, const QString& name, const QString& text, const QString& tip) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setText(text);
  b->setToolTip(tip);
  return b;
}

// Puts the number before the singular or plural word: 1 gives "1 table", while 0 and 2 give "0
// tables" and "2 tables".
QString Counted(size_t n, const QString& one, const QString& many) {
  return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// Builds the status line for a shown diagram, e.g. 12 entries of which 2 are views, with 7 edges,
// give "10 tables, 2 views, 7 foreign keys". The views part appears only when there are views. The
// foreign key part appears only when keys are known, so missing keys never read as zero.
QString CountText(const TSchemaDiagram& d) {
  size_t views = 0;
  // A view's bool View adds 1 to the count.
  for (const auto& t : d.Tables) views += t.View;
  QString text = Counted(d.Tables.size() - views, QObject::tr("table"), QObject::tr("tables"));
  if (views) text += QStringLiteral(", ") + Counted(views, QObject::tr("view"), QObject::tr("views"));
  if (d.ForeignKeysKnown)
    text += QStringLiteral(", ") + Counted(d.Edges.size(), QObject::tr("foreign key"), QObject::tr("foreign keys"));
  return text;
}

}  // namespace

// Builds the toolbar, the hidden note, the graphics view and the status line, then wires the
// buttons and shortcuts. Nothing is drawn until Open.
TSchemaDiagramWindow::TSchemaDiagramWindow(TObjectBrowser& browser, TWorkers& workers, TQtNotifier& notifier,
                                           QWidget* owner)
    : QWidget(owner, Qt::Window), browser_(browser), workers_(workers), notifier_(notifier) {
  setObjectName(QStringLiteral("frmSchemaDiagram"));
  setWindowTitle(tr("Schema diagram"));
  resize(1000, 700);
  // The user's documents folder until a diagram is saved elsewhere.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Qt gives an empty string when there is no documents location; the home folder is used then.
  saveFolder_ = S(documents.isEmpty() ? QDir::homePath() : documents);

  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  tables_ = new QPushButton(tr("Tables..."), this);
  tables_->setObjectName(QStringLiteral("bDiagramTables"));
  tables_->setToolTip(tr("Choose the tables the diagram shows"));
  views_ = new QCheckBox(tr("Views"), this);
  views_->setObjectName(QStringLiteral("cbDiagramViews"));
  views_->setToolTip(tr("Draw the views too"));
  zoomOut_ = ToolButton(this, QStringLiteral("bDiagramZoomOut"), QStringLiteral("\u2212"), tr("Zoom out (Ctrl+-)"));
  zoomIn_ = ToolButton(this, QStringLiteral("bDiagramZoomIn"), QStringLiteral("+"), tr("Zoom in (Ctrl++)"));
  fit_ = ToolButton(this, QStringLiteral("bDiagramFit"), tr("Fit"),
                    tr("The whole diagram in the window, at most at its own size (Ctrl+0)"));
  zoom_ = new QLabel(this);
  zoom_->setObjectName(QStringLiteral("lDiagramZoom"));
  // Wide enough for "8888%", so the label keeps its width at every zoom up to the 800% limit.
  zoom_->setMinimumWidth(zoom_->fontMetrics().horizontalAdvance(QStringLiteral("8888%")));
  zoom_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  saveSvg_ = new QPushButton(tr("Save as SVG..."), this);
  saveSvg_->setObjectName(QStringLiteral("bSaveDiagramSvg"));
  savePng_ = ToolButton(this, QStringLiteral("bSaveDiagramPng"), tr("Save as PNG"), tr("The picture as a PNG file"));
  // A click opens the menu at once; only its two actions save.
  savePng_->setPopupMode(QToolButton::InstantPopup);
  savePng_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto* pngMenu = new QMenu(savePng_);
  pngMenu->setObjectName(QStringLiteral("pmDiagramPng"));
  // Left empty here, because the texts carry the zoom at the moment the menu opens.
  QAction* pngAsShown = pngMenu->addAction(QString());
  QAction* pngDouble = pngMenu->addAction(QString());
  savePng_->setMenu(pngMenu);
  connect(pngMenu, &QMenu::aboutToShow, this, [this, pngAsShown, pngDouble] {
    // Recomputed each time the menu opens: at scale 0.7 the entries read "70%" and "140%".
    const int percent = static_cast<int>(std::lround(scale_ * 100));
    pngAsShown->setText(tr("At the current size (%1%)...").arg(percent));
    pngDouble->setText(tr("At twice the current size (%1%)...").arg(2 * percent));
  });
  // The factor is relative to the diagram's own size, so "as shown" at 0.7 renders at 70% of the
  // SVG's default size.
  connect(pngAsShown, &QAction::triggered, this, [this] { AskSavePng(scale_); });
  connect(pngDouble, &QAction::triggered, this, [this] { AskSavePng(2 * scale_); });

  bar->addWidget(tables_);
  bar->addWidget(views_);
  bar->addSpacing(16);
  bar->addWidget(zoomOut_);
  bar->addWidget(zoomIn_);
  bar->addWidget(fit_);
  bar->addWidget(zoom_);
  bar->addStretch(1);
  bar->addWidget(saveSvg_);
  bar->addWidget(savePng_);
  layout->addLayout(bar);

  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("lDiagramNote"));
  note_->setWordWrap(true);
  note_->setStyleSheet(
      QStringLiteral("QLabel { background: #fff4c2; border: 1px solid #d9c36a; padding: 4px; color: #3a3000; }"));
  note_->hide();
  layout->addWidget(note_);

  scene_ = new QGraphicsScene(this);
  renderer_ = new QSvgRenderer(this);
  view_ = new QGraphicsView(scene_, this);
  view_->setObjectName(QStringLiteral("gvSchemaDiagram"));
  // Dragging with the mouse pans the picture.
  view_->setDragMode(QGraphicsView::ScrollHandDrag);
  // Ctrl+wheel zoom keeps the point under the cursor in place, and a resize keeps the centre in
  // place.
  view_->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
  view_->setResizeAnchor(QGraphicsView::AnchorViewCenter);
  view_->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  view_->setBackgroundBrush(Qt::white);
  // Wheel and resize events reach the viewport, not the view itself, so eventFilter watches the
  // viewport.
  view_->viewport()->installEventFilter(this);
  layout->addWidget(view_, 1);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("lDiagramStatus"));
  layout->addWidget(status_);

  connect(tables_, &QPushButton::clicked, this, &TSchemaDiagramWindow::ChooseTables);
  connect(views_, &QCheckBox::toggled, this, &TSchemaDiagramWindow::ViewsToggled);
  connect(zoomIn_, &QToolButton::clicked, this, &TSchemaDiagramWindow::ZoomIn);
  connect(zoomOut_, &QToolButton::clicked, this, &TSchemaDiagramWindow::ZoomOut);
  connect(fit_, &QToolButton::clicked, this, &TSchemaDiagramWindow::Fit);
  connect(saveSvg_, &QPushButton::clicked, this, &TSchemaDiagramWindow::AskSaveSvg);
  // Ctrl+= also zooms in, so the key works without Shift where + and = share a key.
  for (const QKeySequence& keys : {QKeySequence(QKeySequence::ZoomIn), QKeySequence(Qt::CTRL | Qt::Key_Equal)})
    connect(new QShortcut(keys, this), &QShortcut::activated, this, &TSchemaDiagramWindow::ZoomIn);
  connect(new QShortcut(QKeySequence::ZoomOut, this), &QShortcut::activated, this, &TSchemaDiagramWindow::ZoomOut);
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_0), this), &QShortcut::activated, this,
          &TSchemaDiagramWindow::Fit);
  // Shows the starting 100% before any diagram exists.
  ShowZoom();
}

TSchemaDiagramWindow::~TSchemaDiagramWindow() {
  // A layout still running ends on its own; its handlers see the window gone.
  if (layout_) layout_->Cancel();
}

// True only while a worker layout exists and still runs; a diagram laid out at once never sets
// layout_.
bool TSchemaDiagramWindow::LayingOut() const { return layout_ && layout_->Running(); }

// ---- What to draw ----------------------------------------------------------------

void TSchemaDiagramWindow::ShowSchema() { Open(TScope::All, {}); }

// Draw looks up the tables one foreign key away from this single name.
void TSchemaDiagramWindow::ShowNeighbours(const std::string& table) { Open(TScope::Neighbours, {table}); }

// Offers every table of the cache, and views when the box is checked. The current diagram's tables
// come checked, or the largest connected group when nothing is shown. A cancelled choice changes
// nothing.
void TSchemaDiagramWindow::ChooseTables() {
  const TSchemaDiagram all = DiagramOfCache(browser_.Cache(), views_->isChecked());
  std::vector<std::string> checked;
  for (const auto& t : diagram_.Tables) checked.push_back(t.Name);
  if (checked.empty()) checked = LargestConnectedGroup(all);
  auto chosen = TDiagramTableChooser::Ask(this, all, checked, false);
  if (chosen) Open(TScope::Chosen, std::move(*chosen));
}

void TSchemaDiagramWindow::ViewsToggled(bool on) {
  // A hidden window only keeps the box's state; the next Open draws with it.
  if (scope_ == TScope::All || !isVisible()) {
    if (isVisible()) Draw();
    return;
  }
  if (on) {
    // Chosen tables say nothing of views: which of them to add is asked.
    ChooseTables();
    return;
  }
  std::vector<std::string> tables;
  // Drops the views from the current names, using the cache's IsView, and reopens the same scope
  // without them.
  for (const auto& name : names_)
    if (!browser_.Cache().IsView(name)) tables.push_back(name);
  Open(scope_, std::move(tables));
}

// Sets what to draw and brings the window forward. It draws at once, unless a one-time refresh for
// foreign keys is started first.
void TSchemaDiagramWindow::Open(TScope scope, std::vector<std::string> names) {
  scope_ = scope;
  names_ = std::move(names);
  show();
  raise();
  activateWindow();
  // Asked only when the cache lacks foreign keys, no refresh has been asked in this project, and a
  // refresh hook is set.
  if (!browser_.Cache().ForeignKeysKnown && !refreshAsked_ && RefreshObjects) {
    // An older cache file, or one not refreshed since the gateway learnt to
    // send foreign keys: read the objects again once before drawing.
    refreshAsked_ = true;
    waitingForRefresh_ = true;
    SetStatus(tr("Reading the objects list with its foreign keys..."));
    // A refresh already running is waited for rather than started a second time.
    if (!browser_.Refreshing()) RefreshObjects();
    // Still refreshing: RefreshEnded draws later. If the refresh ended at once or never started,
    // drawing goes ahead now.
    if (browser_.Refreshing()) return;
    waitingForRefresh_ = false;
  }
  Draw();
}

// Acts only when Open is waiting and no refresh is running any more.
void TSchemaDiagramWindow::RefreshEnded() {
  if (!waitingForRefresh_ || browser_.Refreshing()) return;
  waitingForRefresh_ = false;
  // Not from within the refresh's end: drawing may ask with a modal dialog.
  QTimer::singleShot(0, this, [this] {
    // The window may have been hidden meanwhile, e.g. by ProjectChanged; then nothing is drawn.
    if (isVisible()) Draw();
  });
}

// Bumping the generation first makes any result from a layout of the old project ignored, even if
// it arrives after the cancel.
void TSchemaDiagramWindow::ProjectChanged() {
  ++layoutGeneration_;
  if (layout_) layout_->Cancel();
  // Cleared so that the cancelled work's end does not start a layout of the old diagram.
  layoutPending_ = false;
  // Reset so that the new project may ask for its own refresh once.
  refreshAsked_ = waitingForRefresh_ = false;
  scope_ = drawnScope_ = TScope::All;
  names_.clear();
  drawnNames_.clear();
  diagram_ = {};
  svg_.clear();
  scene_->clear();
  item_ = nullptr;
  SetNote({});
  SetStatus({});
  hide();
}

// Turns the scope into tables of the current cache, which may have changed since the scope was
// set, and then lays them out.
void TSchemaDiagramWindow::Draw() {
  const TSchemaDiagram all = DiagramOfCache(browser_.Cache(), views_->isChecked());
  std::vector<std::string> names;
  missing_.clear();
  if (scope_ == TScope::Neighbours) {
    // An empty result means the cache no longer has the table.
    names = TableAndNeighbours(all, names_.front());
    if (names.empty()) {
      ShowFailure(tr("The object cache has no table %1.").arg(Q(names_.front())));
      return;
    }
  } else if (scope_ == TScope::Chosen) {
    // Names chosen before a refresh may have gone since: drawn without them, said.
    std::set<std::string> present;
    // Both sides are lowered, so chosen "Orders" matches a cached "orders" and is kept as typed; a
    // chosen "Tmp" with no match goes into missing_.
    for (const auto& t : all.Tables) present.insert(ToLower(t.Name));
    QStringList gone;
    for (const auto& n : names_) {
      if (present.count(ToLower(n))) names.push_back(n);
      else gone.push_back(Q(n));
    }
    missing_ = gone.join(QStringLiteral(", "));
    if (names.empty()) {
      ShowFailure(tr("None of the chosen tables is in the object cache any more: %1.").arg(missing_));
      return;
    }
  }
  TSchemaDiagram candidates = scope_ == TScope::All ? all : DiagramSubset(all, names);
  // A Chosen scope was picked by hand and is never asked again. A large All or Neighbours set
  // asks, with the largest connected group checked.
  if (scope_ != TScope::Chosen && candidates.Tables.size() > kDiagramAskAbove) {
    auto chosen = TDiagramTableChooser::Ask(this, candidates, LargestConnectedGroup(candidates), true);
    if (!chosen) {
      // The former drawing, if any, stays as it was, and so does what it shows.
      scope_ = drawnScope_;
      names_ = drawnNames_;
      // The status changes only when nothing is shown or being laid out, so a shown diagram keeps
      // its counts.
      if (!item_ && !LayingOut()) SetStatus(tr("No tables chosen: nothing drawn."));
      return;
    }
    // From here on the scope is Chosen, so a later redraw or views toggle uses these names.
    scope_ = TScope::Chosen;
    names_ = *chosen;
    candidates = DiagramSubset(candidates, *chosen);
  }
  Layout(std::move(candidates));
}

// ---- Layout --------------------------------------------------------------------

void TSchemaDiagramWindow::Layout(TSchemaDiagram diagram) {
  // Records what is being drawn before it is laid out, so a cancelled choice in Draw can go back
  // to it.
  diagram_ = std::move(diagram);
  drawnScope_ = scope_;
  drawnNames_ = names_;
  // Any earlier worker's result now carries a stale generation and is dropped.
  ++layoutGeneration_;
  QStringList notes;
  if (!diagram_.ForeignKeysKnown) {
    // The note depends on whether the last refresh succeeded. If it did and there are still no
    // keys, the gateway sends none; otherwise the refresh failed.
    notes << (browser_.LastRefreshDone()
                  ? tr("This gateway does not send foreign keys: the tables are drawn without the links between "
                       "them.")
                  : tr("The object cache holds no foreign keys and the objects list could not be read again: the "
                       "tables are drawn without the links between them."));
  }
  if (!missing_.isEmpty()) notes << tr("Not in the object cache any more: %1.").arg(missing_);
  SetNote(notes.join(QLatin1Char('\n')));
  // Nothing is laid out; the bumped generation makes a running layout's result ignored.
  if (diagram_.Tables.empty()) {
    scene_->clear();
    item_ = nullptr;
    svg_.clear();
    SetStatus(tr("No tables to draw."));
    return;
  }
  if (LayingOut()) {
    // One layout at a time: the running one is dropped, this one follows it.
    layout_->Cancel();
    // When the cancelled work ends, OnEnded starts the layout of the current diagram_. Several
    // quick calls therefore lay out only the last diagram.
    layoutPending_ = true;
    SetStatus(tr("Laying out %1 tables...").arg(diagram_.Tables.size()));
    return;
  }
  StartLayout();
}

void TSchemaDiagramWindow::StartLayout() {
  // Small diagrams are laid out on the UI thread, and any exception is shown as a failure.
  if (diagram_.Tables.size() <= kLayoutAtOnceUpTo) {
    std::string svg;
    try {
      svg = DiagramSvg(diagram_);
    } catch (const std::exception& e) {
      ShowFailure(tr("The diagram could not be laid out: %1").arg(Q(e.what())));
      return;
    }
    ShowSvg(std::move(svg));
    return;
  }
  SetStatus(tr("Laying out %1 tables...").arg(diagram_.Tables.size()));
  // Each handler compares this with the current generation, so only the newest layout may show or
  // fail.
  const unsigned generation = layoutGeneration_;
  TResultHandlers<std::string> h;
  h.Context = alive_;
  h.OnDone = [this, generation](std::string svg) {
    if (generation == layoutGeneration_) ShowSvg(std::move(svg));
  };
  h.OnError = [this, generation](std::exception_ptr error) {
    if (generation != layoutGeneration_) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      ShowFailure(tr("The diagram could not be laid out: %1").arg(Q(e.what())));
    }
  };
  // Runs whatever the generation: it clears layout_ so LayingOut turns false, then starts the
  // layout that Layout queued while this one ran.
  h.OnEnded = [this] {
    layout_.reset();
    if (layoutPending_) {
      layoutPending_ = false;
      StartLayout();
    }
  };
  layout_ = workers_.Start(
      "diagram_layout", [diagram = diagram_](TWorkContext&) { return DiagramSvg(diagram); }, std::move(h));
}

void TSchemaDiagramWindow::ShowSvg(std::string svg) {
  // Clearing the scene deletes the old item; item_ is nulled so that a failed load leaves no stale
  // pointer.
  scene_->clear();
  item_ = nullptr;
  svg_ = std::move(svg);
  if (!renderer_->load(QByteArray::fromStdString(svg_))) {
    ShowFailure(tr("The diagram's picture could not be read."));
    return;
  }
  item_ = new QGraphicsSvgItem;
  // One renderer serves the item, and SavePng renders from it too.
  item_->setSharedRenderer(renderer_);
  // Drawn anew at every zoom: a cached picture would blur when zoomed in.
  item_->setCacheMode(QGraphicsItem::NoCache);
  scene_->addItem(item_);
  // The scene is exactly the picture, so scrolling stops at its edges.
  scene_->setSceneRect(item_->boundingRect());
  SetStatus(CountText(diagram_));
  // A new diagram opens at the legible fit until the user zooms by hand.
  fitting_ = TFitting::Legible;
  ApplyFit();
}

// Clears svg_ as well, so both save paths refuse until a diagram is shown again.
void TSchemaDiagramWindow::ShowFailure(const QString& text) {
  scene_->clear();
  item_ = nullptr;
  svg_.clear();
  SetStatus(text);
}

// ---- Zoom ------------------------------------------------------------------------

void TSchemaDiagramWindow::SetScale(double scale) {
  // For example, zooming in from 8.0 gives 10.0, which is clamped back to 8.0.
  scale_ = std::clamp(scale, kMinScale, kMaxScale);
  view_->setTransform(QTransform::fromScale(scale_, scale_));
  ShowZoom();
}

void TSchemaDiagramWindow::ZoomIn() {
  // A zoom by hand stops the refit on resize.
  fitting_ = TFitting::None;
  SetScale(scale_ * kZoomStep);
}

void TSchemaDiagramWindow::ZoomOut() {
  fitting_ = TFitting::None;
  SetScale(scale_ / kZoomStep);
}

void TSchemaDiagramWindow::Fit() {
  fitting_ = TFitting::Whole;
  ApplyFit();
}

// Fits the picture into the viewport with a 4-pixel margin on each side. For a 2000×1000 diagram
// in an 808×608 viewport, fit = min(800/2000, 600/1000) = 0.4. Whole uses 0.4, while Legible
// raises it to 0.7. A 400×300 diagram would fit at 2.0 but is capped at 1.0.
void TSchemaDiagramWindow::ApplyFit() {
  if (!item_) return;
  const QRectF bounds = item_->boundingRect();
  const QSize room = view_->viewport()->size();
  // Before the window is laid out, the viewport may be empty. fitting_ stays set, so the next
  // Resize fits.
  if (bounds.isEmpty() || room.isEmpty()) return;
  // A small margin, so the outer boxes do not touch the window's edge.
  double fit = std::min((room.width() - 8) / bounds.width(), (room.height() - 8) / bounds.height());
  if (fitting_ == TFitting::Legible) fit = std::max(fit, kLegibleScale);
  SetScale(std::min(fit, 1.0));
  // A large Legible diagram opens around its middle.
  view_->centerOn(item_);
}

void TSchemaDiagramWindow::ShowZoom() {
  // 0.7 shows as "70%".
  zoom_->setText(QStringLiteral("%1%").arg(std::lround(scale_ * 100)));
}

bool TSchemaDiagramWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport()) {
    if (event->type() == QEvent::Wheel) {
      auto* wheel = static_cast<QWheelEvent*>(event);
      if (wheel->modifiers() & Qt::ControlModifier) {
        // One standard notch is 120, so steps/120 counts notches. 240 zooms by 1.25² = 1.5625,
        // -120 divides by 1.25, and finer wheels give fractional powers.
        const int steps = wheel->angleDelta().y();
        if (steps != 0) {
          fitting_ = TFitting::None;
          SetScale(scale_ * std::pow(kZoomStep, steps / 120.0));
        }
        // Ctrl+wheel is consumed even with no vertical delta, so the view never scrolls instead of
        // zooming.
        return true;
      }
    } else if (event->type() == QEvent::Resize && fitting_ != TFitting::None) {
      // Only Whole or Legible refit on resize; after a zoom by hand the scale stays.
      ApplyFit();
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Saving ----------------------------------------------------------------------

void TSchemaDiagramWindow::AskSaveSvg() {
  // With nothing shown the click does nothing.
  if (svg_.empty()) return;
  auto file = notifier_.AskSaveFile("SVG files (*.svg)", "schema_diagram.svg", saveFolder_);
  if (!file) return;
  // The next save dialog of this window opens in the folder just used.
  saveFolder_ = file->parent_path();
  SaveSvg(*file);
}

void TSchemaDiagramWindow::AskSavePng(double factor) {
  if (svg_.empty()) return;
  auto file = notifier_.AskSaveFile("PNG files (*.png)", "schema_diagram.png", saveFolder_);
  if (!file) return;
  saveFolder_ = file->parent_path();
  SavePng(*file, factor);
}

// Writes svg_ byte for byte. A write error is shown and false returned.
bool TSchemaDiagramWindow::SaveSvg(const std::filesystem::path& file) {
  if (svg_.empty()) {
    notifier_.ShowError("There is no diagram to save.");
    return false;
  }
  try {
    WriteFileBytes(file, svg_);
  } catch (const std::exception& e) {
    notifier_.ShowError(e.what());
    return false;
  }
  return true;
}

bool TSchemaDiagramWindow::SavePng(const std::filesystem::path& file, double factor) {
  if (svg_.empty() || !renderer_->isValid()) {
    notifier_.ShowError("There is no diagram to save.");
    return false;
  }
  // E.g. a default size of 1200×800 at factor 1.4 gives 1680×1120. Rounding up keeps fractional
  // sizes from cropping the picture.
  const QSizeF size = QSizeF(renderer_->defaultSize()) * factor;
  const auto width = static_cast<qint64>(std::ceil(size.width()));
  const auto height = static_cast<qint64>(std::ceil(size.height()));
  // E.g. 3000×2000 at factor 16 is 48000 wide and refused. 20000×15000 is 300 million pixels, also
  // refused.
  if (width < 1 || height < 1 || width > kMaxPngSide || height > kMaxPngSide || width * height > kMaxPngPixels) {
    notifier_.ShowError(S(tr("A picture of %1 x %2 pixels is too large to save; zoom out and save again.")
                              .arg(width)
                              .arg(height)));
    return false;
  }
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
  // The image is null when its memory could not be had.
  if (image.isNull()) {
    notifier_.ShowError(S(tr("Not enough memory for a picture of %1 x %2 pixels.").arg(width).arg(height)));
    return false;
  }
  // A new ARGB image's content is undefined; white matches the view's background.
  image.fill(Qt::white);
  {
    // The painter is scoped so it ends before the image is encoded.
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // Rendered at the exact scaled size, so any last fractional pixel from rounding up stays
    // white.
    renderer_->render(&painter, QRectF(0, 0, size.width(), size.height()));
  }
  QByteArray bytes;
  // Encoded in memory first, so a failed encoding writes no file.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) {
    notifier_.ShowError("The picture could not be made into a PNG file.");
    return false;
  }
  try {
    WriteFileBytes(file, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  } catch (const std::exception& e) {
    notifier_.ShowError(e.what());
    return false;
  }
  return true;
}

// ---- Texts -----------------------------------------------------------------------

void TSchemaDiagramWindow::SetStatus(const QString& text) { status_->setText(text); }

// The note takes space only when there is something to say.
void TSchemaDiagramWindow::SetNote(const QString& text) {
  note_->setText(text);
  note_->setVisible(!text.isEmpty());
}

}  // namespace dorvan::ui
