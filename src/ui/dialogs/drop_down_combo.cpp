/*
 * Sets the application's wait cursor while a TBusyCursor lives and restores it when it is
 * destroyed.
 */
#include "ui/dialogs/drop_down_combo.h"

#include <QApplication>
#include <QCursor>

namespace dorvan {

TBusyCursor::TBusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
TBusyCursor::~TBusyCursor() { QApplication::restoreOverrideCursor(); }

}  // namespace dorvan
