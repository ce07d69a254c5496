/*
 * Drives the completion list from the editor's key events. KeyDown runs before a key reaches the
 * editor and decides whether the key moves the selection, accepts a row or closes the list. KeyUp
 * runs after the editor has changed the text: it reparses the statement through Rebuild and
 * decides whether the list pops up or goes away. Both share the parsed context, the list and the
 * shown flag, and the key KeyDown records is read, then cleared, by the KeyUp that follows it. A
 * separate fields list gathers table.field rows of the referenced tables and inserts a chosen
 * field with commas around it.
 */
#include "completion/completion_keys.h"

#include <algorithm>
#include <utility>

#include "completion/sql_words.h"
#include "util/text.h"

namespace dorvan::completion {

namespace {

// A lead byte of 0x80 or above counts as a letter, so a UTF-8 letter such as "é" counts as typing
// just like an ASCII one; only the first byte is tested.
bool IsLetterText(std::string_view s) {
  if (s.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Only a single ASCII digit counts; a text of two characters is never a digit key.
bool IsDigitText(std::string_view s) { return s.size() == 1 && s[0] >= '0' && s[0] <= '9'; }

// Characters that accept the selected row and are then typed: the
// punctuation that ends a name (the symbols of shifted digits included).
bool AcceptsAndTypes(std::string_view s) {
  static constexpr std::string_view kChars = ".,=-*+/()!%^&";
  return s.size() == 1 && kChars.find(s[0]) != std::string_view::npos;
}

}  // namespace

// The selected row's text is kept before the reparse, so the new list can select the same row
// again when it still fits the typed word.
void TCompletionKeys::Rebuild(const TEditorState& editor) {
  std::string previous;
  if (list_.Selected >= 0 && static_cast<size_t>(list_.Selected) < list_.Rows.size())
    previous = list_.Rows[static_cast<size_t>(list_.Selected)];
  context_.ParseSql_All(editor.text, editor.caret, editor.selection, schema_);
  list_ = PrepareAutocomplete_ListView(context_, schema_, previous);
  // An alert is raised only when it differs from the last rebuild's, so typing on after an
  // unresolved qualifier reports it once. lastAlert_ also takes empty values, so the same alert
  // after a clean rebuild is raised again.
  if (list_.Alert != lastAlert_) alert_ = list_.Alert;
  lastAlert_ = list_.Alert;
}

bool ListWouldShow(const TSqlContext& c, const TCompletionList& list, bool force) {
  if (c.InString || c.InComment) return false;
  if (force) return true;
  // With a blank word the list shows only when the list asked to show at zero characters, as for
  // data types after "declare" or "into" after "insert".
  if (!list.autocomplete_at_0_chars_needed && IsBlankText(c.WordAtCaret)) return false;
  return !IsDigits(c.WordAtCaret) && !list.autocomplete_disabled_needed;
}

// PopUp only reads the context and list of the last Rebuild, so callers rebuild first. Inside a
// string nothing happens even when forced. A number typed without force closes an open list, so
// typing "10" hides it.
void TCompletionKeys::PopUp(bool force) {
  if (context_.InString) return;
  if (!force && IsDigits(context_.WordAtCaret)) {
    Hide();
    return;
  }
  if (!ListWouldShow(context_, list_, force)) return;
  shown_ = true;
  // The word the list popped up on; KeyUp closes the list once the caret's word differs from it.
  popupOnWord_ = context_.WordAtCaret;
}

void TCompletionKeys::Hide() {
  shown_ = false;
  // The hit flags are reset so that a reopened list again needs two presses past its first or last
  // row to close.
  hitTop_ = hitBottom_ = false;
}

void TCompletionKeys::Select(int row) {
  if (list_.Rows.empty()) return;
  // Clamped to the rows: with 5 rows and row 2 selected, Page Down by 8 selects row 4 and Page Up
  // selects row 0.
  list_.Selected = std::clamp(row, 0, static_cast<int>(list_.Rows.size()) - 1);
}

std::string TCompletionKeys::TakeAlert() { return std::exchange(alert_, std::string()); }

// Returns none and leaves the list shown when the selection is out of range or is a header, for
// which AcceptedRowText gives empty text.
std::optional<TTextEdit> TCompletionKeys::Accept() {
  if (list_.Selected < 0 || static_cast<size_t>(list_.Selected) >= list_.Rows.size()) return std::nullopt;
  std::string text = AcceptedRowText(list_.Rows[static_cast<size_t>(list_.Selected)]);
  if (text.empty()) return std::nullopt;
  Hide();
  TTextEdit edit = ReplaceWordAtCaret(context_, schema_, text);
  // The selection is reset, so a Rebuild that follows passes no previous row.
  list_.Selected = -1;
  return edit;
}

TKeyDownAction TCompletionKeys::KeyDown(const TKeyStroke& key, const TEditorState& editor) {
  TKeyDownAction action;
  // Recorded for the next KeyUp: a typed ".", "," or "_" makes it pop the list up.
  keyPressed_ = key.text;
  underscorePressed_ = key.text == "_";
  const bool ctrlSpace = key.key == TKey::kSpace && key.ctrl;
  if (ctrlSpace) {
    // Ctrl+Space never types a blank; with the list hidden it forces it open.
    action.consume = true;
    // In a comment Ctrl+Space is swallowed and does nothing. Elsewhere the context is reparsed
    // before the forced pop-up, because the last rebuild may be stale.
    if (!shown_ && !TSqlContext::IsEditorInSqlComment(editor.text, editor.caret)) {
      Rebuild(editor);
      PopUp(true);
    }
    return action;
  }
  // While the list is hidden, every key except Ctrl+Space reaches the editor untouched.
  if (!shown_) return action;
  // Ctrl with a key is a command of the editor or the window (Ctrl+Enter runs).
  if (key.ctrl) {
    Hide();
    return action;
  }
  // A selection of -1 or past the rows counts as a header, so it accepts nothing.
  const bool header = list_.Selected < 0 || static_cast<size_t>(list_.Selected) >= list_.Rows.size() ||
                      IsHeaderRow(list_.Rows[static_cast<size_t>(list_.Selected)]);
  // Keys that also type something accept only a row that begins with the
  // typed word: "Name," stays "Name," when the row is "quotename".
  // A typed reserved word ("as", "is") is kept: only Enter or Tab put
  // another row in its place.
  const std::string rowName = header ? std::string() : RowName(list_.Rows[static_cast<size_t>(list_.Selected)]);
  // Example: typed "na" with row "name" fits. Typed "as" with row "asc" does not fit, because "as"
  // is reserved; row "as" itself does fit.
  const bool fits = !header && StartsWith(rowName, list_.TypedWord) &&
                    (rowName == list_.TypedWord || !IsReservedWord(list_.TypedWord));
  switch (key.key) {
    case TKey::kUp: Select(list_.Selected - 1); action.consume = true; return action;
    case TKey::kDown: Select(list_.Selected + 1); action.consume = true; return action;
    case TKey::kPageUp: Select(list_.Selected - PageRows); action.consume = true; return action;
    case TKey::kPageDown: Select(list_.Selected + PageRows); action.consume = true; return action;
    case TKey::kEscape: Hide(); action.consume = true; return action;
    case TKey::kSpace:
      if (!AcceptWithPunctuation) {
        Hide();
        return action;
      }
      [[fallthrough]];
    case TKey::kEnter:
    case TKey::kTab:
      // A header row accepts nothing: the list goes and the key is typed.
      if (header || (key.key == TKey::kSpace &&
                     (!fits || IsSpacedKeywordRow(list_.Rows[static_cast<size_t>(list_.Selected)])))) {
        Hide();
        return action;
      }
      // Space accepts and is typed after the name, so the list does not
      // come back on the word just accepted.
      action.consume = key.key != TKey::kSpace;
      action.edit = Accept();
      return action;
    case TKey::kText:
      // Only the punctuation of AcceptsAndTypes reacts here; other characters are left to KeyUp.
      // The key is never consumed, so it is typed after the accepted name.
      if (!AcceptsAndTypes(key.text)) return action;
      if (!AcceptWithPunctuation) Hide();
      else if (fits) action.edit = Accept();
      return action;
    default: return action;
  }
}

void TCompletionKeys::KeyUp(const TKeyStroke& keyIn, const TEditorState& editor) {
  // A copy, so a Ctrl+Space can be blanked below without changing the caller's stroke.
  TKeyStroke key = keyIn;
  if (!Enabled) return;
  // The context is marked as in a comment without a reparse, so ListWouldShow refuses there even
  // when forced.
  if (TSqlContext::IsEditorInSqlComment(editor.text, editor.caret)) {
    context_.InComment = true;
    Hide();
    return;
  }
  const bool moves = key.key == TKey::kUp || key.key == TKey::kDown || key.key == TKey::kPageUp ||
                     key.key == TKey::kPageDown;
  // Enter and F9 do not reparse, and neither do moves within a shown list, where a reparse could
  // change the selection the move just made.
  if (!(key.key == TKey::kF9 || key.key == TKey::kEnter || (moves && shown_))) Rebuild(editor);

  // Ctrl+Space was handled on key down; blanking the stroke keeps the Ctrl test below from hiding
  // the list it just opened.
  if (key.key == TKey::kSpace && key.ctrl) key = TKeyStroke{};
  else if ((key.ctrl || key.shift) && !(key.key == TKey::kText && IsLetterText(key.text) && !key.ctrl)) Hide();
  // Shift with a letter types a capital: that is typing, not a command.

  const bool letter = key.key == TKey::kText && IsLetterText(key.text) && !key.ctrl;
  const bool digit = key.key == TKey::kText && IsDigitText(key.text);
  const bool typing = letter || digit || key.key == TKey::kBackspace || key.key == TKey::kDelete || underscorePressed_;
  // While typing, the tracked word follows the caret's word. Any other key that leaves the caret
  // on a different word closes the list.
  if (typing) {
    if (shown_) popupOnWord_ = context_.WordAtCaret;
  } else if (shown_ && context_.WordAtCaret != popupOnWord_) {
    Hide();
  }
  const bool dot = keyPressed_ == "." || keyPressed_ == ",";
  // Space and typing pop up only at the end of a word, with nothing to the right of the caret, and
  // without force, so ListWouldShow still applies.
  if (!shown_ && key.key == TKey::kSpace && context_.WordRightOfCaret.empty()) PopUp(false);
  if ((letter || digit || underscorePressed_ || dot) && context_.WordRightOfCaret.empty()) PopUp(false);
  if (shown_ && key.key == TKey::kDelete && IsBlankText(context_.WordAtCaret)) Hide();
  if (key.key == TKey::kText && key.text == ")") Hide();

  // Up once more on the first row (or Down on the last) closes the list.
  const int last = static_cast<int>(list_.Rows.size()) - 1;
  // The first Up on row 0 only arms hitTop_ and the second one closes the list. Any other key
  // disarms it; Down and hitBottom_ work the same way.
  if (shown_ && (key.key == TKey::kUp || key.key == TKey::kPageUp)) {
    if (list_.Selected <= 0) {
      if (hitTop_) Hide();
      else hitTop_ = true;
    }
  } else {
    hitTop_ = false;
  }
  if (shown_ && (key.key == TKey::kDown || key.key == TKey::kPageDown)) {
    if (list_.Selected >= last) {
      if (hitBottom_) Hide();
      else hitBottom_ = true;
    }
  } else {
    hitBottom_ = false;
  }
  // A hidden list keeps no selection, so the next Rebuild carries no previous row into the new
  // list.
  if (!shown_) list_.Selected = -1;
  keyPressed_.clear();
  underscorePressed_ = false;
}

// Each field is prefixed with its table's name and the whole list is sorted, so the fields of one
// table stay together.
bool TCompletionKeys::RefreshFields(const TEditorState& editor) {
  if (TSqlContext::IsEditorInSqlComment(editor.text, editor.caret)) return false;
  context_.ParseSql_All(editor.text, editor.caret, editor.selection, schema_);
  fields_.clear();
  for (const std::string& table : context_.ReferencedTables)
    for (const std::string& f : FieldsOfNamedTable(schema_, table)) fields_.push_back(table + "." + f);
  std::sort(fields_.begin(), fields_.end());
  return true;
}

std::vector<std::string> TCompletionKeys::FilterFields(std::string_view filter) const {
  std::vector<std::string> out;
  for (const std::string& f : fields_)
    if (filter.empty() || IContains(f, filter)) out.push_back(f);
  return out;
}

// Only the text after the first "." and before the next ":" is inserted. Example: "Orders.Total:
// money" gives "Total".
TTextEdit TCompletionKeys::AcceptField(std::string_view row, const TEditorState& editor) const {
  std::string_view name = row;
  if (size_t dot = name.find('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  name = name.substr(0, name.find(':'));
  return InsertTextAtCaret(editor.text, editor.caret, Trim(name), true);
}

// Example: the text "select a" followed by "from", with the caret between "a" and "from" and
// commas on. Neither "a" nor "f" separates, so ", Total, " is inserted, and the caret lands after
// the trailing blank.
TTextEdit InsertTextAtCaret(std::string_view text, size_t caret, std::string_view insert, bool addCommas) {
  caret = CaretPosition(text, caret);
  auto separates = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '.' || c == '[' || c == ']'; };
  std::string out(insert);
  if (addCommas) {
    if (caret > 0 && text[caret - 1] != '\n' && text[caret - 1] != '\r' && !separates(text[caret - 1]))
      out = ", " + out;
    if (caret < text.size() && text[caret] != '\n' && text[caret] != '\r' && !separates(text[caret])) out += ", ";
  }
  // Begin and End are both the caret, so nothing is replaced; the text is only inserted.
  return TTextEdit{caret, caret, out, caret + out.size()};
}

}  // namespace dorvan::completion
