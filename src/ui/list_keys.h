// A search box above a list: the keys that move through the list go to it,
// so the user can type and pick without leaving the box.
#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace dorvan::ui {

// Sends Up, Down, Page Up and Page Down to `list` (giving it the focus when
// asked); true when the key went there.
inline bool ForwardListKey(QKeyEvent* key, QWidget* list, bool focusList = false) {
  switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      if (focusList) list->setFocus();
      QCoreApplication::sendEvent(list, key);
      return true;
    default:
      return false;
  }
}

}  // namespace dorvan::ui
