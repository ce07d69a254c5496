// Search and replace over the window's SQL editors, through the keys a user
// presses.
#include <gtest/gtest.h>

#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include "ui/edit_object_page.h"
#include "ui/editor_panel.h"
#include "ui/compare_tab.h"
#include "ui/object_panels.h"
#include "ui/object_tree_panel.h"
#include "ui/objects_f8_panel.h"
#include "ui/table_editor_panel.h"
#include "ui/table_editors.h"
#include "workspace/editor_pages.h"
#include "ui/search_panel.h"
#include "ui/sql_editor.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

class EditorSearch : public TDemoWindowTest {
 protected:
  ui::TSqlEditor* Editor() { return window->EditorPanel()->Editor(); }
  ui::TSearchPanel* Panel() { return window->SearchPanel(); }
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
    QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
  }
  void Check(const char* name, bool on) { Panel()->findChild<QCheckBox*>(name)->setChecked(on); }
  void Click(const char* name) { Panel()->findChild<QPushButton*>(name)->click(); }
  // The selection's text, or "" without one.
  QString Selected() { return Editor()->selectedText(); }
  int SelectionStart() {
    int lf, inf, lt, it;
    Editor()->getSelection(&lf, &inf, &lt, &it);
    return static_cast<int>(Editor()->positionFromLineIndex(lf, inf));
  }
};

TEST_F(EditorSearch, ReplaceAllWithARegularExpressionIsOneUndoStep) {
  Editor()->SetTextUtf8("select a1, b22 from t\nselect x3 from u\n");
  Editor()->setFocus();
  Key(Qt::Key_H, Qt::ControlModifier);
  ASSERT_TRUE(Panel()->isVisible());
  ASSERT_TRUE(Panel()->ReplaceBox()->isVisible());
  Check("cbSearchRegex", true);
  Panel()->SearchBox()->setEditText(QStringLiteral("([a-z])(\\d+)"));
  Panel()->ReplaceBox()->setEditText(QStringLiteral("\\2\\1"));
  Click("bReplaceAll");
  EXPECT_EQ(Editor()->TextUtf8(), "select 1a, 22b from t\nselect 3x from u\n");
  EXPECT_EQ(Panel()->Status()->text(), QStringLiteral("3 replaced"));
  Editor()->undo();
  EXPECT_EQ(Editor()->TextUtf8(), "select a1, b22 from t\nselect x3 from u\n");

  // A pattern that matches empty text replaces once per place and ends.
  Panel()->SearchBox()->setEditText(QStringLiteral("^"));
  Panel()->ReplaceBox()->setEditText(QStringLiteral("-- "));
  Click("bReplaceAll");
  EXPECT_EQ(Editor()->TextUtf8(), "-- select a1, b22 from t\n-- select x3 from u\n-- ");
  EXPECT_EQ(Panel()->Status()->text(), QStringLiteral("3 replaced"));

  // Without the option the same text is literal.
  Check("cbSearchRegex", false);
  Panel()->SearchBox()->setEditText(QStringLiteral("^"));
  Click("bReplaceAll");
  EXPECT_EQ(Panel()->Status()->text(), QStringLiteral("Search string '^' not found"));
}

TEST_F(EditorSearch, WholeWordsBackwardsAgainAndNotFound) {
  Editor()->SetTextUtf8("Alpha beta alphabet ALPHA");
  Editor()->setFocus();
  Editor()->setCursorPosition(0, 8);
  Key(Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(Panel()->isVisible());
  EXPECT_FALSE(Panel()->ReplaceBox()->isVisible());
  Check("cbSearchWholeWords", true);
  Check("cbSearchFromCaret", false);
  Panel()->SearchBox()->setEditText(QStringLiteral("alpha"));
  // Not from the caret: the first search starts at the top.
  ASSERT_TRUE(Panel()->FindNext());
  EXPECT_EQ(SelectionStart(), 0);
  Key(Qt::Key_F3);  // "alphabet" is no whole word
  EXPECT_EQ(SelectionStart(), 20);
  Key(Qt::Key_F3);  // round to the top
  EXPECT_EQ(SelectionStart(), 0);
  Key(Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(SelectionStart(), 20);

  Check("cbSearchCase", true);
  Panel()->SearchBox()->setEditText(QStringLiteral("alpha"));
  EXPECT_FALSE(Panel()->FindNext());
  const QString said = QStringLiteral("Search string 'alpha' not found");
  EXPECT_EQ(Panel()->Status()->text(), said);
  EXPECT_EQ(window->statusBar()->currentMessage(), said);

  // Closed and opened again: the options and the texts are as left.
  Key(Qt::Key_Escape);
  EXPECT_FALSE(Panel()->isVisible());
  Editor()->setFocus();
  Editor()->setCursorPosition(0, 0);
  Key(Qt::Key_R, Qt::ControlModifier);
  const ui::TSearchOptions o = Panel()->Options();
  EXPECT_TRUE(o.MatchCase);
  EXPECT_TRUE(o.WholeWords);
  EXPECT_FALSE(o.FromCaret);
  EXPECT_EQ(Panel()->SearchBox()->currentText(), QStringLiteral("alpha"));
  Panel()->SearchBox()->setEditText(QStringLiteral("ALPHA"));
  Panel()->ReplaceBox()->setEditText(QStringLiteral("Omega"));
  Click("bReplace");  // finds the first
  EXPECT_EQ(Selected(), QStringLiteral("ALPHA"));
  Click("bReplace");  // replaces it
  EXPECT_EQ(Editor()->TextUtf8(), "Alpha beta alphabet Omega");
}

TEST_F(EditorSearch, ActsOnTheEditorThatHadTheFocus) {
  ui::TEditObjectPage* page = window->ObjectPanels()->EditObjectPage();
  window->WorkspaceTabs()->setCurrentWidget(page);
  page->Editor()->SetTextUtf8("create view v as select 1 as one");
  page->Editor()->setFocus();
  Key(Qt::Key_R, Qt::ControlModifier);
  ASSERT_EQ(Panel()->Target(), page->Editor());
  Panel()->SearchBox()->setEditText(QStringLiteral("one"));
  Panel()->ReplaceBox()->setEditText(QStringLiteral("uno"));
  Click("bReplaceAll");
  EXPECT_EQ(page->Editor()->TextUtf8(), "create view v as select 1 as uno");
  EXPECT_EQ(Editor()->TextUtf8().find("uno"), std::string::npos);

  // A read-only editor is searched, never changed.
  page->Editor()->setReadOnly(true);
  page->Editor()->setFocus();
  Key(Qt::Key_H, Qt::ControlModifier);
  EXPECT_FALSE(Panel()->findChild<QPushButton*>("bReplaceAll")->isEnabled());
  EXPECT_EQ(Panel()->ReplaceAll(), 0);
  Panel()->SearchBox()->setEditText(QStringLiteral("uno"));
  EXPECT_TRUE(Panel()->FindNext());
}

// The window's keys, each pressed where a user would press it.
class WindowShortcuts : public EditorSearch {
 protected:
  QWidget* Focus() { return QApplication::focusWidget(); }
  bool Within(QWidget* w, QWidget* outer) {
    for (; w; w = w->parentWidget())
      if (w == outer) return true;
    return false;
  }
  QTabWidget* Tabs() { return window->WorkspaceTabs(); }
};

TEST_F(WindowShortcuts, EachKeyReachesItsAction) {
  ui::TObjectPanels* panels = window->ObjectPanels();
  ui::TEditObjectPage* page = panels->EditObjectPage();
  for (const Qt::Key key : {Qt::Key_P, Qt::Key_D}) {
    Tabs()->setCurrentIndex(0);
    Editor()->setFocus();
    Key(key, Qt::ControlModifier);
    EXPECT_EQ(Tabs()->currentWidget(), page);
    EXPECT_TRUE(Within(Focus(), page->ObjectName())) << key;
  }
  // Ctrl+Tab on "Edit Object": the object editor.
  Key(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(Focus(), page->Editor());

  // On "Query Editor": from the editor to the tree filter and back.
  Tabs()->setCurrentIndex(0);
  Editor()->setFocus();
  Key(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(Focus(), panels->TreePanel()->Filter());
  Key(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(Focus(), Editor());

  // Ctrl+E: the table editor's tab; without one open, the choice of a table.
  Key(Qt::Key_E, Qt::ControlModifier);
  EXPECT_TRUE(panels->F8Panel()->isVisible());
  panels->F8Panel()->hide();
  ASSERT_TRUE(panels->EditTable(QStringLiteral("Products")));
  Tabs()->setCurrentIndex(0);
  Editor()->setFocus();
  Key(Qt::Key_E, Qt::ControlModifier);
  EXPECT_EQ(Tabs()->currentWidget(), panels->TableEditors()->Find(QStringLiteral("Products")));

  // Ctrl+Del deletes the page only from the editor, and asks first.
  Tabs()->setCurrentIndex(0);
  auto asked = [&] { return std::count(sandbox.Boxes.begin(), sandbox.Boxes.end(), "Q:Delete CURRENT page?"); };
  window->EditorPanel()->PageList()->setFocus();
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(asked(), 0);
  Editor()->setFocus();
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(asked(), 1);

  // Ctrl+Alt+Right / Left: the comparison's copies, only on its tab (with
  // nothing compared, the copy says why it cannot run).
  const size_t boxes = sandbox.Boxes.size();
  Key(Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(sandbox.Boxes.size(), boxes);
  window->ShowWorkspaceTab(window->CompareTab());
  Key(Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier);
  Key(Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(sandbox.Boxes.size(), boxes + 2);
}

TEST_F(WindowShortcuts, ProgramShortcutsListsEveryKey) {
  QAction* help = nullptr;
  for (QAction* a : window->findChildren<QAction*>())
    if (a->text() == QStringLiteral("Program shortcuts")) help = a;
  ASSERT_NE(help, nullptr);
  help->trigger();
  ASSERT_FALSE(sandbox.Boxes.empty());
  const std::string text = sandbox.Boxes.back();
  EXPECT_EQ(text.rfind("I:<table", 0), 0u) << text;  // the keys in a column of their own
  for (const char* key : {"Ctrl+F", "F3", "Ctrl+R, Ctrl+H", "Ctrl+P, Ctrl+D", "Ctrl+E", "Ctrl+Tab", "Ctrl+Alt+Right",
                          "Ctrl+Del", "Ctrl+0", "Ctrl+1", "F8", "Ctrl+Shift+F", "Ctrl+Q", "Ctrl+L"})
    EXPECT_NE(text.find(key), std::string::npos) << key;
}

// A menu shows an item's key once: never in its text as well.
TEST_F(WindowShortcuts, MenuItemsNameTheirKeysOnce) {
  for (QAction* a : window->findChildren<QAction*>()) {
    if (a->shortcut().isEmpty()) continue;
    const QString key = a->shortcut().toString(QKeySequence::NativeText);
    EXPECT_FALSE(a->text().contains("(" + key + ")")) << a->text().toStdString();
  }
}

}  // namespace

namespace {

// T-SQL nests block comments: the editor paints the rest of a nested one as
// a comment, where Scintilla's SQL lexer would end it at its first "*/".
TEST(SqlEditor, NestedCommentsArePaintedWholeAsComments) {
  ui::TSqlEditor editor;
  std::string text = "/* off: /* see 12 */ delete from T; */ select 1 /* plain */";
  editor.SetTextUtf8(text);
  auto marked = [&](const std::string& word) {
    return editor.SendScintilla(QsciScintilla::SCI_INDICATORVALUEAT, editor.NestedCommentIndicator(),
                                static_cast<long>(text.find(word))) != 0;
  };
  EXPECT_TRUE(marked("delete"));
  EXPECT_FALSE(marked("select"));
  EXPECT_FALSE(marked("plain"));
  text = "select 1 /* see 12 */ delete from T";
  editor.SetTextUtf8(text);
  EXPECT_FALSE(marked("delete"));
}

}  // namespace
