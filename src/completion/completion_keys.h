// The key controller behind an SQL editor's completion: what a key does
// while the list is shown or hidden, when the list is rebuilt, when it pops
// up and when it goes away; and the fields list of the statement's tables.
// The editor hands in keys as they are typed (the character from the key
// event's text, so any keyboard layout works) and applies the edits it gets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "completion/completion_list.h"
#include "completion/schema_lookup.h"
#include "completion/sql_context.h"

namespace dorvan::completion {

// Keys that carry no character; everything typed is kText with its text.
enum class TKey { kNone, kText, kSpace, kEnter, kTab, kEscape, kUp, kDown, kPageUp, kPageDown, kBackspace, kDelete, kF9, kOther };

struct TKeyStroke {
  TKey key = TKey::kNone;
  std::string text;  // the character typed (UTF-8); empty for keys without one
  bool ctrl = false, shift = false;
};

struct TEditorState {
  std::string_view text;
  size_t caret = 0;
  TTextSelection selection;
};

// What the editor does with a key that went down.
struct TKeyDownAction {
  bool consume = false;          // the editor does not get the key
  std::optional<TTextEdit> edit;  // apply before the key reaches the editor
};

class TCompletionKeys {
 public:
  explicit TCompletionKeys(const ISchemaLookup& schema) : schema_(schema) {}

  // "Enable Sql AutoComplete".
  bool Enabled = true;
  // "Accept completion with Space and punctuation". Off, only Enter, Tab
  // and a double click accept: Space and the punctuation keys close the
  // list and are typed as they are, so a name typed at speed stays as typed.
  bool AcceptWithPunctuation = false;
  // Rows that Page Up and Page Down move by.
  int PageRows = 8;

  TKeyDownAction KeyDown(const TKeyStroke& key, const TEditorState& editor);
  // After the key reached the editor (`editor` holds the new text and caret).
  // A mouse release in the editor is a key up with TKey::kNone, after Hide().
  void KeyUp(const TKeyStroke& key, const TEditorState& editor);

  // Accepts the selected row: the edit to apply, none for a header or an empty list.
  std::optional<TTextEdit> Accept();
  void Hide();
  bool Shown() const { return shown_; }
  const TCompletionList& List() const { return list_; }
  int Selected() const { return list_.Selected; }
  void Select(int row);
  const TSqlContext& Context() const { return context_; }
  // A notice that arose since the last call ("table not found: x"); empty for none.
  std::string TakeAlert();

  // ---- The fields list (Ctrl+0) ----
  // Analyses the editor and collects the referenced fields ("table.field:
  // type", sorted); false when the caret is in a comment.
  bool RefreshFields(const TEditorState& editor);
  const std::vector<std::string>& ReferencedFields() const { return fields_; }
  // The referenced fields that contain the filter (no case; all when empty).
  std::vector<std::string> FilterFields(std::string_view filter) const;
  // Inserting a field row at the caret: its name, with ", " where it meets a word.
  TTextEdit AcceptField(std::string_view row, const TEditorState& editor) const;

 private:
  void Rebuild(const TEditorState& editor);
  void PopUp(bool force);

  const ISchemaLookup& schema_;
  TSqlContext context_;
  TCompletionList list_;
  bool shown_ = false;
  std::string popupOnWord_;
  std::string keyPressed_;
  bool underscorePressed_ = false;
  bool hitTop_ = false, hitBottom_ = false;
  std::string alert_, lastAlert_;
  std::vector<std::string> fields_;
};

// Whether the list shows for this analysis (forced: Ctrl+Space): not in a
// string or comment, not for a number, and only with a word typed unless the
// list asks to show at once.
bool ListWouldShow(const TSqlContext& context, const TCompletionList& list, bool force);

// Inserts `insert` at the caret; with commas, ", " goes before it when the
// character before the caret is none of blank, ",", ".", "[", "]" (and not
// the line start) and after it when the character at the caret is none of them.
TTextEdit InsertTextAtCaret(std::string_view text, size_t caret, std::string_view insert, bool addCommas);

}  // namespace dorvan::completion
