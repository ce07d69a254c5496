// The schema diagram window: the tables of the open project's object cache
// as boxes with their columns and an arrow for every foreign key, as the
// diagram core lays them out (SVG), with zoom, pan and saving as SVG or PNG.
// A top-level window owned by the main window; the object panels open it
// ("Schema diagram...", a table's "Diagram of this table and its
// neighbours") and tell it when the objects list was refreshed.
//
// Before drawing, the cache's foreign keys must be known: a cache that knows
// none (an older gateway or cache file) is refreshed once through the usual
// refresh, and when the gateway still sends none the window says so above the
// tables it draws. More than kDiagramAskAbove tables ask which to show.
#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diagram/schema_diagram.h"

class QCheckBox;
class QGraphicsScene;
class QGraphicsSvgItem;
class QGraphicsView;
class QLabel;
class QPushButton;
class QSvgRenderer;
class QToolButton;

namespace dorvan {
class TObjectBrowser;
class TQtNotifier;
class TWork;
class TWorkers;
}  // namespace dorvan

namespace dorvan::ui {

class TSchemaDiagramWindow : public QWidget {
  Q_OBJECT
 public:
  // Diagrams of up to this many tables are laid out at once; larger ones on
  // a worker while the window says "Laying out N tables...".
  static constexpr size_t kLayoutAtOnceUpTo = 20;

  TSchemaDiagramWindow(TObjectBrowser& browser, TWorkers& workers, TQtNotifier& notifier, QWidget* owner);
  ~TSchemaDiagramWindow() override;

  // How the window asks for the objects list anew (the object panels' refresh).
  std::function<void()> RefreshObjects;

  // "Schema diagram...": every table (and view, when "Views" is checked).
  void ShowSchema();
  // A table and the tables one foreign key away from it.
  void ShowNeighbours(const std::string& table);
  // "Tables...": the table choice over the whole schema, the shown tables
  // checked; cancelling changes nothing.
  void ChooseTables();
  // An objects refresh ended (whatever its end).
  void RefreshEnded();
  // Another project (or none): the drawing goes, the window hides.
  void ProjectChanged();

  // Zoom: 1.0 is the diagram's own size.
  void ZoomIn();
  void ZoomOut();
  // The whole diagram in the window, never above its own size; the window
  // keeps fitting while it is resized, until zoomed by hand. A new diagram
  // opens fitted as far as its boxes stay legible.
  void Fit();
  void SetScale(double scale);
  double Scale() const { return scale_; }

  // The SVG text as the core made it; the picture rendered at `factor`
  // times the diagram's own size. False after the error was shown.
  bool SaveSvg(const std::filesystem::path& file);
  bool SavePng(const std::filesystem::path& file, double factor);

  // What is shown: the diagram (also while it is laid out), the SVG text
  // given to the renderer, whether a layout runs.
  const TSchemaDiagram& Diagram() const { return diagram_; }
  const std::string& SvgText() const { return svg_; }
  bool LayingOut() const;
  QGraphicsView* View() const { return view_; }
  QGraphicsSvgItem* Item() const { return item_; }
  QCheckBox* ViewsBox() const { return views_; }
  QLabel* Note() const { return note_; }
  QLabel* Status() const { return status_; }
  QLabel* ZoomText() const { return zoom_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the window draws: every table, a table and its neighbours, or the
  // tables chosen by name.
  enum class TScope { All, Neighbours, Chosen };
  void Open(TScope scope, std::vector<std::string> names);
  void Draw();
  void Layout(TSchemaDiagram diagram);
  void StartLayout();
  void ShowSvg(std::string svg);
  void ShowFailure(const QString& text);
  void ViewsToggled(bool on);
  void ApplyFit();
  void ShowZoom();
  void AskSaveSvg();
  void AskSavePng(double factor);
  void SetStatus(const QString& text);
  void SetNote(const QString& text);

  TObjectBrowser& browser_;
  TWorkers& workers_;
  TQtNotifier& notifier_;

  TScope scope_ = TScope::All;
  std::vector<std::string> names_;
  // What the diagram shown (or being laid out) was made of.
  TScope drawnScope_ = TScope::All;
  std::vector<std::string> drawnNames_;
  bool refreshAsked_ = false;  // once per project
  bool waitingForRefresh_ = false;
  QString missing_;  // chosen names the cache no longer has

  TSchemaDiagram diagram_;
  std::string svg_;
  std::shared_ptr<TWork> layout_;
  bool layoutPending_ = false;
  unsigned layoutGeneration_ = 0;

  double scale_ = 1.0;
  // How a resized window zooms: not at all (zoomed by hand), to the whole
  // diagram ("Fit"), or as a new diagram opens.
  enum class TFitting { None, Whole, Legible };
  TFitting fitting_ = TFitting::Legible;
  std::filesystem::path saveFolder_;

  QCheckBox* views_;
  QPushButton* tables_;
  QToolButton* zoomOut_;
  QToolButton* zoomIn_;
  QToolButton* fit_;
  QLabel* zoom_;
  QPushButton* saveSvg_;
  QToolButton* savePng_;
  QLabel* note_;
  QLabel* status_;
  QGraphicsView* view_;
  QGraphicsScene* scene_;
  QSvgRenderer* renderer_;
  QGraphicsSvgItem* item_ = nullptr;
  // Handlers of layouts run only while the window lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace dorvan::ui
