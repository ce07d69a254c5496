/*
 * Maps named properties onto the Qt widgets under an owner widget. Each call looks the control up
 * by object name, case-insensitive, the owner first and then its descendants, and dispatches on
 * the property and the widget's class through qobject_cast. A property the widget's class does not
 * carry is left untouched by Set and left at its default in Get's result. Get and Set mirror each
 * other, so values read from one window can be written back into another whose widgets have the
 * same object names.
 */
#include "ui/widget_properties.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>
#include <cmath>

#include "ui/qt_text.h"
#include "util/text.h"

namespace dorvan::ui {

namespace {

// Memo text goes to and from Lines through these two helpers; lines are joined with "\n".
std::vector<std::string> LinesOf(const QString& text) { return SplitTextLines(S(text)); }
QString JoinLines(const std::vector<std::string>& lines) { return Q(Join(lines, "\n")); }

// A combo's items are what it lists; an item may carry its own value.
std::string ItemValue(const QComboBox* c, int i) {
  // An item added with data reports that data, otherwise its shown text; Set fills both with the
  // same line, so a written list reads back unchanged.
  const QVariant data = c->itemData(i);
  return data.isValid() ? S(data.toString()) : S(c->itemText(i));
}

}  // namespace

QWidget* TWidgetProperties::Widget(const std::string& control) const {
  // The owner is held through QPointer, so once it is destroyed every lookup finds nothing.
  if (!owner_) return nullptr;
  const QString name = Q(control);
  if (owner_->objectName().compare(name, Qt::CaseInsensitive) == 0) return owner_;
  // findChildren searches recursively; when two widgets share a name, the first in its order wins.
  for (QWidget* w : owner_->findChildren<QWidget*>()) {
    if (w->objectName().compare(name, Qt::CaseInsensitive) == 0) return w;
  }
  return nullptr;
}

std::optional<TControlKind> TWidgetProperties::FindControl(const std::string& control) {
  QWidget* w = Widget(control);
  if (!w) return std::nullopt;
  // Combos and list widgets both count as List; any class not tested here counts as Other.
  if (qobject_cast<QComboBox*>(w) || qobject_cast<QListWidget*>(w)) return TControlKind::List;
  if (qobject_cast<QTreeWidget*>(w)) return TControlKind::ListView;
  if (qobject_cast<QPlainTextEdit*>(w)) return TControlKind::Memo;
  return TControlKind::Other;
}

std::string TWidgetProperties::ClassName(const std::string& control) {
  QWidget* w = Widget(control);
  // The widget's Qt class name, such as QLineEdit; empty when no widget matches.
  return w ? w->metaObject()->className() : std::string();
}

TPropertyValue TWidgetProperties::Get(const std::string& control, TPropertyKind property) {
  TPropertyValue v;
  QWidget* w = Widget(control);
  // An unknown control yields a default-constructed value.
  if (!w) return v;
  switch (property) {
    case TPropertyKind::Text:
      // The first class that matches supplies the text, tested as line edit, combo, plain text,
      // then any button.
      if (auto* e = qobject_cast<QLineEdit*>(w)) v.Text = S(e->text());
      else if (auto* c = qobject_cast<QComboBox*>(w)) v.Text = S(c->currentText());
      else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) v.Text = S(p->toPlainText());
      else if (auto* b = qobject_cast<QAbstractButton*>(w)) v.Text = S(b->text());
      break;
    case TPropertyKind::ItemIndex:
      if (auto* c = qobject_cast<QComboBox*>(w)) v.Number = c->currentIndex();
      else if (auto* l = qobject_cast<QListWidget*>(w)) v.Number = l->currentRow();
      break;
    case TPropertyKind::Checked:
      if (auto* b = qobject_cast<QAbstractButton*>(w)) v.Checked = b->isChecked();
      break;
    case TPropertyKind::Items:
      if (auto* c = qobject_cast<QComboBox*>(w)) {
        // Combo items are read through ItemValue, so an item's data wins over its caption.
        for (int i = 0; i < c->count(); ++i) v.Lines.push_back(ItemValue(c, i));
      } else if (auto* l = qobject_cast<QListWidget*>(w)) {
        for (int i = 0; i < l->count(); ++i) v.Lines.push_back(S(l->item(i)->text()));
      } else if (auto* t = qobject_cast<QTreeWidget*>(w)) {
        // Only top-level tree items are read: column 0 gives the caption and check state, the
        // remaining columns the sub-items in order.
        for (int i = 0; i < t->topLevelItemCount(); ++i) {
          const QTreeWidgetItem* item = t->topLevelItem(i);
          TListViewItem li;
          li.Checked = item->checkState(0) == Qt::Checked;
          li.Caption = S(item->text(0));
          for (int c = 1; c < t->columnCount(); ++c) li.SubItems.push_back(S(item->text(c)));
          li.Selected = item->isSelected();
          v.ListItems.push_back(std::move(li));
        }
      }
      break;
    case TPropertyKind::Lines:
      if (auto* p = qobject_cast<QPlainTextEdit*>(w)) v.Lines = LinesOf(p->toPlainText());
      break;
    case TPropertyKind::Value:
      // Both spin boxes report through the numeric Value field; a QSpinBox's int converts to it.
      if (auto* s = qobject_cast<QSpinBox*>(w)) v.Value = s->value();
      else if (auto* d = qobject_cast<QDoubleSpinBox*>(w)) v.Value = d->value();
      break;
    case TPropertyKind::Date:
      if (auto* d = qobject_cast<QDateTimeEdit*>(w)) {
        const QDateTime t = d->dateTime();
        // Every field down to milliseconds is kept, so Set can rebuild the same date and time.
        v.Date = TLocalDateTime{t.date().year(), t.date().month(), t.date().day(), t.time().hour(),
                                t.time().minute(), t.time().second(), t.time().msec()};
      }
      break;
    // Geometry is in pixels relative to the parent, as QWidget reports it.
    case TPropertyKind::Width: v.Number = w->width(); break;
    case TPropertyKind::Height: v.Number = w->height(); break;
    case TPropertyKind::Left: v.Number = w->x(); break;
    case TPropertyKind::Top: v.Number = w->y(); break;
    case TPropertyKind::Columns:
      if (auto* t = qobject_cast<QTreeWidget*>(w)) {
        // One width per tree column, column 0 first.
        for (int c = 0; c < t->columnCount(); ++c) v.Widths.push_back(t->columnWidth(c));
      }
      break;
    case TPropertyKind::Unknown: break;
  }
  return v;
}

void TWidgetProperties::Set(const std::string& control, TPropertyKind property, const TPropertyValue& v) {
  QWidget* w = Widget(control);
  if (!w) return;
  switch (property) {
    case TPropertyKind::Text:
      if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(Q(v.Text));
      else if (auto* c = qobject_cast<QComboBox*>(w)) c->setCurrentText(Q(v.Text));
      else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) p->setPlainText(Q(v.Text));
      else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(Q(v.Text));
      break;
    case TPropertyKind::ItemIndex:
      if (auto* c = qobject_cast<QComboBox*>(w)) c->setCurrentIndex(v.Number);
      else if (auto* l = qobject_cast<QListWidget*>(w)) l->setCurrentRow(v.Number);
      break;
    case TPropertyKind::Checked:
      if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // Without firing the click handlers.
        const QSignalBlocker block(b);
        b->setChecked(v.Checked);
      }
      break;
    case TPropertyKind::Items:
      if (auto* c = qobject_cast<QComboBox*>(w)) {
        // The combo's signals are blocked while it is refilled, so its handlers see no index
        // change; the list widget and tree are refilled without blocking.
        const QSignalBlocker block(c);
        c->clear();
        for (const std::string& line : v.Lines) c->addItem(Q(line), Q(line));
      } else if (auto* l = qobject_cast<QListWidget*>(w)) {
        l->clear();
        for (const std::string& line : v.Lines) l->addItem(Q(line));
      } else if (auto* t = qobject_cast<QTreeWidget*>(w)) {
        t->clear();
        for (const TListViewItem& li : v.ListItems) {
          auto* item = new QTreeWidgetItem(t);
          item->setText(0, Q(li.Caption));
          // Every item gets a check state, which also gives it a checkbox in column 0.
          item->setCheckState(0, li.Checked ? Qt::Checked : Qt::Unchecked);
          // Sub-item c goes to column c+1, matching how Get reads them.
          for (size_t c = 0; c < li.SubItems.size(); ++c) item->setText(static_cast<int>(c) + 1, Q(li.SubItems[c]));
          item->setSelected(li.Selected);
        }
      }
      break;
    case TPropertyKind::Lines:
      if (auto* p = qobject_cast<QPlainTextEdit*>(w)) p->setPlainText(JoinLines(v.Lines));
      break;
    case TPropertyKind::Value:
      // A spin box takes the value rounded to the nearest integer, halves away from zero: 2.5
      // becomes 3, -2.5 becomes -3.
      if (auto* s = qobject_cast<QSpinBox*>(w)) s->setValue(static_cast<int>(std::lround(v.Value)));
      else if (auto* d = qobject_cast<QDoubleSpinBox*>(w)) d->setValue(v.Value);
      break;
    case TPropertyKind::Date:
      if (auto* d = qobject_cast<QDateTimeEdit*>(w)) {
        d->setDateTime(QDateTime(QDate(v.Date.Year, v.Date.Month, v.Date.Day),
                                 QTime(v.Date.Hour, v.Date.Minute, v.Date.Second, v.Date.Millisecond)));
      }
      break;
    // Width and Height keep the other dimension; Left and Top keep the other coordinate.
    case TPropertyKind::Width: w->resize(v.Number, w->height()); break;
    case TPropertyKind::Height: w->resize(w->width(), v.Number); break;
    case TPropertyKind::Left: w->move(v.Number, w->y()); break;
    case TPropertyKind::Top: w->move(w->x(), v.Number); break;
    case TPropertyKind::Columns:
      if (auto* t = qobject_cast<QTreeWidget*>(w)) {
        // Widths past the tree's column count are ignored and a width of 0 or less leaves that
        // column as it is; e.g. {0, 120} on three columns changes only column 1.
        for (size_t c = 0; c < v.Widths.size() && static_cast<int>(c) < t->columnCount(); ++c)
          if (v.Widths[c] > 0) t->setColumnWidth(static_cast<int>(c), v.Widths[c]);
      }
      break;
    case TPropertyKind::Unknown: break;
  }
}

}  // namespace dorvan::ui
