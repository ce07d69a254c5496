// Editor pages: each page is a file "editor_NNN.sql" in the project folder;
// the main editor shows one of them. A page open for editing in one instance
// is held by a named lock ("<project id>_<file name>") and opens read-only in
// every other instance.
//
// Nothing is lost or written over: a page counts as saved only once its file
// was written; a page that could not be read, or that another instance
// holds, is never written; a switch or a close that would drop unsaved text
// is refused.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/named_lock.h"

namespace dorvan {

class INotifier;

// "editor_" + the number with leading zeros to three digits + ".sql".
std::string EditorFileName(int number);
// The number of a page file name (its digits read as one number); -1 when
// it has no digits.
int PageNumberOf(std::string_view fileName);
// The page files ("editor*.sql", plain files) of the folder, sorted without
// regard to case.
std::vector<std::string> ListEditorFiles(const std::filesystem::path& folder);
// The lock of a page: project id + "_" + file name.
std::string PageLockName(std::string_view projectId, std::string_view fileName);
// True when any instance holds the lock of a page file of the project folder
// (the project is open there).
bool AnyPageLocked(const std::filesystem::path& folder, std::string_view projectId);
// What a page list shows for a page: its first line that is not blank
// (trimmed, at most 60 characters), or "(empty)".
std::string PageTitleOf(std::string_view text);
// A page file of at most 3 bytes (its byte-order mark alone) is an empty page.
bool IsEmptyPageFile(const std::filesystem::path& file);

// The editor control as the pages see it.
class IPageEditor {
 public:
  virtual ~IPageEditor() = default;
  virtual std::string Text() const = 0;
  // Replaces the text; the undo history starts afresh.
  virtual void SetText(const std::string& text) = 0;
  virtual bool Modified() const = 0;
  virtual void SetModified(bool modified) = 0;
  // Read-only pages show on a pale blue background.
  virtual void SetReadOnly(bool readOnly) = 0;
  // The page list control: the names and the selected one (-1: none).
  virtual void ShowPageList(const std::vector<std::string>& names, int selected) = 0;
  // A transient notice.
  virtual void Alert(const std::string& text) = 0;
};

// Why the shown page is read-only.
enum class TPageAccess {
  Editable,      // this instance holds the page's lock
  Unlocked,      // editable, but the lock could not be taken
  HeldElsewhere, // another instance holds the page
  Unreadable,    // the file could not be read: never written
};

class TEditorPages {
 public:
  TEditorPages(IPageEditor& editor, INotifier& notifier);
  ~TEditorPages();
  TEditorPages(const TEditorPages&) = delete;
  TEditorPages& operator=(const TEditorPages&) = delete;

  // Opens the pages of a project. Creates editor_001.sql when the folder has
  // no page, then shows `lastPage` (a file name) when it exists and is free,
  // otherwise a fresh page (an empty page is reused). False when no page
  // could be shown.
  bool OpenProject(const std::filesystem::path& folder, const std::string& projectId,
                   const std::string& lastPage = {});
  // Saves the shown page and releases its lock; false (and nothing closed)
  // when the page could not be saved. With `force` the pages close anyway.
  bool CloseProject(bool force = false);
  bool IsOpen() const { return !folder_.empty(); }

  // ---- The page list --------------------------------------------------------
  // Rebuilds the list from the folder; nothing selected.
  void LoadEditorFiles();
  // Rebuilds it and selects the shown page again.
  void RefreshEditorList();
  const std::vector<std::string>& Names() const { return names_; }
  int SelectedIndex() const { return selected_; }

  // ---- The shown page -------------------------------------------------------
  // Switches to a page (a full path). False when the page shown now could
  // not be saved: the switch is refused and its text stays.
  bool LoadEditor(const std::filesystem::path& path);
  // Switches to the page of that list index (nothing for a bad index).
  bool SelectIndex(int index);
  // Writes the shown page when it is modified; false (with an error shown)
  // when the write failed: the page stays modified.
  bool AutoSaveCurrentEditor();
  void ReleaseEditorMutex();
  const std::filesystem::path& CurrentFile() const { return current_; }
  std::string CurrentName() const { return current_.filename().string(); }
  TPageAccess Access() const { return access_; }
  bool ReadOnly() const { return access_ == TPageAccess::HeldElsewhere || access_ == TPageAccess::Unreadable; }

  // ---- Adding, deleting, renumbering -----------------------------------------
  // The file for a new page: while a project opens, the first page of the
  // list without text that no other instance holds; otherwise the first
  // number after the last page's that is free (no file, or an empty one)
  // and not held elsewhere.
  std::filesystem::path NewEditorFileName(bool projectOpening) const;
  // A new empty page, shown. False when the shown page could not be saved
  // or the new file could not be written.
  bool AddPage();
  // Deletes a page after the question ("Delete CURRENT page?" or "Delete
  // page?"). A page held by another instance is refused. Deleting the shown
  // page shows the page at the same position, or the last one, or a new one.
  bool DeletePage(const std::filesystem::path& path);
  // Renumbers the pages 1, 2, ... in page-number order. Refused while
  // another instance holds any page of the project. Files move in two steps
  // through temporary names, so no page is ever written over.
  void Arrange();

  // ---- Moving and searching ---------------------------------------------------
  bool PreviousPage();
  bool NextPage();
  bool FirstPage();
  // The pages whose text holds `search` (any case); all for an empty search.
  // The shown page is searched in its edited text.
  std::vector<std::string> FindQuery(std::string_view search) const;
  // The text of a page (the shown one as edited); "---" when it is missing.
  std::string PageText(const std::string& name) const;

  // Makes sure the shown page may take text: a read-only page is left for a
  // new page. False when no writable page could be had.
  bool EnsureWritablePage();

  // Told after a page file was deleted (its name), and after the pages were
  // renumbered (each old name with its new one): what is kept per page follows.
  std::function<void(const std::string&)> OnPageDeleted;
  std::function<void(const std::vector<std::pair<std::string, std::string>>&)> OnPagesRenamed;

  // The pause between tries of page reads and writes.
  std::chrono::milliseconds RetryDelay = std::chrono::milliseconds(200);

 private:
  std::filesystem::path PathOf(const std::string& name) const { return folder_ / name; }
  std::string LockOf(const std::string& name) const { return PageLockName(projectId_, name); }
  // Held by another instance (the shown page's own lock does not count).
  bool HeldElsewhere(const std::string& name) const;
  void ShowList();
  void SelectName(const std::string& name);
  // Shows the page; `lock` is its lock when the caller took it already.
  void ShowPage(const std::filesystem::path& path, TNamedLock lock);
  bool AddPageWithFlag(bool opening);

  IPageEditor& editor_;
  INotifier& notifier_;
  std::filesystem::path folder_;
  std::string projectId_;
  std::vector<std::string> names_;
  int selected_ = -1;
  std::filesystem::path current_;
  TNamedLock lock_;
  TPageAccess access_ = TPageAccess::Editable;
  bool opening_ = false;
};

}  // namespace dorvan
