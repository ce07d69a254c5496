/*
 * Drives TEditorPages through a FakeEditor and an AnsweringNotifier over page files named
 * editor_NNN.sql in a temporary folder. Each case writes page files, opens the project, then moves
 * between, saves, arranges or deletes pages. It then checks the files on disk, the editor's list,
 * selection, text and read-only flag, the page locks and the notifier's messages. A page is made
 * to count as held by another instance by taking its named lock in the test with HoldElsewhere.
 */
#include "workspace/editor_pages.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "util/files.h"
#include "util/named_lock.h"
#include "util/text.h"
#include "workspace_test_support.h"

using namespace dorvan;
using namespace dorvan::test;
namespace fs = std::filesystem;

namespace {

// The same id goes to OpenProject and to PageLockName, so a lock taken by HoldElsewhere has the
// name the pages themselves would take for that page.
constexpr const char* kId = "{11111111-2222-3333-4444-555555555555}";

class EditorPages : public PrivateRuntimeDir {
 protected:
  void SetUp() override {
    PrivateRuntimeDir::SetUp();
    pages.RetryDelay = std::chrono::milliseconds(1);
  }
  // A page file as the program writes it.
  void Page(const std::string& name, const std::string& text) {
    // Page files hold \r\n line ends on disk, which is why a page written as "select 1" reads back
    // through FileText as "select 1\r\n" while the editor is given "select 1\n".
    ASSERT_TRUE(WriteLinesWithRetry(dir / name, SplitTextLines(text), std::chrono::milliseconds(1)));
  }
  std::string FileText(const std::string& name) { return ReadTextWithRetry(dir / name, std::chrono::milliseconds(1)); }
  // Another instance holding a page.
  TNamedLock HoldElsewhere(const std::string& name) { return SetMutex(PageLockName(kId, name)); }

  TempDir dir;
  FakeEditor editor;
  AnsweringNotifier notifier;
  // Declared after editor and notifier, which it is given, so both are constructed before it and
  // destroyed after it.
  TEditorPages pages{editor, notifier};
};

TEST(EditorPageNames, NumbersAndTitles) {
  // Numbers are padded to three digits and wider ones are kept whole; PageNumberOf gives -1 when
  // no number can be read from the name.
  EXPECT_EQ(EditorFileName(1), "editor_001.sql");
  EXPECT_EQ(EditorFileName(42), "editor_042.sql");
  EXPECT_EQ(EditorFileName(1000), "editor_1000.sql");
  EXPECT_EQ(PageNumberOf("editor_042.sql"), 42);
  EXPECT_EQ(PageNumberOf("editor_x.sql"), -1);
  // The title is the first line with text, trimmed. Blank text gives "(empty)", and a 70-character
  // line is cut to 60 characters plus "...".
  EXPECT_EQ(PageTitleOf("\n  \n  select * from Orders  \nwhere 1=1"), "select * from Orders");
  EXPECT_EQ(PageTitleOf(" \n"), "(empty)");
  EXPECT_EQ(PageTitleOf(std::string(70, 'x')), std::string(60, 'x') + "...");
}

TEST_F(EditorPages, NewProjectOpensOnAnEmptyFirstPage) {
  // An empty folder gets a first page that is shown, selected at index 0, editable and locked
  // under the project id; closing the project releases that lock.
  ASSERT_TRUE(pages.OpenProject(dir.path(), kId));
  EXPECT_EQ(pages.CurrentName(), "editor_001.sql");
  EXPECT_EQ(editor.list, (std::vector<std::string>{"editor_001.sql"}));
  EXPECT_EQ(editor.selected, 0);
  EXPECT_EQ(pages.Access(), TPageAccess::Editable);
  EXPECT_TRUE(MutexExists(PageLockName(kId, "editor_001.sql")));
  ASSERT_TRUE(pages.CloseProject());
  EXPECT_FALSE(MutexExists(PageLockName(kId, "editor_001.sql")));
}

TEST_F(EditorPages, OpeningReusesOnlyPagesWithoutTextAndReturnsToTheLastPage) {
  Page("editor_001.sql", "select 1");
  Page("editor_002.sql", "");
  Page("editor_003.sql", "select 3");
  // With no last page given, the page without text (editor_002) is reopened, and pages with text
  // stay on disk as they were.
  ASSERT_TRUE(pages.OpenProject(dir.path(), kId));
  EXPECT_EQ(pages.CurrentName(), "editor_002.sql");
  EXPECT_EQ(FileText("editor_001.sql"), "select 1\r\n");
  pages.CloseProject();

  Page("editor_002.sql", "select 2");
  ASSERT_TRUE(pages.OpenProject(dir.path(), kId));
  EXPECT_EQ(pages.CurrentName(), "editor_004.sql");  // every page has text: a new one
  pages.CloseProject();

  // The last page's name is matched regardless of case, and the editor receives the file's text
  // with \n line ends.
  ASSERT_TRUE(pages.OpenProject(dir.path(), kId, "EDITOR_003.sql"));
  EXPECT_EQ(pages.CurrentName(), "editor_003.sql");
  EXPECT_EQ(editor.text, "select 3\n");
}

TEST_F(EditorPages, NewPageFileName) {
  Page("editor_001.sql", "a");
  Page("editor_005.sql", "b");
  ASSERT_TRUE(pages.OpenProject(dir.path(), kId, "editor_001.sql"));
  // New names continue after the highest number (005 gives 006) and do not fill the gap from 002
  // to 004.
  EXPECT_EQ(pages.NewEditorFileName(false).filename(), "editor_006.sql");
  WriteFileBytes(dir / "editor_006.sql", "\xEF\xBB\xBF");
  EXPECT_EQ(pages.NewEditorFileName(false).filename(), "editor_006.sql");  // 3 bytes: empty, reused
  // Once the list is reloaded and 006 holds text, 006 is taken. A lock on 007 held elsewhere then
  // skips that number as well.
  pages.LoadEditorFiles();
  Page("editor_006.sql", "c");
  EXPECT_EQ(pages.NewEditorFileName(false).filename(), "editor_007.sql");
  const TNamedLock held = HoldElsewhere("editor_007.sql");
  EXPECT_EQ(pages.NewEditorFileName(false).filename(), "editor_008.sql");
}

TEST_F(EditorPages, SavingOnSwitchAndNothingLostWhenTheWriteFails) {
  Page("editor_001.sql", "one");
  Page("editor_002.sql", "two");
  ASSERT_TRUE(pages.OpenProject(dir.path(), kId, "editor_001.sql"));
  editor.Type("one edited");
  // Moving to another page saves the shown page first, with the edited text.
  ASSERT_TRUE(pages.NextPage());
  EXPECT_EQ(FileText("editor_001.sql"), "one edited\r\n");
  EXPECT_EQ(editor.text, "two\n");

  // Emptied down to nothing: the file keeps its text.
  editor.Type("");
  ASSERT_TRUE(pages.FirstPage());
  EXPECT_EQ(FileText("editor_002.sql"), "two\r\n");

  // The file cannot be written (a folder stands in its place now).
  editor.Type("precious");
  fs::remove(dir / "editor_001.sql");
  fs::create_directory(dir / "editor_001.sql");
  // A failed save refuses the move and leaves the editor as it was: same page, typed text,
  // modified flag and selection, plus an error message.
  EXPECT_FALSE(pages.NextPage());
  EXPECT_EQ(pages.CurrentName(), "editor_001.sql");
  EXPECT_EQ(editor.text, "precious");
  EXPECT_TRUE(editor.modified);
  EXPECT_EQ(editor.selected, 0);
  ASSERT_FALSE(notifier.messages.empty());
  EXPECT_TRUE(notifier.Last().starts_with("E:Could not save the page")) << notifier.Last();
  // While the shown page cannot be saved, adding a page and closing the project are refused too,
  // so the typed text stays in the editor.
  EXPECT_FALSE(pages.AddPage());
  EXPECT_FALSE(pages.CloseProject());
  EXPECT_TRUE(pages.IsOpen());
}

TEST_F(EditorPages, UnreadablePageOpensReadOnlyAndIsNeverWritten) {
  Page("editor_001.sql", "one");
  fs::create_directory(dir / "editor_002.sql");  // cannot be read
  ASSERT_TRUE(pages.OpenProject(dir.path(), kId, "editor_001.sql"));
  // LoadEditor still returns true for a page that cannot be read. It shows the page read-only as
  // Unreadable and reports an error.
  ASSERT_TRUE(pages.LoadEditor(dir / "editor_002.sql"));
  EXPECT_EQ(pages.Access(), TPageAccess::Unreadable);
  EXPECT_TRUE(editor.readOnly);
  EXPECT_TRUE(notifier.Last().starts_with("E:Could not read the page")) << notifier.Last();
  editor.Type("typed anyway");
  // Leaving a read-only page does not try to save it, so the folder in the page's place is left
  // untouched.
  EXPECT_TRUE(pages.FirstPage());
  EXPECT_TRUE(fs::is_directory(dir / "editor_002.sql"));
}

TEST_F(EditorPages, PageHeldElsewhereIsReadOnlyAndRefusesArrangeAndDelete) {
  Page("editor_001.sql", "mine");
  Page("editor_002.sql", "theirs");
  const TNamedLock other = HoldElsewhere("editor_002.sql");
  ASSERT_TRUE(pages.OpenProject(dir.path(), kId, "editor_002.sql"));
  // The last page is held: a fresh page instead.
  EXPECT_EQ(pages.CurrentName(), "editor_003.sql");

  // Loading the held page shows its text, but read-only.
  ASSERT_TRUE(pages.LoadEditor(dir / "editor_002.sql"));
  EXPECT_EQ(pages.Access(), TPageAccess::HeldElsewhere);
  EXPECT_TRUE(editor.readOnly);
  EXPECT_EQ(editor.text, "theirs\n");
  editor.Type("overwritten?");
  // Leaving the held page writes nothing back, so the other instance's text stays on disk.
  ASSERT_TRUE(pages.FirstPage());
  EXPECT_EQ(FileText("editor_002.sql"), "theirs\r\n");

  // Arrange is refused while any page is held elsewhere, even though the shown page is editor_001
  // now. Deleting the held page is refused with the same message and leaves the file.
  pages.Arrange();
  EXPECT_EQ(notifier.Last(), "I:Editor is locked in another session: editor_002.sql");
  EXPECT_FALSE(pages.DeletePage(dir / "editor_002.sql"));
  EXPECT_EQ(notifier.Last(), "I:Editor is locked in another session: editor_002.sql");
  EXPECT_TRUE(fs::exists(dir / "editor_002.sql"));

  // A text to append while the held page is shown goes to a new page.
  ASSERT_TRUE(pages.LoadEditor(dir / "editor_002.sql"));
  ASSERT_TRUE(pages.EnsureWritablePage());
  EXPECT_FALSE(pages.ReadOnly());
  EXPECT_NE(pages.CurrentName(), "editor_002.sql");
}

TEST_F(EditorPages, ArrangeRenumbersInPageOrderWithoutLosingAPage) {
  Page("editor_002.sql", "two");
  Page("editor_005.sql", "five");
  Page("editor_010.sql", "ten");
  Page("editor_009.sql", "nine");
  ASSERT_TRUE(pages.OpenProject(dir.path(), kId, "editor_009.sql"));
  std::vector<std::pair<std::string, std::string>> renamed;
  // Each Arrange reports its moves as (old name, new name) pairs; the handler appends them, so one
  // list collects every move reported.
  pages.OnPagesRenamed = [&](const auto& moves) { renamed.insert(renamed.end(), moves.begin(), moves.end()); };
  editor.Type("nine edited");
  // The shown page's edit is saved before renumbering, which is why editor_003 holds "nine
  // edited". The pages 002, 005, 009 and 010 become 001 to 004.
  pages.Arrange();
  EXPECT_EQ(notifier.Last(), "I:Arrangement completed for 4 editors");
  // What is kept per page is told where its page went.
  EXPECT_EQ(renamed, (std::vector<std::pair<std::string, std::string>>{{"editor_002.sql", "editor_001.sql"},
                                                                       {"editor_005.sql", "editor_002.sql"},
                                                                       {"editor_009.sql", "editor_003.sql"},
                                                                       {"editor_010.sql", "editor_004.sql"}}));
  EXPECT_EQ(ListEditorFiles(dir.path()),
            (std::vector<std::string>{"editor_001.sql", "editor_002.sql", "editor_003.sql", "editor_004.sql"}));
  // Page-number order, not name order (010 after 009).
  EXPECT_EQ(FileText("editor_001.sql"), "two\r\n");
  EXPECT_EQ(FileText("editor_002.sql"), "five\r\n");
  EXPECT_EQ(FileText("editor_003.sql"), "nine edited\r\n");
  EXPECT_EQ(FileText("editor_004.sql"), "ten\r\n");
  // The shown page follows its file and keeps its lock.
  EXPECT_EQ(pages.CurrentName(), "editor_003.sql");
  EXPECT_EQ(pages.Access(), TPageAccess::Editable);
  // editor.selected indexes editor.list, so the selection follows the renamed page within the
  // list.
  EXPECT_EQ(editor.list[static_cast<size_t>(editor.selected)], "editor_003.sql");

  renamed.clear();
  // Pages already numbered 1 to 4 without gaps need no move, so nothing is reported.
  pages.Arrange();
  EXPECT_EQ(notifier.Last(), "I:No arrangements were performed.");
  EXPECT_TRUE(renamed.empty());
}

TEST_F(EditorPages, DeletingTheShownPage) {
  Page("editor_001.sql", "one");
  Page("editor_002.sql", "two");
  ASSERT_TRUE(pages.OpenProject(dir.path(), kId, "editor_002.sql"));
  std::vector<std::string> deleted;
  pages.OnPageDeleted = [&](const std::string& page) { deleted.push_back(page); };
  // Deleting the shown page asks first. Answering false refuses the delete, and OnPageDeleted is
  // not called.
  notifier.answer = false;
  EXPECT_FALSE(pages.DeletePage(pages.CurrentFile()));
  EXPECT_EQ(notifier.Last(), "Q:Delete CURRENT page?");
  EXPECT_TRUE(deleted.empty());
  notifier.answer = true;
  // The last page: the new last page is shown.
  ASSERT_TRUE(pages.DeletePage(pages.CurrentFile()));
  EXPECT_EQ(deleted, std::vector<std::string>{"editor_002.sql"});
  EXPECT_EQ(pages.CurrentName(), "editor_001.sql");
  EXPECT_EQ(editor.text, "one\n");
  // The only page: a new empty page.
  ASSERT_TRUE(pages.DeletePage(pages.CurrentFile()));
  // With no page left, the new page takes number 1 again and is editable.
  EXPECT_EQ(pages.Names(), (std::vector<std::string>{"editor_001.sql"}));
  EXPECT_EQ(editor.text, "");
  EXPECT_FALSE(pages.ReadOnly());
}

TEST_F(EditorPages, MovingAndSearching) {
  Page("editor_001.sql", "select * from Orders");
  Page("editor_002.sql", "select * from Customers");
  ASSERT_TRUE(pages.OpenProject(dir.path(), kId, "editor_001.sql"));
  // PreviousPage and NextPage return false at the first and the last page.
  EXPECT_FALSE(pages.PreviousPage());
  ASSERT_TRUE(pages.NextPage());
  EXPECT_FALSE(pages.NextPage());
  EXPECT_EQ(pages.CurrentName(), "editor_002.sql");
  editor.Type("select * from orderlines");  // searched as edited
  // FindQuery ignores case and reads the shown page from the editor. So editor_002 now matches
  // "ORDER" and no longer matches "customers".
  EXPECT_EQ(pages.FindQuery("ORDER"), (std::vector<std::string>{"editor_001.sql", "editor_002.sql"}));
  EXPECT_EQ(pages.FindQuery("customers"), std::vector<std::string>{});
  // An empty search returns every page.
  EXPECT_EQ(pages.FindQuery("").size(), 2u);
  // A page name that is not in the project gives "---".
  EXPECT_EQ(pages.PageText("editor_404.sql"), "---");
}

}  // namespace
