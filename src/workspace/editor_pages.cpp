/*
 * Manages the numbered SQL pages of a project folder, which are shown one at a time in an
 * IPageEditor. It lists the files named editor*.sql and shows one of them, saving the edited text
 * back before it switches to another page. For each page it holds a named lock, so a page that
 * another instance holds opens read-only. The members current_, names_, selected_, access_ and
 * lock_ are shared state, and while IsOpen() is false most methods do nothing or return false. A
 * switch goes AutoSaveCurrentEditor, then ReleaseEditorMutex, then ShowPage, and Arrange renumbers
 * the pages in two rename passes, undoing them on failure.
 */
#include "workspace/editor_pages.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "util/files.h"
#include "util/notifier.h"
#include "util/text.h"

namespace dorvan {
namespace fs = std::filesystem;

namespace {

// Case-insensitive, so "Editor_010.sql" sorts as "editor_010.sql"; the zero-padded names keep
// numeric order up to 999.
bool LessNoCase(const std::string& a, const std::string& b) { return ToLower(a) < ToLower(b); }

// Pages are shown with LF line ends; files hold CR LF.
std::string WithLfLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone CR and a CR LF pair each become one LF: "a\r\nb\rc" gives "a\nb\nc".
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string EditorFileName(int number) {
  char buf[32];
  // Pads to three digits: 7 gives "editor_007.sql", while numbers above 999 take more digits.
  std::snprintf(buf, sizeof buf, "editor_%03d.sql", number);
  return buf;
}

// Joins every digit in the name, wherever it stands: "editor_012.sql" gives 12 and
// "editor2_03.sql" gives 203. A name with no digits, or digits that TryParseInt rejects, gives -1.
int PageNumberOf(std::string_view fileName) {
  std::string digits;
  for (char c : fileName)
    if (c >= '0' && c <= '9') digits.push_back(c);
  int n = 0;
  if (digits.empty() || !TryParseInt(digits, n)) return -1;
  return n;
}

std::vector<std::string> ListEditorFiles(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing or unreadable folder sets ec and ends the loop, so the result is short or empty
  // rather than an exception. An entry whose type cannot be read is skipped.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc)) continue;
    const std::string name = it->path().filename().string();
    if (StartsWith(name, "editor") && EndsWith(name, ".sql")) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), LessNoCase);
  return names;
}

std::string PageLockName(std::string_view projectId, std::string_view fileName) {
  // The project id is part of the name, so the same page file in another project takes a different
  // lock.
  return std::string(projectId) + "_" + std::string(fileName);
}

bool AnyPageLocked(const fs::path& folder, std::string_view projectId) {
  for (const std::string& name : ListEditorFiles(folder)) {
    if (MutexExists(PageLockName(projectId, name))) return true;
  }
  return false;
}

std::string PageTitleOf(std::string_view text) {
  for (const std::string& line : SplitTextLines(text)) {
    std::string t = Trim(line);
    if (t.empty()) continue;
    // Cut at a character boundary.
    size_t chars = 0, i = 0;
    for (; i < t.size(); ++i) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the loop
      // stops at the first byte of the 61st character. A 70-character ASCII line, for example,
      // becomes its first 60 characters plus "...".
      if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80 && ++chars > 60) break;
    }
    if (i < t.size()) t = t.substr(0, i) + "...";
    return t;
  }
  return "(empty)";
}

bool IsEmptyPageFile(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // A file of at most 3 bytes counts as empty; a missing file or a size error counts as not empty.
  return !ec && size <= 3;
}

// ---------------------------------------------------------------------------

TEditorPages::TEditorPages(IPageEditor& editor, INotifier& notifier) : editor_(editor), notifier_(notifier) {}

TEditorPages::~TEditorPages() = default;

bool TEditorPages::OpenProject(const fs::path& folder, const std::string& projectId, const std::string& lastPage) {
  if (IsOpen()) CloseProject(true);
  folder_ = folder;
  projectId_ = projectId;
  // The guard resets opening_ on every return and on an exception. While it is set, AddPage reuses
  // blank pages instead of always numbering a new one.
  opening_ = true;
  struct TOpening {
    bool& flag;
    ~TOpening() { flag = false; }
  } openingGuard{opening_};

  LoadEditorFiles();
  // An empty folder first gets editor_001.sql, so the list always has at least one page.
  if (names_.empty()) {
    const fs::path first = PathOf(EditorFileName(1));
    if (!WriteLinesWithRetry(first, {}, RetryDelay)) {
      notifier_.ShowError("Could not create the page " + first.string());
      return false;
    }
    LoadEditorFiles();
  }
  if (!lastPage.empty()) {
    const auto it = std::find_if(names_.begin(), names_.end(), [&](const std::string& n) { return IEquals(n, lastPage); });
    if (it != names_.end() && !HeldElsewhere(*it)) {
      LoadEditor(PathOf(*it));
      // The last page is kept only if it opened writable. Otherwise (unreadable, or locked in the
      // meantime) a blank or new page is chosen.
      if (!ReadOnly()) return true;
    }
  }
  return AddPageWithFlag(true);
}

bool TEditorPages::CloseProject(bool force) {
  if (!IsOpen()) return true;
  // With force the project closes even when the save failed, and SetText("") below drops the
  // unsaved text.
  if (!AutoSaveCurrentEditor() && !force) return false;
  ReleaseEditorMutex();
  current_.clear();
  folder_.clear();
  projectId_.clear();
  names_.clear();
  selected_ = -1;
  access_ = TPageAccess::Editable;
  editor_.SetText("");
  editor_.SetModified(false);
  editor_.SetReadOnly(false);
  editor_.ShowPageList(names_, -1);
  return true;
}

void TEditorPages::ShowList() { editor_.ShowPageList(names_, selected_); }

void TEditorPages::LoadEditorFiles() {
  // Clears the selection; callers that keep a page shown select it again afterwards, as
  // RefreshEditorList does.
  names_ = IsOpen() ? ListEditorFiles(folder_) : std::vector<std::string>{};
  selected_ = -1;
  ShowList();
}

void TEditorPages::SelectName(const std::string& name) {
  selected_ = -1;
  for (size_t i = 0; i < names_.size(); ++i)
    if (IEquals(Trim(names_[i]), Trim(name))) selected_ = static_cast<int>(i);
  ShowList();
}

void TEditorPages::RefreshEditorList() {
  names_ = IsOpen() ? ListEditorFiles(folder_) : std::vector<std::string>{};
  SelectName(current_.empty() ? std::string() : CurrentName());
}

bool TEditorPages::HeldElsewhere(const std::string& name) const {
  // This object's own lock on the shown page would make MutexExists true, so that page never
  // counts as held elsewhere.
  if (lock_.Held() && IEquals(name, CurrentName())) return false;
  try {
    return MutexExists(LockOf(name));
  } catch (const std::exception&) {
    return false;  // no lock folder: no other instance can hold anything either
  }
}

bool TEditorPages::AutoSaveCurrentEditor() {
  // Nothing to write: no page, a read-only page or unchanged text all count as success.
  if (current_.empty() || ReadOnly() || !editor_.Modified()) return true;
  const std::vector<std::string> lines = SplitTextLines(editor_.Text());
  // An editor emptied down to nothing is not written.
  if (lines.empty()) return true;
  // A failed write returns false and keeps the modified flag, so callers stay on this page.
  if (!WriteLinesWithRetry(current_, lines, RetryDelay)) {
    notifier_.ShowError("Could not save the page " + current_.string() +
                        ". Its text stays in the editor; the page is kept open.");
    return false;
  }
  editor_.SetModified(false);
  return true;
}

void TEditorPages::ReleaseEditorMutex() { lock_.Release(); }

void TEditorPages::ShowPage(const fs::path& path, TNamedLock lock) {
  std::string text;
  const TFileReadOutcome read = ReadTextChecked(path, text, RetryDelay);
  // current_ is set even for an unreadable page, so later saves see it as read-only instead of
  // writing over the file.
  current_ = path;
  const std::string name = CurrentName();
  if (read == TFileReadOutcome::Unreadable) {
    access_ = TPageAccess::Unreadable;
    editor_.SetText("");
    editor_.SetReadOnly(true);
    editor_.SetModified(false);
    notifier_.ShowError("Could not read the page " + path.string() +
                        ". It is shown read-only so that nothing is written over it.");
  } else {
    editor_.SetText(WithLfLineEnds(text));
    editor_.SetModified(false);
    // A lock already taken by AddPageWithFlag is used as it is. Otherwise the lock is taken here,
    // and a lock held elsewhere opens the page read-only.
    if (!lock.Held()) {
      try {
        lock = SetMutex(LockOf(name));
        access_ = lock.Held() ? TPageAccess::Editable : TPageAccess::HeldElsewhere;
      } catch (const std::exception&) {
        // Without a working lock the page stays editable, unlocked, and the user is alerted.
        access_ = TPageAccess::Unlocked;
        editor_.Alert("could not set mutex: " + NormalizeLockName(LockOf(name)));
      }
    } else {
      access_ = TPageAccess::Editable;
    }
    lock_ = std::move(lock);
    editor_.SetReadOnly(access_ == TPageAccess::HeldElsewhere);
  }
  const bool listed = std::any_of(names_.begin(), names_.end(),
                                  [&](const std::string& n) { return IEquals(Trim(n), Trim(name)); });
  // A page created just now, not yet in the list, is added in sorted order so that it can be
  // selected.
  if (!listed) {
    names_.push_back(name);
    std::sort(names_.begin(), names_.end(), LessNoCase);
  }
  SelectName(name);
}

bool TEditorPages::LoadEditor(const fs::path& path) {
  if (!IsOpen()) return false;
  // Paths are compared without case, and the same page only reselects.
  if (ToLower(path.string()) != ToLower(current_.string())) {
    if (!AutoSaveCurrentEditor()) {
      // A failed save snaps the list selection back to the page still shown.
      SelectName(CurrentName());
      return false;
    }
    // The old page's lock goes before the new one is taken in ShowPage.
    ReleaseEditorMutex();
    ShowPage(path, TNamedLock());
  } else {
    SelectName(CurrentName());
  }
  return true;
}

bool TEditorPages::SelectIndex(int index) {
  if (index < 0 || index >= static_cast<int>(names_.size())) return false;
  return LoadEditor(PathOf(names_[static_cast<size_t>(index)]));
}

fs::path TEditorPages::NewEditorFileName(bool projectOpening) const {
  // Skips the shown page when it is read-only and any other page locked elsewhere.
  auto skip = [&](const std::string& name) {
    const bool isCurrent = !current_.empty() && IEquals(name, CurrentName());
    return (isCurrent && ReadOnly()) || (!isCurrent && HeldElsewhere(name));
  };
  if (projectOpening) {
    for (const std::string& name : names_) {
      if (skip(name)) continue;
      // Only a page without text is reused: no page's text is ever dropped.
      const bool isCurrent = !current_.empty() && IEquals(name, CurrentName());
      // The shown page is judged by the editor's text, and others by their file's text.
      const std::string text = isCurrent ? editor_.Text() : ReadTextWithRetry(PathOf(name), RetryDelay);
      std::error_code ec;
      if (IsBlankText(text) && (isCurrent || fs::is_regular_file(PathOf(name), ec))) return PathOf(name);
    }
  }
  // Starts one below the last listed number, so the last page is tried first. With editor_005.sql
  // last, 5 is tried, then 6; an empty list, or a last name without a number, starts at 1.
  int n = names_.empty() ? 0 : std::max(PageNumberOf(names_.back()) - 1, 0);
  for (;;) {
    ++n;
    const std::string name = EditorFileName(n);
    if (skip(name)) continue;
    const fs::path candidate = PathOf(name);
    std::error_code ec;
    const bool exists = fs::exists(candidate, ec);
    // A number is taken only when its file is missing or at most 3 bytes. The loop ends only when
    // a number is found.
    if (!exists || IsEmptyPageFile(candidate)) return candidate;
  }
}

bool TEditorPages::AddPage() { return AddPageWithFlag(opening_); }

bool TEditorPages::AddPageWithFlag(bool opening) {
  if (!IsOpen()) return false;
  if (!AutoSaveCurrentEditor()) return false;
  const std::string shown = current_.empty() ? std::string() : CurrentName();
  // This clears the selection, and each exit below selects again.
  LoadEditorFiles();
  // Another instance may take the chosen page between the choice and the
  // lock: take the lock first and choose again when it is gone.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const fs::path path = NewEditorFileName(opening);
    const std::string name = path.filename().string();
    const bool isShown = IEquals(name, shown) && lock_.Held();
    TNamedLock lock;
    if (!isShown) {
      try {
        lock = SetMutex(LockOf(name));
        // Someone else took it between choice and lock; the next choice skips it as held
        // elsewhere.
        if (!lock.Held()) continue;
      } catch (const std::exception&) {
        // Without a lock folder the page is used unlocked (ShowPage alerts).
      }
    }
    if (!WriteLinesWithRetry(path, {}, RetryDelay)) {
      notifier_.ShowError("Could not create the page " + path.string());
      SelectName(shown);
      return false;
    }
    // The chosen page is the one shown and already locked here, so only the editor is cleared.
    if (isShown) {
      editor_.SetText("");
      editor_.SetModified(false);
      SelectName(name);
      return true;
    }
    ReleaseEditorMutex();
    ShowPage(path, std::move(lock));
    return true;
  }
  // After 20 choices with no lock taken, the search gives up.
  notifier_.ShowError("Could not find a free page in " + folder_.string());
  return false;
}

bool TEditorPages::DeletePage(const fs::path& path) {
  if (!IsOpen() || path.empty()) return false;
  const std::string name = path.filename().string();
  const bool isCurrent = !current_.empty() && IEquals(name, CurrentName());
  // A page locked by another instance, or the shown page opened read-only for that reason, is
  // refused.
  if (HeldElsewhere(name) || (isCurrent && access_ == TPageAccess::HeldElsewhere)) {
    notifier_.ShowInformation("Editor is locked in another session: " + name);
    return false;
  }
  if (!notifier_.AskQuestion(isCurrent ? "Delete CURRENT page?" : "Delete page?")) return false;
  const int remembered = selected_;
  std::error_code ec;
  // A page whose file is already gone counts as deleted.
  if (fs::exists(path, ec) && !fs::remove(path, ec)) {
    notifier_.ShowError("Could not delete the page " + path.string() + ": " + ec.message());
    return false;
  }
  if (OnPageDeleted) OnPageDeleted(name);
  if (!isCurrent) {
    RefreshEditorList();
    return true;
  }
  ReleaseEditorMutex();
  LoadEditorFiles();
  // current_ is cleared and the editor emptied so that the deleted page's text is not saved back.
  current_.clear();
  access_ = TPageAccess::Editable;
  editor_.SetText("");
  editor_.SetModified(false);
  editor_.SetReadOnly(false);
  // The page now at the deleted one's index opens. With pages 1, 2, 3 and page 2 deleted, index 1
  // opens page 3; the last page or a new page follows when none is left there.
  if (remembered >= 0 && remembered < static_cast<int>(names_.size())) return SelectIndex(remembered);
  if (!names_.empty()) return SelectIndex(static_cast<int>(names_.size()) - 1);
  return AddPage();
}

void TEditorPages::Arrange() {
  if (!IsOpen()) return;
  RefreshEditorList();
  for (const std::string& name : names_) {
    // Renaming needs every page free, so one page held elsewhere stops the whole arrangement.
    if (HeldElsewhere(name)) {
      notifier_.ShowInformation("Editor is locked in another session: " + name);
      return;
    }
  }
  if (!AutoSaveCurrentEditor()) return;

  // Page-number order; names without a number keep their name order at the end.
  std::vector<std::string> order = names_;
  std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    const int na = PageNumberOf(a), nb = PageNumberOf(b);
    // A numbered name sorts before an unnumbered one.
    if ((na < 0) != (nb < 0)) return nb < 0;
    return na < nb;
  });
  struct TMove {
    std::string from, to, temp;
  };
  std::vector<TMove> moves;
  for (size_t k = 0; k < order.size(); ++k) {
    const std::string target = EditorFileName(static_cast<int>(k) + 1);
    // With editor_002, editor_005 and editor_a.sql, the moves are 002 to 001, 005 to 002 and
    // editor_a.sql to 003. Pages already at their number stay.
    if (order[k] != target) {
      // The process id keeps the temporary names of two instances apart.
      moves.push_back({order[k], target, target + ".arrange-" + std::to_string(::getpid())});
    }
  }
  if (moves.empty()) {
    notifier_.ShowInformation("No arrangements were performed.");
    return;
  }
  const std::string shown = current_.empty() ? std::string() : CurrentName();
  std::string shownAfter = shown;
  // The shown page's name may change, so its lock goes now; ShowPage retakes it under the final
  // name.
  ReleaseEditorMutex();

  // First every moving page to a temporary name, then each to its number: a
  // target name is free by then, so nothing is written over.
  size_t done1 = 0, done2 = 0;
  std::error_code ec;
  for (; done1 < moves.size(); ++done1) {
    fs::rename(PathOf(moves[done1].from), PathOf(moves[done1].temp), ec);
    if (ec) break;
  }
  if (!ec) {
    for (; done2 < moves.size(); ++done2) {
      fs::rename(PathOf(moves[done2].temp), PathOf(moves[done2].to), ec);
      if (ec) break;
    }
  }
  if (ec) {
    // Put everything back where it was.
    const std::string reason = ec.message();
    std::error_code ignored;
    // Undoes in reverse stage order: pages already at their number go back to the temporary name,
    // then every temporary name goes back to its original.
    for (size_t i = 0; i < done2; ++i) fs::rename(PathOf(moves[i].to), PathOf(moves[i].temp), ignored);
    for (size_t i = 0; i < done1; ++i) fs::rename(PathOf(moves[i].temp), PathOf(moves[i].from), ignored);
    notifier_.ShowError("Arranging the pages failed: " + reason + ". The pages keep their names.");
  } else {
    for (const TMove& m : moves)
      if (IEquals(m.from, shown)) shownAfter = m.to;
    if (OnPagesRenamed) {
      std::vector<std::pair<std::string, std::string>> renamed;
      for (const TMove& m : moves) renamed.emplace_back(m.from, m.to);
      OnPagesRenamed(renamed);
    }
  }
  LoadEditorFiles();
  // Clearing current_ makes ShowPage read the page afresh and take its lock.
  current_.clear();
  if (!shownAfter.empty()) ShowPage(PathOf(shownAfter), TNamedLock());
  if (!ec) notifier_.ShowInformation("Arrangement completed for " + std::to_string(moves.size()) + " editors");
}

bool TEditorPages::PreviousPage() { return selected_ >= 1 && SelectIndex(selected_ - 1); }

bool TEditorPages::NextPage() {
  // With nothing selected, the next page is the first.
  if (selected_ < 0) return !names_.empty() && SelectIndex(0);
  return selected_ + 1 < static_cast<int>(names_.size()) && SelectIndex(selected_ + 1);
}

bool TEditorPages::FirstPage() { return !names_.empty() && SelectIndex(0); }

std::string TEditorPages::PageText(const std::string& name) const {
  // The shown page answers with the editor's text, unsaved edits included; a missing file answers
  // "---".
  if (!current_.empty() && IEquals(name, CurrentName())) return editor_.Text();
  std::error_code ec;
  if (!fs::exists(PathOf(name), ec)) return "---";
  return WithLfLineEnds(ReadTextWithRetry(PathOf(name), RetryDelay));
}

std::vector<std::string> TEditorPages::FindQuery(std::string_view search) const {
  const std::string s = ToLower(search);
  std::vector<std::string> found;
  for (const std::string& name : names_) {
    const bool isCurrent = !current_.empty() && IEquals(name, CurrentName());
    std::error_code ec;
    // Listed pages whose file is gone are skipped, except the shown one. An empty search matches
    // every remaining page.
    if (!isCurrent && !fs::exists(PathOf(name), ec)) continue;
    if (s.empty() || Contains(ToLower(Trim(PageText(name))), s)) found.push_back(name);
  }
  return found;
}

bool TEditorPages::EnsureWritablePage() {
  if (!IsOpen()) return false;
  if (!ReadOnly()) return true;
  // A read-only page is left for a new or blank page, and the result is false if that one is
  // read-only too.
  return AddPage() && !ReadOnly();
}

}  // namespace dorvan
