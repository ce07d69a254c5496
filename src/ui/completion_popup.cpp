/*
 * Connects an SQL editor's keys, focus and mouse to the completion key controller and paints what
 * it decides. The popup filters the editor's events, turns each key into a stroke and hands it,
 * with the editor's text, caret and selection, to keys_. Any edit that comes back is applied as
 * one undo step, and Sync then repaints the list and places it below the caret. A second panel,
 * the fields list, holds the focus while open: its filter box drives RefilterFields, and accepting
 * a row inserts it through the controller. Ctrl with 1, T, 2 or 3 goes to the object browser when
 * one is attached.
 */
#include "ui/completion_popup.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QShortcut>
#include <QVBoxLayout>

#include "completion/completion_list.h"
#include "ui/object_panels.h"
#include "ui/qt_text.h"
#include "ui/sql_editor.h"

namespace dorvan::ui {

using completion::TKey;
using completion::TKeyStroke;

namespace {

// Used on key release, so letting go of Shift or Ctrl alone never runs the controller's KeyUp.
bool IsModifierKey(int key) {
  return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
         key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
}

// The key as the controller reads it: named keys by their code, everything
// else by the text it types.
TKeyStroke StrokeOf(const QKeyEvent* e) {
  // ctrl and shift are filled for every key, named or not, so Ctrl+Space arrives as kSpace with
  // ctrl set.
  TKeyStroke k;
  k.ctrl = e->modifiers() & Qt::ControlModifier;
  k.shift = e->modifiers() & Qt::ShiftModifier;
  switch (e->key()) {
    case Qt::Key_Space: k.key = TKey::kSpace; return k;
    case Qt::Key_Return:
    case Qt::Key_Enter: k.key = TKey::kEnter; return k;
    case Qt::Key_Tab: k.key = TKey::kTab; return k;
    case Qt::Key_Escape: k.key = TKey::kEscape; return k;
    case Qt::Key_Up: k.key = TKey::kUp; return k;
    case Qt::Key_Down: k.key = TKey::kDown; return k;
    case Qt::Key_PageUp: k.key = TKey::kPageUp; return k;
    case Qt::Key_PageDown: k.key = TKey::kPageDown; return k;
    case Qt::Key_Backspace: k.key = TKey::kBackspace; return k;
    case Qt::Key_Delete: k.key = TKey::kDelete; return k;
    case Qt::Key_F9: k.key = TKey::kF9; return k;
    default: break;
  }
  // Alt with a character is the menus' (mnemonics), never typing.
  const bool alt = e->modifiers() & Qt::AltModifier;
  const QString text = e->text();
  // Only a printable first character without Ctrl or Alt counts as typing: Ctrl+C, or a key with
  // empty text such as a dead key, gives kOther.
  if (!text.isEmpty() && text.at(0).isPrint() && !k.ctrl && !alt) {
    k.key = TKey::kText;
    k.text = S(text);
  } else {
    k.key = TKey::kOther;
  }
  return k;
}

bool IsHeader(const std::string& row) { return completion::IsHeaderRow(row); }

// The type box of the object browser that Ctrl with this key completes; empty for none.
QString ObjectKeyBox(const QKeyEvent* e) {
  // Ctrl must be alone: Ctrl+Shift+1 or Ctrl+Alt+T give an empty box, so those keys go on to the
  // editor.
  if (!(e->modifiers() & Qt::ControlModifier) || (e->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) return {};
  switch (e->key()) {
    case Qt::Key_1:
    case Qt::Key_T: return QStringLiteral("Tables");
    case Qt::Key_2: return QStringLiteral("Views");
    case Qt::Key_3: return QStringLiteral("Procedures");
    default: return {};
  }
}

}  // namespace

// The filter never takes the focus. The list keeps it, and the list's event filter types into the
// filter on its behalf, so the filter's textChanged still fires. The panel stays hidden until
// ShowFields.
TCompletionFieldsPanel::TCompletionFieldsPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("autocomplete fields"));
  setFrameShape(QFrame::Box);
  resize(353, 257);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("edCodeCompleteFilter"));
  filter_->setFocusPolicy(Qt::NoFocus);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("lbAutoCompleteFields"));
  layout->addWidget(filter_);
  layout->addWidget(list_);
  list_->installEventFilter(this);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { emit Accepted(item->text()); });
  hide();
}

bool TCompletionFieldsPanel::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses on the list are handled here; every other event passes through unchanged.
  if (watched != list_ || event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
  auto* e = static_cast<QKeyEvent*>(event);
  switch (e->key()) {
    case Qt::Key_Escape: emit Closed(); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (list_->currentItem()) emit Accepted(list_->currentItem()->text());
      return true;
    case Qt::Key_Backspace:
      // Ctrl+Backspace empties the whole filter, while plain Backspace removes one character.
      if (e->modifiers() & Qt::ControlModifier) filter_->clear();
      else filter_->backspace();
      return true;
    default: break;
  }
  // Identifier characters go to the filter.
  const QString text = e->text();
  // Letters, digits, underscore and brackets (for quoted names) feed the filter; other keys such
  // as arrows or Home fall through to the list's own navigation.
  if (text.size() == 1 && (text.at(0).isLetterOrNumber() || text == "_" || text == "[" || text == "]")) {
    filter_->insert(text);
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

TCompletionPopup::TCompletionPopup(TSqlEditor* editor, const TSchemaCache& cache)
    : QFrame(editor), editor_(editor), schema_(cache) {
  setObjectName(QStringLiteral("auto complete"));
  setFrameShape(QFrame::Box);
  setFocusPolicy(Qt::NoFocus);
  resize(253, 233);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("lvAutoComplete"));
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(list_);
  hide();

  // Parented to the editor rather than to the popup, so the fields list can show while the popup
  // is hidden.
  fields_ = new TCompletionFieldsPanel(editor);
  connect(fields_->Filter(), &QLineEdit::textChanged, this, &TCompletionPopup::RefilterFields);
  connect(fields_, &TCompletionFieldsPanel::Accepted, this, &TCompletionPopup::AcceptField);
  connect(fields_, &TCompletionFieldsPanel::Closed, this, [this] {
    fields_->hide();
    editor_->setFocus();
  });

  // A click selects and gives the focus back; a double click accepts.
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    keys_.Select(list_->row(item));
    editor_->setFocus();
  });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    keys_.Select(list_->row(item));
    AcceptSelected();
  });
  // WidgetShortcut: Ctrl+0 fires only while the editor itself has the focus.
  auto* fieldsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_0), editor, nullptr, nullptr, Qt::WidgetShortcut);
  connect(fieldsKey, &QShortcut::activated, this, &TCompletionPopup::ShowFields);
  // Both are watched because keys and focus arrive at the editor, while mouse clicks arrive at its
  // viewport.
  editor_->installEventFilter(this);
  editor_->viewport()->installEventFilter(this);
  // Another text (a page switch, a load): what the lists showed is gone.
  connect(editor_, &TSqlEditor::TextReplaced, this, [this] {
    keys_.Hide();
    Sync();
    fields_->hide();
  });
}

// Caret and selection are byte offsets, matching the UTF-8 text written into buffer; each caller
// declares buffer right next to the controller call that uses the state.
completion::TEditorState TCompletionPopup::EditorState(std::string& buffer) const {
  buffer = editor_->TextUtf8();
  const TTextRange sel = editor_->SelectionBytes();
  return {buffer, editor_->CaretByte(), {sel.Begin, sel.End}};
}

void TCompletionPopup::ApplyEdit(const completion::TTextEdit& edit) {
  // The undo brackets make the replacement and the caret move a single undo step. The target is
  // the byte range Begin..End, replaced by the text's byte length: Begin 10, End 13 and
  // "customers" turn three bytes into nine.
  editor_->SendScintilla(QsciScintillaBase::SCI_BEGINUNDOACTION);
  editor_->SendScintilla(QsciScintillaBase::SCI_SETTARGETSTART, static_cast<unsigned long>(edit.Begin));
  editor_->SendScintilla(QsciScintillaBase::SCI_SETTARGETEND, static_cast<unsigned long>(edit.End));
  editor_->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, static_cast<unsigned long>(edit.Text.size()),
                         edit.Text.c_str());
  editor_->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(edit.CaretAfter));
  editor_->SendScintilla(QsciScintillaBase::SCI_ENDUNDOACTION);
}

void TCompletionPopup::AcceptSelected() {
  if (auto edit = keys_.Accept()) ApplyEdit(*edit);
  Sync();
  editor_->setFocus();
}

// Scintilla gives the top of the caret's line in viewport coordinates; adding that line's height
// gives the point just below it, which is then mapped into the editor's coordinates, where this
// child widget lives.
QPoint TCompletionPopup::CaretPoint() const {
  const auto pos = static_cast<unsigned long>(editor_->CaretByte());
  const int x = static_cast<int>(editor_->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0ul, pos));
  const int y = static_cast<int>(editor_->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0ul, pos));
  const int line = editor_->LineOfByte(pos);
  const int h = static_cast<int>(editor_->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, line));
  return editor_->viewport()->mapTo(editor_, QPoint(x, y + h));
}

void TCompletionPopup::Sync() {
  // The alert is taken and emitted even when the list is about to be hidden.
  const std::string alert = keys_.TakeAlert();
  if (!alert.empty()) emit AlertRequested(Q(alert));
  if (!keys_.Shown()) {
    hide();
    return;
  }
  const auto& rows = keys_.List().Rows;
  // The rows are rebuilt only when they differ from those shown, so moving the selection never
  // clears and refills the list.
  if (rows != shownRows_) {
    list_->setUpdatesEnabled(false);
    list_->clear();
    for (const std::string& row : rows) {
      auto* item = new QListWidgetItem(Q(row), list_);
      if (IsHeader(row)) {
        QFont f = item->font();
        f.setItalic(true);
        item->setFont(f);
        item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
      }
    }
    list_->setUpdatesEnabled(true);
    shownRows_ = rows;
  }
  // A negative selection leaves the list's current row as it was.
  if (keys_.Selected() >= 0) {
    list_->setCurrentRow(keys_.Selected());
    list_->scrollToItem(list_->currentItem(), QAbstractItemView::PositionAtCenter);
  }
  // Below the caret; above it where the editor ends; never past its right edge.
  QPoint p = CaretPoint();
  const QRect area = editor_->viewport()->geometry();  // the scroll bars are no room
  // The height goes back to 233 on every call, so an earlier shrink does not stick. With the
  // area's bottom at 300 and the caret point at y 280, 280+233 overflows and 280-253 is 27, so the
  // popup moves up to 27. At y 250, 250-253 is negative, so it shrinks to max(80, 50), which is
  // 80.
  resize(width(), 233);
  if (p.y() + height() > area.bottom()) {
    if (p.y() - height() - 20 >= 0) p.ry() -= height() + 20;
    else resize(width(), std::max(80, area.bottom() - p.y()));  // a short editor: as much as fits below
  }
  // With an area 400 wide, a popup 253 wide and the caret at x 300, x becomes 147; an area
  // narrower than the popup gives 0.
  p.setX(std::max(0, std::min(p.x(), area.width() - width())));
  move(p);
  show();
  raise();
}

void TCompletionPopup::ShowFields() {
  std::string buffer;
  // When the controller reports no fields, nothing opens. Otherwise the main list is hidden and
  // the filter emptied before the rows are filled.
  if (!keys_.RefreshFields(EditorState(buffer))) return;
  keys_.Hide();
  Sync();
  fields_->Filter()->clear();
  RefilterFields();
  QPoint p = CaretPoint();
  p.setX(std::max(0, std::min(p.x(), editor_->width() - fields_->width())));
  fields_->move(p);
  fields_->show();
  fields_->raise();
  // The list takes the focus so that the panel's event filter receives the typed keys.
  fields_->List()->setFocus();
}

void TCompletionPopup::RefreshFields() {
  std::string buffer;
  keys_.RefreshFields(EditorState(buffer));
  if (fields_->isVisible()) RefilterFields();
}

void TCompletionPopup::CompleteObjectName(const QString& typeBox) {
  // Without an attached browser or an open project this does nothing, though the key is still
  // consumed in eventFilter.
  if (!objects_ || !objects_->Browser().HasProject()) return;
  keys_.Hide();
  Sync();
  TObjectsF8Panel* f8 = objects_->F8Panel();
  const QString previous = f8->SelectedName();
  // Only the requested type box stays checked; the name selected before is chosen again after
  // opening.
  for (const QString& caption : {QStringLiteral("Tables"), QStringLiteral("Views"), QStringLiteral("Procedures"),
                                 QStringLiteral("Triggers")})
    if (QCheckBox* box = f8->TypeBox(caption)) box->setChecked(caption == typeBox);
  f8->Open(f8->Filter()->text(), TReceiveTargetF8::rtCode1);
  if (!previous.isEmpty()) f8->SelectName(previous);
}

void TCompletionPopup::RefilterFields() {
  // The previous row is kept by exact text; otherwise the first row is chosen, and an empty list
  // is left with no current row.
  const QString previous = fields_->List()->currentItem() ? fields_->List()->currentItem()->text() : QString();
  fields_->List()->clear();
  for (const std::string& row : keys_.FilterFields(S(fields_->Filter()->text()))) fields_->List()->addItem(Q(row));
  const auto found = fields_->List()->findItems(previous, Qt::MatchExactly);
  if (!found.isEmpty()) fields_->List()->setCurrentItem(found.front());
  else if (fields_->List()->count() > 0) fields_->List()->setCurrentRow(0);
}

void TCompletionPopup::AcceptField(const QString& row) {
  fields_->hide();
  std::string buffer;
  ApplyEdit(keys_.AcceptField(S(row), EditorState(buffer)));
  fields_->Filter()->clear();
  editor_->setFocus();
}

bool TCompletionPopup::eventFilter(QObject* watched, QEvent* event) {
  // While the editor is being destroyed it is no editor any more.
  if (!qobject_cast<TSqlEditor*>(static_cast<QObject*>(editor_))) return false;
  // A press hides the list. A release runs KeyUp with an empty stroke, so the analysis follows
  // wherever the click put the caret.
  if (watched == editor_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      keys_.Hide();
      Sync();
    } else if (event->type() == QEvent::MouseButtonRelease) {
      // The click may have moved the caret: the analysis follows it, as
      // after a key (with no key).
      std::string buffer;
      keys_.Hide();
      keys_.KeyUp({}, EditorState(buffer));
      Sync();
    }
    return QFrame::eventFilter(watched, event);
  }
  if (watched != editor_) return QFrame::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::FocusOut:
      // The list's own clicks hand the focus straight back.
      if (!list_->underMouse()) {
        keys_.Hide();
        Sync();
      }
      break;
    case QEvent::ShortcutOverride: {
      // While the list shows, its keys are the editor's, not the window's shortcuts.
      auto* e = static_cast<QKeyEvent*>(event);
      // Accepting ShortcutOverride makes Qt deliver the key to the editor as a KeyPress instead of
      // firing a window shortcut. This covers named keys only; text and other keys still reach the
      // shortcuts.
      if (keys_.Shown() || fields_->isVisible()) {
        const TKeyStroke k = StrokeOf(e);
        if (k.key != TKey::kOther && k.key != TKey::kText) e->accept();
      }
      if (objects_ && !ObjectKeyBox(e).isEmpty()) e->accept();  // before the window's own Ctrl+1
      break;
    }
    case QEvent::KeyPress: {
      auto* e = static_cast<QKeyEvent*>(event);
      // Object keys are checked before the fields list, so Ctrl+1 works even while that list is
      // open.
      if (const QString box = ObjectKeyBox(e); objects_ && !box.isEmpty()) {
        CompleteObjectName(box);
        return true;
      }
      const TKeyStroke k = StrokeOf(e);
      if (fields_->isVisible()) {
        // The fields list follows the editor's keys while it is open.
        QListWidget* fl = fields_->List();
        // Up and Down move one row, PageUp and PageDown move eight, clamped to the list: row 3 of
        // 5 with PageDown goes to 4, and an empty list clamps to 0.
        const int step = k.key == TKey::kUp ? -1 : k.key == TKey::kDown ? 1 : k.key == TKey::kPageUp ? -8
                         : k.key == TKey::kPageDown ? 8 : 0;
        if (step != 0) {
          fl->setCurrentRow(std::clamp(fl->currentRow() + step, 0, std::max(0, fl->count() - 1)));
          return true;
        }
        if (k.key == TKey::kEscape) {
          fields_->hide();
          return true;
        }
        // Enter and Space are swallowed after accepting. A dot returns false, so the editor still
        // types the dot after the inserted field.
        if ((k.key == TKey::kEnter || k.key == TKey::kSpace || k.text == ".") && fl->currentItem()) {
          AcceptField(fl->currentItem()->text());
          return k.text != ".";
        }
      }
      std::string buffer;
      // Every other key reaches the controller before the editor. Its edit is applied, the list is
      // synced, and consume decides whether the editor still gets the key.
      completion::TKeyDownAction action = keys_.KeyDown(k, EditorState(buffer));
      if (action.edit) ApplyEdit(*action.edit);
      Sync();
      if (action.consume) return true;
      break;
    }
    case QEvent::KeyRelease: {
      auto* e = static_cast<QKeyEvent*>(event);
      // Auto-repeat releases are skipped, so KeyUp runs once for each real release, after the
      // editor has already handled the press.
      if (IsModifierKey(e->key()) || e->isAutoRepeat()) break;
      std::string buffer;
      keys_.KeyUp(StrokeOf(e), EditorState(buffer));
      Sync();
      break;
    }
    default: break;
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace dorvan::ui
