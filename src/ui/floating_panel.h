// A panel that floats over the main window's client area: a framed box with
// a caption line and a close button, placed by its owner.
#pragma once

#include <QFrame>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace dorvan::ui {

class TFloatingPanel : public QFrame {
  Q_OBJECT
 public:
  TFloatingPanel(const QString& caption, QWidget* parent);
  QVBoxLayout* Body() const { return body_; }
  QToolButton* CloseButton() const { return close_; }
  // Places the panel `right` pixels from the parent's right edge with its
  // bottom `bottom` pixels above the parent's bottom edge, and shows it.
  void ShowAtBottomRight(int right, int bottom);
  void ShowCentred();

 signals:
  void Closed();

 private:
  QVBoxLayout* body_;
  QToolButton* close_;
};

}  // namespace dorvan::ui
