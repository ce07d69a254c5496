// The completion list over an SQL editor: our own list (header rows, our
// order, pre-selection by substring), a child of the editor that never takes
// the focus and stands below the caret. The editor's keys go through the
// completion key controller first; typed characters come from the key
// event's text, so any keyboard layout works. Ctrl+0 opens the fields list
// of the statement's tables.
#pragma once

#include <QFrame>
#include <QPointer>

#include "completion/completion_keys.h"
#include "completion/schema_lookup.h"

class QLineEdit;
class QListWidget;

namespace dorvan::ui {

class TObjectPanels;
class TSqlEditor;

// The fields list ("autocomplete fields"): a filter and the referenced
// fields; it takes the focus while open.
class TCompletionFieldsPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TCompletionFieldsPanel(QWidget* parent);
  QListWidget* List() const { return list_; }
  QLineEdit* Filter() const { return filter_; }

 signals:
  void Accepted(const QString& row);
  void Closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* filter_;
  QListWidget* list_;
};

class TCompletionPopup : public QFrame {
  Q_OBJECT
 public:
  // Attaches to the editor: its keys, focus and mouse go through this
  // popup; names come from the cache (the open project's), read as it is
  // at each key.
  TCompletionPopup(TSqlEditor* editor, const TSchemaCache& cache);
  // "Enable Sql AutoComplete".
  void SetEnabled(bool enabled) {
    keys_.Enabled = enabled;
    if (!enabled) {
      keys_.Hide();
      hide();
    }
  }
  bool Enabled() const { return keys_.Enabled; }
  // "Accept completion with Space and punctuation" (off: Enter, Tab and a double click only).
  void SetAcceptWithPunctuation(bool on) { keys_.AcceptWithPunctuation = on; }

  QListWidget* List() const { return list_; }
  TCompletionFieldsPanel* FieldsPanel() const { return fields_; }
  const completion::TCompletionKeys& Keys() const { return keys_; }

  // Ctrl+0: the fields of the statement's tables at the caret.
  void ShowFields();
  // After each result: the referenced fields analysed again, without showing
  // the fields list (an open one shows the new fields).
  void RefreshFields();
  // Ctrl+1 (also Ctrl+T), Ctrl+2, Ctrl+3: tables, views or procedures
  // through the object browser, the chosen name inserted at the caret.
  void AttachObjectBrowser(TObjectPanels* panels) { objects_ = panels; }
  void CompleteObjectName(const QString& typeBox);
  // Accepts the selected row into the editor.
  void AcceptSelected();

 signals:
  // A notice for the fading popup ("table not found: x").
  void AlertRequested(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  completion::TEditorState EditorState(std::string& buffer) const;
  void ApplyEdit(const completion::TTextEdit& edit);
  void Sync();
  QPoint CaretPoint() const;
  void RefilterFields();
  void AcceptField(const QString& row);

  TSqlEditor* editor_;
  completion::TSchemaCacheLookup schema_;
  completion::TCompletionKeys keys_{schema_};
  QListWidget* list_;
  TCompletionFieldsPanel* fields_;
  TObjectPanels* objects_ = nullptr;
  std::vector<std::string> shownRows_;
};

}  // namespace dorvan::ui
