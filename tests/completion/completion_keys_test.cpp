#include "completion/completion_keys.h"

#include <gtest/gtest.h>

#include "completion_fixture.h"
#include "util/text.h"

namespace dorvan::completion {
namespace {

using test::DemoSchema;

// An editor as the key handlers see it: a key goes down, reaches the text
// unless consumed, and comes up.
struct TTypist {
  explicit TTypist(TCompletionKeys& k) : keys(k) {}
  TCompletionKeys& keys;
  std::string text;
  size_t caret = 0;

  void Press(TKeyStroke k) {
    TKeyDownAction a = keys.KeyDown(k, {text, caret, {}});
    if (a.edit) {
      text = ApplyEdit(text, *a.edit);
      caret = a.edit->CaretAfter;
    }
    if (!a.consume) {
      std::string typed = k.key == TKey::kText ? k.text
                          : k.key == TKey::kSpace ? " "
                          : k.key == TKey::kEnter ? "\n"
                          : k.key == TKey::kTab ? "\t"
                                                : "";
      if (k.key == TKey::kBackspace && caret > 0) text.erase(--caret, 1);
      text.insert(caret, typed);
      caret += typed.size();
    }
    keys.KeyUp(k, {text, caret, {}});
  }
  void Type(std::string_view s) {
    for (char c : s) {
      if (c == ' ') Press({TKey::kSpace, "", false, false});
      else Press({TKey::kText, std::string(1, c), false, c >= 'A' && c <= 'Z'});
    }
  }
  void Key(TKey k, bool ctrl = false) { Press({k, "", ctrl, false}); }
  // Text already in the editor, the list closed.
  void Set(std::string s) {
    text = std::move(s);
    caret = text.size();
    keys.Hide();
  }
  std::string SelectedRow() const {
    const auto& l = keys.List();
    return l.Selected < 0 ? std::string() : l.Rows[static_cast<size_t>(l.Selected)];
  }
};

TEST(CompletionKeys, TypingShowsTheListAndSpaceAccepts) {
  const TMemorySchema schema = DemoSchema();
  TCompletionKeys keys(schema);
  keys.AcceptWithPunctuation = true;
  TTypist ed(keys);
  ed.Type("s");
  ASSERT_TRUE(keys.Shown());
  EXPECT_EQ(Join(keys.List().Rows, ","), "--,select,set");
  EXPECT_EQ(ed.SelectedRow(), "select");
  // Space accepts, then the blank is typed.
  ed.Key(TKey::kSpace);
  EXPECT_EQ(ed.text, "select ");
  EXPECT_FALSE(keys.Shown());
  ed.Set("select * from Customers c where c");
  ed.Type(".na");
  ASSERT_TRUE(keys.Shown());
  ed.Key(TKey::kTab);
  EXPECT_EQ(ed.text, "select * from Customers c where c.Name");
  EXPECT_EQ(ed.caret, ed.text.size());
}

// A whole query typed key by key, Space and all, as a newcomer types it.
TEST(CompletionKeys, TypingAQueryWithAliases) {
  const TMemorySchema schema = DemoSchema();
  TCompletionKeys keys(schema);
  TTypist ed(keys);
  const std::string query = "select * from Orders o join Customers c on o.CustomerId = c.CustomerId where c.";
  ed.Type(query);
  EXPECT_EQ(ed.text, query);
  ASSERT_TRUE(keys.Shown());
  EXPECT_EQ(Join(keys.List().Rows, ",").substr(0, 90),
            "--table fields,customers.CustomerId: int,customers.Name: nvarchar(50),customers.City: nvar");
  ed.Key(TKey::kDown);
  ed.Key(TKey::kDown);
  ed.Key(TKey::kEnter);
  EXPECT_EQ(ed.text, query + "Name");
}

TEST(CompletionKeys, EachAcceptingKey) {
  const TMemorySchema schema = DemoSchema();
  struct {
    bool punctuationAccepts;
    TKeyStroke key;
    std::string after;
  } cases[] = {
      {false, {TKey::kEnter, "", false, false}, "select * from Customers"},
      {false, {TKey::kTab, "", false, false}, "select * from Customers"},
      // By default Space and punctuation close the list and are typed as they are.
      {false, {TKey::kSpace, "", false, false}, "select * from cus "},
      {false, {TKey::kText, ",", false, false}, "select * from cus,"},
      {false, {TKey::kText, ".", false, false}, "select * from cus."},
      {false, {TKey::kText, "(", false, true}, "select * from cus("},
      // With the setting on they accept, and are then typed.
      {true, {TKey::kEnter, "", false, false}, "select * from Customers"},
      {true, {TKey::kSpace, "", false, false}, "select * from Customers "},
      {true, {TKey::kText, ",", false, false}, "select * from Customers,"},
      {true, {TKey::kText, "(", false, true}, "select * from Customers("},
      {true, {TKey::kText, "=", false, false}, "select * from Customers="},
      // Esc closes the list and changes nothing; Ctrl+Enter is the editor's.
      {false, {TKey::kEscape, "", false, false}, "select * from cus"},
      {true, {TKey::kEscape, "", false, false}, "select * from cus"},
      {true, {TKey::kEnter, "", true, false}, "select * from cus\n"},
  };
  for (const auto& k : cases) {
    TCompletionKeys keys(schema);
    keys.AcceptWithPunctuation = k.punctuationAccepts;
    TTypist ed(keys);
    ed.text = "select * from cu";
    ed.caret = ed.text.size();
    ed.Type("s");
    ASSERT_TRUE(keys.Shown());
    ed.Press(k.key);
    EXPECT_EQ(ed.text, k.after) << k.punctuationAccepts << " " << static_cast<int>(k.key.key) << k.key.text;
  }
}

// Aliases used before their FROM, typed at speed: with the default keys the
// text is what was typed, whatever the list offered on the way.
TEST(CompletionKeys, TypedTextStaysAsTypedByDefault) {
  const TMemorySchema schema = DemoSchema();
  const std::string typed[] = {
      "select c.Name, o.OrderId from Customers c join Orders o on o.CustomerId = c.CustomerId where c.CustomerId = 1",
      "selec ",
      "select * from Cu where Na = 1",
  };
  for (const std::string& query : typed) {
    TCompletionKeys keys(schema);
    TTypist ed(keys);
    ed.Type(query);
    EXPECT_EQ(ed.text, query);
  }
  // The same keys with the setting on accept what the list offered.
  TCompletionKeys keys(schema);
  keys.AcceptWithPunctuation = true;
  TTypist ed(keys);
  ed.Type("selec ");
  EXPECT_EQ(ed.text, "select ");
}

TEST(CompletionKeys, HeaderRowIsNeverAccepted) {
  const TMemorySchema schema = DemoSchema();
  for (TKey key : {TKey::kEnter, TKey::kSpace, TKey::kTab}) {
    TCompletionKeys keys(schema);
    TTypist ed(keys);
    ed.Set("select * from Customers c where c");
    ed.Type(".");
    ASSERT_TRUE(keys.Shown());
    ASSERT_EQ(ed.SelectedRow(), "--table fields");
    ed.Key(key);
    // The list goes, the key is typed as usual.
    EXPECT_FALSE(keys.Shown());
    EXPECT_EQ(ed.text.substr(0, 34), "select * from Customers c where c.");
    EXPECT_EQ(ed.text.size(), 35u);
  }
}

// Space and punctuation keep a typed name that a row merely contains;
// Enter takes the row.
TEST(CompletionKeys, TypingKeysAcceptOnlyARowThatBeginsWithTheWord) {
  const TMemorySchema schema = DemoSchema();
  TCompletionKeys keys(schema);
  keys.AcceptWithPunctuation = true;
  TTypist ed(keys);
  ed.Set("select ");
  ed.Type("Name,");
  EXPECT_EQ(ed.text, "select Name,");
  ed.Type(" Name");
  ASSERT_TRUE(keys.Shown());
  EXPECT_EQ(ed.SelectedRow(), "quotename");  // contains "name"
  ed.Key(TKey::kSpace);
  EXPECT_EQ(ed.text, "select Name, Name ");
  ed.Type("getd");
  ed.Type("(");
  EXPECT_EQ(ed.text, "select Name, Name getdate(");
  // A reserved word stays what it is ("as" is no "asin").
  ed.Set("select 1 ");
  ed.Type("as one");
  EXPECT_EQ(ed.text, "select 1 as one");
  // A keyword of two words is typed word by word.
  ed.Set("select * from Customers ");
  ed.Type("order by Name");
  EXPECT_EQ(ed.text, "select * from Customers order by Name");
  ed.Set("select * from Customers where City is");
  ed.Type(" not null");
  EXPECT_EQ(ed.text, "select * from Customers where City is not null");
}

TEST(CompletionKeys, WhenTheListStaysAway) {
  const TMemorySchema schema = DemoSchema();
  const std::pair<std::string, std::string> cases[] = {
      {"select ", "123"}, {"select ", "'se"}, {"select 1 ", "-- se"}, {"declare ", "@x"}};
  for (const auto& [before, typed] : cases) {
    TCompletionKeys keys(schema);
    TTypist ed(keys);
    ed.Set(before);
    ed.Type(typed);
    EXPECT_FALSE(keys.Shown()) << typed;
  }
  // Switched off: nothing.
  TCompletionKeys off(schema);
  off.Enabled = false;
  TTypist ed(off);
  ed.Type("sel");
  EXPECT_FALSE(off.Shown());
  // Ctrl+Space opens it anyway (not in a comment), without typing a blank.
  TCompletionKeys keys(schema);
  TTypist ed2(keys);
  ed2.Set("select ");
  ed2.Type("123");
  ed2.Key(TKey::kSpace, true);
  EXPECT_TRUE(keys.Shown());
  EXPECT_EQ(ed2.text, "select 123");
  // After declare @x and a blank the data types show at once.
  TCompletionKeys types(schema);
  TTypist ed3(types);
  ed3.Set("declare @x");
  ed3.Key(TKey::kSpace);
  ASSERT_TRUE(types.Shown());
  EXPECT_EQ(types.List().Rows[0], "--data types");
}

TEST(CompletionKeys, MovingPastTheEndsCloses) {
  const TMemorySchema schema = DemoSchema();
  TCompletionKeys keys(schema);
  TTypist ed(keys);
  ed.Type("s");
  ASSERT_EQ(keys.Selected(), 1);
  // Up onto the first row, then once more: closed.
  ed.Key(TKey::kUp);
  EXPECT_EQ(keys.Selected(), 0);
  EXPECT_TRUE(keys.Shown());
  ed.Key(TKey::kUp);
  EXPECT_FALSE(keys.Shown());
  EXPECT_EQ(ed.text, "s");

  ed.Type("e");
  ASSERT_TRUE(keys.Shown());
  ed.Key(TKey::kDown);
  EXPECT_EQ(ed.SelectedRow(), "set");
  EXPECT_TRUE(keys.Shown());
  ed.Key(TKey::kDown);
  EXPECT_FALSE(keys.Shown());
}

TEST(CompletionKeys, FieldsListOfTheStatement) {
  const TMemorySchema schema = DemoSchema();
  TCompletionKeys keys(schema);
  const std::string text = "select Name from Customers c join Orders o on o.CustomerId = c.CustomerId";
  ASSERT_TRUE(keys.RefreshFields({text, 7, {}}));
  EXPECT_EQ(keys.ReferencedFields().size(), 7u);
  EXPECT_EQ(keys.ReferencedFields().front(), "customers.City: nvarchar(30)");
  EXPECT_EQ(Join(keys.FilterFields("STAT"), ","), "orders.Status: nvarchar(20)");
  // Commas where the field meets a name.
  EXPECT_EQ(ApplyEdit(text, keys.AcceptField("orders.Status: nvarchar(20)", {text, 7, {}})),
            "select Status, Name from Customers c join Orders o on o.CustomerId = c.CustomerId");
  EXPECT_EQ(ApplyEdit("select x", keys.AcceptField("orders.Status: int", {"select x", 8, {}})), "select x, Status");
  EXPECT_FALSE(keys.RefreshFields({"-- select", 9, {}}));
}

}  // namespace
}  // namespace dorvan::completion
