// The completion list over the main window's editor, offscreen: typing,
// the list at the caret, accepting with each key.
#include <gtest/gtest.h>

#include <Qsci/qsciscintillabase.h>
#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QTreeWidget>
#include <QTest>

#include "support/temp_dir.h"
#include "util/files.h"
#include "ui/completion_popup.h"
#include "ui/editor_panel.h"
#include "ui/object_panels.h"
#include "ui/sql_editor.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

// The demo database's tables as the schema cache file holds them.
constexpr const char* kObjects =
    "[tables]\r\nT,Customers\r\nT,Orders\r\n"
    "[fields]\r\ncustomers,CustomerId,int\r\ncustomers,Name,nvarchar(100)\r\ncustomers,City,nvarchar(60)\r\n"
    "orders,OrderId,int\r\norders,CustomerId,int\r\norders,Status,nvarchar(20)\r\n"
    "[primary_keys]\r\nCustomers:CustomerId\r\n";

// Finds the window's completion popup, loads kObjects as the schema cache, and leaves the editor
// focused and empty before each test.
class CompletionPopup : public TDemoWindowTest {
 protected:
  void SetUp() override {
    TDemoWindowTest::SetUp();
    // After a fatal failure in the base setup the window cannot be used, so setup stops here.
    if (HasFatalFailure()) return;
    popup = window->findChild<ui::TCompletionPopup*>();
    ASSERT_NE(popup, nullptr);
    // The project's first cache comes from the gateway; then ours replaces it.
    ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !window->ObjectPanels()->Browser().Refreshing(); }));
    // The file lives in the fixture's own folder, which stays alive for the whole test.
    window->ObjectPanels()->Browser().Cache().LoadObjectsFile(files.Write("Objects.ini", kObjects));
    Editor()->setFocus();
    Editor()->SetTextUtf8("");
  }
  ui::TSqlEditor* Editor() { return window->EditorPanel()->Editor(); }
  // Returns the list's row texts in display order, with the "--table fields" header first when it
  // is present.
  QStringList Rows() {
    QStringList rows;
    for (int i = 0; i < popup->List()->count(); ++i) rows << popup->List()->item(i)->text();
    return rows;
  }

  TempDir files;
  ui::TCompletionPopup* popup = nullptr;
};

// After "c." with c aliasing Customers, the list shows customers' fields. Typing "Na" selects the
// Name row, and Return replaces the typed "Na" with the bare field name "Name", not the row text.
TEST_F(CompletionPopup, TypedQueryOffersTheAliasFieldsAndEnterAccepts) {
  const QString query = "select * from Orders o join Customers c on o.CustomerId = c.CustomerId where c.";
  QTest::keyClicks(Editor(), query);
  EXPECT_EQ(QString::fromStdString(Editor()->TextUtf8()), query);
  ASSERT_TRUE(popup->isVisible());
  EXPECT_EQ(Rows().mid(0, 4), (QStringList{"--table fields", "customers.CustomerId: int", "customers.Name: nvarchar(100)",
                                           "customers.City: nvarchar(60)"}));
  // Below the caret, and the editor keeps the focus.
  EXPECT_GT(popup->y(), 0);
  EXPECT_TRUE(Editor()->hasFocus());
  EXPECT_FALSE(popup->List()->hasFocus());

  QTest::keyClicks(Editor(), "Na");
  EXPECT_EQ(popup->List()->currentItem()->text(), "customers.Name: nvarchar(100)");
  QTest::keyClick(Editor(), Qt::Key_Return);
  EXPECT_EQ(QString::fromStdString(Editor()->TextUtf8()), query + "Name");
  EXPECT_FALSE(popup->isVisible());
  // Accepting leaves the caret at the end of the text.
  EXPECT_EQ(Editor()->CaretByte(), Editor()->TextUtf8().size());
}

// The menu action is found by its label. It starts checked, one trigger stops the list from
// showing, and a second trigger brings it back for the next key.
TEST_F(CompletionPopup, EnableSqlAutoCompleteSwitchesTheListOff) {
  QAction* item = nullptr;
  for (QAction* a : window->findChildren<QAction*>())
    if (a->text() == "Enable Sql AutoComplete") item = a;
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isChecked());
  item->trigger();
  QTest::keyClicks(Editor(), "select * from Cu");
  EXPECT_FALSE(popup->isVisible());
  item->trigger();
  // The editor now holds "select * from Cus", and this key alone is enough to reopen the list.
  QTest::keyClicks(Editor(), "s");
  EXPECT_TRUE(popup->isVisible());
}

// A query whose aliases come before its FROM, typed key by key with the list
// coming and going as it does for a user: by default the text is as typed.
TEST_F(CompletionPopup, TypedQueryReachesTheEditorAsTyped) {
  // The second entry checks that a space after an unfinished keyword is typed as a space and does
  // not accept a list entry.
  const QString typed[] = {
      "select c.Name, o.OrderId from Customers c join Orders o on o.CustomerId = c.CustomerId where c.CustomerId = 1",
      "selec ",
  };
  bool listShown = false;
  for (const QString& query : typed) {
    Editor()->SetTextUtf8("");
    for (const QChar c : query) {
      // Keys go one at a time so the list can open and close between them; listShown records
      // whether it ever appeared.
      QTest::keyClicks(Editor(), QString(c));
      listShown = listShown || popup->isVisible();
    }
    EXPECT_EQ(QString::fromStdString(Editor()->TextUtf8()), query);
  }
  EXPECT_TRUE(listShown);
}

// With the punctuation setting off, only Tab accepts, and Space or Comma are typed after "Cu".
// With it on, Space and Comma accept "Customers" and then add their own character. Escape never
// accepts, and every key closes the list.
TEST_F(CompletionPopup, EachAcceptingKey) {
  auto* setting = window->findChild<QCheckBox*>("cbAcceptCompletionWithPunctuation");
  ASSERT_NE(setting, nullptr);
  EXPECT_FALSE(setting->isChecked());
  const std::tuple<bool, int, QString> cases[] = {
      {false, Qt::Key_Tab, "select * from Customers"},
      {false, Qt::Key_Space, "select * from Cu "},
      {false, Qt::Key_Comma, "select * from Cu,"},
      {false, Qt::Key_Escape, "select * from Cu"},
      {true, Qt::Key_Tab, "select * from Customers"},
      {true, Qt::Key_Space, "select * from Customers "},
      {true, Qt::Key_Comma, "select * from Customers,"},
      {true, Qt::Key_Escape, "select * from Cu"},
  };
  for (const auto& [on, key, after] : cases) {
    setting->setChecked(on);
    Editor()->setFocus();
    Editor()->SetTextUtf8("");
    QTest::keyClicks(Editor(), "select * from Cu");
    ASSERT_TRUE(popup->isVisible()) << key;
    QTest::keyClick(Editor(), static_cast<Qt::Key>(key));
    EXPECT_EQ(QString::fromStdString(Editor()->TextUtf8()), after) << on << " " << key;
    EXPECT_FALSE(popup->isVisible());
  }
  // Kept with the application settings.
  std::string stored;
  // Every .ini file in the settings folder is joined, so the test does not depend on which file
  // holds the key; the last case left the box checked, hence the value 1.
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.SettingsFolder()))
    if (entry.path().extension() == ".ini") stored += ReadFileBytes(entry.path());
  EXPECT_NE(stored.find("[cbAcceptCompletionWithPunctuation.Checked]\r\n1\r\n"), std::string::npos) << stored;
}

// The analysis follows a click that moves the caret, another text hides the
// lists, and each result refreshes the referenced fields.
TEST_F(CompletionPopup, ClicksNewTextsAndResultsKeepTheAnalysisCurrent) {
  const std::string text = "select * from Orders\n\nselect * from Customers where ";
  Editor()->SetTextUtf8(text);
  // Turns a byte offset into a viewport point through Scintilla and clicks one pixel right of the
  // character's left edge and half a line down, so the click lands inside that character on its
  // line.
  auto clickAt = [&](size_t byte) {
    const auto x = Editor()->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0ul, static_cast<long>(byte));
    const auto y = Editor()->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0ul, static_cast<long>(byte));
    const int h = static_cast<int>(Editor()->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0ul));
    QTest::mouseClick(Editor()->viewport(), Qt::LeftButton, {}, QPoint(static_cast<int>(x) + 1, static_cast<int>(y) + h / 2));
  };
  using Tables = std::vector<std::string>;
  // A click inside "Orders" in the first statement limits the analysis to orders; a click at
  // "where" in the second statement switches it to customers. Table names come back in lower case.
  clickAt(text.find("Orders") + 2);
  EXPECT_EQ(popup->Keys().Context().ReferencedTables, Tables{"orders"});
  clickAt(text.find("where"));
  EXPECT_EQ(popup->Keys().Context().ReferencedTables, Tables{"customers"});

  // Another page's text: the list and the fields list go.
  Editor()->SetTextUtf8("");
  QTest::keyClicks(Editor(), "select * from Orders o where o.");
  ASSERT_TRUE(popup->isVisible());
  // Replacing the whole text hides the list, and Keys reports itself as not shown.
  Editor()->SetTextUtf8("select 1");
  EXPECT_FALSE(popup->isVisible());
  EXPECT_FALSE(popup->Keys().Shown());
  Editor()->SetTextUtf8("select * from Orders where ");
  // Column 27 is the end of "select * from Orders where ", which is 27 characters long.
  Editor()->setCursorPosition(0, 27);
  popup->ShowFields();
  ASSERT_TRUE(popup->FieldsPanel()->isVisible());
  Editor()->SetTextUtf8("select 2");
  EXPECT_FALSE(popup->FieldsPanel()->isVisible());

  // Each result: the fields of the statement that ran, the list not shown.
  Editor()->setFocus();
  for (const char* table : {"Customers", "Orders"}) {
    Editor()->SetTextUtf8(std::string("select * from ") + table);
    window->bExecuteSqlClick(false);
    // The fields are read only after the execution has finished working.
    ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); }));
    const std::vector<std::string>& fields = popup->Keys().ReferencedFields();
    ASSERT_FALSE(fields.empty()) << table;
    // rfind with position 0 succeeds only at the start, so the first field must begin with the
    // lower-cased table name and a dot, such as "customers.".
    EXPECT_EQ(fields.front().rfind(QString(table).toLower().toStdString() + ".", 0), 0u) << fields.front();
    EXPECT_FALSE(popup->FieldsPanel()->isVisible());
  }
}

TEST_F(CompletionPopup, FieldsListInsertsAFieldWithCommas) {
  Editor()->SetTextUtf8("select CustomerId from Customers");
  // Byte 17 is just after "CustomerId" (7 bytes of "select " plus 10).
  Editor()->SelectBytes(17, 17);
  QTest::keyClick(Editor(), Qt::Key_0, Qt::ControlModifier);
  ui::TCompletionFieldsPanel* fields = popup->FieldsPanel();
  ASSERT_TRUE(fields->isVisible());
  EXPECT_EQ(fields->List()->count(), 3);
  // "cit" filters Customers' three fields down to City, and Return inserts it with a comma after
  // the existing field.
  QTest::keyClicks(fields->List(), "cit");
  EXPECT_EQ(fields->List()->count(), 1);
  QTest::keyClick(fields->List(), Qt::Key_Return);
  EXPECT_FALSE(fields->isVisible());
  EXPECT_EQ(Editor()->TextUtf8(), "select CustomerId, City from Customers");
}

TEST_F(CompletionPopup, CtrlDigitsCompleteObjectNamesThroughTheObjectBrowser) {
  Editor()->SetTextUtf8("select * from ");
  // Byte 14 is the end of "select * from ", where the chosen name goes.
  Editor()->SelectBytes(14, 14);
  // Ctrl+2 opens the object browser's F8 panel with only Views checked; Ctrl+T below opens it with
  // only Tables checked.
  QTest::keyClick(Editor(), Qt::Key_2, Qt::ControlModifier);
  ui::TObjectsF8Panel* f8 = window->ObjectPanels()->F8Panel();
  ASSERT_TRUE(f8->isVisible());
  EXPECT_TRUE(f8->TypeBox("Views")->isChecked());
  EXPECT_FALSE(f8->TypeBox("Tables")->isChecked());
  EXPECT_FALSE(f8->TypeBox("Procedures")->isChecked());
  f8->hide();
  // The panel is hidden and the editor refocused so the next shortcut reaches the editor.
  Editor()->setFocus();
  QTest::keyClick(Editor(), Qt::Key_T, Qt::ControlModifier);
  ASSERT_TRUE(f8->isVisible());
  EXPECT_TRUE(f8->TypeBox("Tables")->isChecked());
  EXPECT_FALSE(f8->TypeBox("Views")->isChecked());
  f8->SelectName("Orders");
  ASSERT_EQ(f8->SelectedName(), "Orders");
  QTest::keyClick(f8->Objects(), Qt::Key_Return);
  EXPECT_EQ(Editor()->TextUtf8(), "select * from Orders");
}

}  // namespace
