/*
 * Compares two DDL scripts object by object and prepares what a comparison view shows. Compare
 * splits both scripts into objects, indexes each side by object key, merges the names into one
 * sorted list, and stores each side's compare form in s1Comp and s2Comp. StateOf, Filter and
 * BuildTree classify and list the objects from those two strings. Details fetches both texts of
 * one object, turns them into display lines and has AlignDifferences pad them with gap lines, so
 * equal lines sit side by side and each differing pair carries the column where it first differs.
 * DetailListItem, ObjectCopyText and CopyRows render or copy those aligned lines.
 */
#include "compare/compare_engine.h"

#include <algorithm>
#include <unordered_set>

#include "util/files.h"
#include "util/text.h"
#include "util/word_filter.h"

namespace dorvan::compare {

namespace {

// Object names left out of Filter's list; matched exactly, case included.
const char* const kDiagramObjects[] = {"sp_alterdiagram",  "sp_creatediagram",         "sp_dropdiagram",
                                       "sp_helpdiagramdefinition", "sp_helpdiagrams", "sp_renamediagram",
                                       "sp_upgraddiagrams", "fn_diagramobjects"};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// ASCII only; every other byte passes unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

void Index(const ddl::TObjectList& list, std::unordered_map<std::string, const TDatabaseObjectX*>& byKey) {
  byKey.clear();
  // emplace keeps the first object when two names share a key.
  for (const auto& o : list) byKey.emplace(ddl::ObjectKey(o->ObjectName), o.get());
}

std::string TextOf(const std::unordered_map<std::string, const TDatabaseObjectX*>& byKey, std::string_view name) {
  auto it = byKey.find(ddl::ObjectKey(name));
  return it == byKey.end() ? std::string() : it->second->ObjectTextOriginal;
}

std::vector<TDetailLine> DetailLines(const std::string& text) {
  std::vector<TDetailLine> lines;
  // Empty text gives no lines rather than one empty line, so a missing side stays empty in
  // Details.
  if (text.empty()) return lines;
  bool leading = true;
  for (auto& l : SplitTextLines(ddl::DisplayForm(text))) {
    // Only empty lines before the first text are dropped; later empty lines are kept.
    if (leading && l.empty()) continue;
    leading = false;
    // A column whose collation is unknown (the embedded page has none) shows
    // none, rather than a "COLLATE" naming nothing.
    if (const std::string kept = TrimRight(l); IEndsWith(kept, " COLLATE")) l.resize(kept.size() - 8);
    lines.push_back({std::move(l), std::nullopt});
  }
  return lines;
}

}  // namespace

TObjectState StateOf(const TDatabaseObjectX& o) {
  // Both empty is tested before equality, since two empty forms are also equal.
  if (o.s1Comp.empty() && o.s2Comp.empty()) return TObjectState::EmptyInBoth;
  if (o.s1Comp == o.s2Comp) return TObjectState::Identical;
  if (o.s2Comp.empty()) return TObjectState::LeftOnly;
  if (o.s1Comp.empty()) return TObjectState::RightOnly;
  return TObjectState::Modified;
}

std::string_view StateName(TObjectState s) {
  switch (s) {
    case TObjectState::Identical: return "identical";
    case TObjectState::LeftOnly: return "left-only";
    case TObjectState::RightOnly: return "right-only";
    case TObjectState::Modified: return "modified";
    // Falls through to the return after the switch.
    case TObjectState::EmptyInBoth: break;
  }
  return "empty-in-both";
}

std::string_view TreeGroupOf(std::string_view t) {
  if (t == "T") return "Tables";
  if (t == "V") return "Views";
  if (t == "SP") return "Procedures";
  if (t == "FN") return "Functions";
  if (t == "TR") return "Triggers";
  return "Other";
}

// Six groups in fixed order; every group but "Other" stays even when empty, and objects empty in
// both scripts are left out.
std::vector<TTreeGroup> BuildTree(const std::vector<TListedObject>& listed) {
  std::vector<TTreeGroup> groups = {{"Tables", {}},    {"Views", {}},    {"Procedures", {}},
                                    {"Functions", {}}, {"Triggers", {}}, {"Other", {}}};
  for (const auto& l : listed) {
    if (l.State == TObjectState::EmptyInBoth) continue;
    std::string_view g = TreeGroupOf(l.Object->ObjectTypeLite);
    for (auto& group : groups)
      if (group.Caption == g) group.Nodes.push_back({l.Object->ObjectName, l.State});
  }
  // Only the last group, "Other", is dropped when it has no nodes.
  if (groups.back().Nodes.empty()) groups.pop_back();
  return groups;
}

// Answers the first column where the lines differ, or nullopt when they count as equal. cs selects
// a case-sensitive test; trim ignores outer blanks and treats any two blanks in the same column as
// equal. "abc" against "abd" answers 2, and "ab" against "abc" answers 2, the end of the shorter
// line.
std::optional<size_t> DifferenceColumn(std::string_view l, std::string_view r, bool cs, bool trim) {
  auto same = [cs](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (cs ? a[i] != b[i] : Lower(a[i]) != Lower(b[i])) return false;
    return true;
  };
  if (same(l, r)) return std::nullopt;
  // With trim, " x" and "x" are equal.
  if (trim && same(Trim(l), Trim(r))) return std::nullopt;
  size_t n = std::min(l.size(), r.size());
  for (size_t i = 0; i < n; ++i) {
    char a = cs ? l[i] : Lower(l[i]), b = cs ? r[i] : Lower(r[i]);
    if (a == b || (trim && IsBlank(a) && IsBlank(b))) continue;
    return i;
  }
  // One line is a prefix of the other: the mark goes at the end of the shorter one.
  if (l.size() != r.size()) return n;
  return std::nullopt;  // equal but for blanks of another kind
}

namespace {

// Pairs of equal lines (left index, right index) in order: a longest common
// subsequence. Past kMaxCells the table would be too big: the lines between
// the common head and tail are then paired in order.
std::vector<std::pair<size_t, size_t>> EqualLinePairs(const std::vector<TDetailLine>& l,
                                                      const std::vector<TDetailLine>& r, bool cs, bool trim) {
  // Lines are equal under the same rules DifferenceColumn uses, so the alignment and the marks
  // agree.
  auto equal = [&](size_t i, size_t j) { return !DifferenceColumn(l[i].Text, r[j].Text, cs, trim); };
  std::vector<std::pair<size_t, size_t>> pairs;
  size_t head = 0;
  while (head < l.size() && head < r.size() && equal(head, head)) pairs.emplace_back(head, head), ++head;
  // tail is bounded by what head left, so no line is counted in both head and tail.
  size_t tail = 0;
  while (tail < l.size() - head && tail < r.size() - head && equal(l.size() - 1 - tail, r.size() - 1 - tail)) ++tail;
  const size_t n = l.size() - head - tail, m = r.size() - head - tail;
  constexpr size_t kMaxCells = 4'000'000;
  // Nothing is paired when either middle is empty; n*m bounds the table at 4,000,000 cells of four
  // bytes.
  if (n > 0 && m > 0 && n * m <= kMaxCells) {
    // lcs[i][j]: the longest common subsequence of l[head+i..] and r[head+j..].
    std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> std::uint32_t& { return lcs[i * (m + 1) + j]; };
    // Filled from the bottom right, so each cell reads only cells already computed.
    for (size_t i = n; i-- > 0;)
      for (size_t j = m; j-- > 0;)
        at(i, j) = equal(head + i, head + j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    // Walks forward taking equal pairs; on a tie it skips the left line first.
    for (size_t i = 0, j = 0; i < n && j < m;) {
      if (equal(head + i, head + j)) {
        pairs.emplace_back(head + i, head + j);
        ++i, ++j;
      } else if (at(i + 1, j) >= at(i, j + 1)) {
        ++i;
      } else {
        ++j;
      }
    }
  }
  // The tail pairs come last, so pairs stay ordered on both sides. Left A B C D against right A X
  // C D gives head 1, tail 2 and a middle of one line each with no pair, so the pairs are (0,0),
  // (2,2) and (3,3).
  for (size_t k = tail; k > 0; --k) pairs.emplace_back(l.size() - k, r.size() - k);
  return pairs;
}

}  // namespace

void AlignDifferences(std::vector<TDetailLine>& left, std::vector<TDetailLine>& right, bool cs, bool trim) {
  // Marks from an earlier call are cleared first, so calling again with other options starts
  // fresh.
  for (auto* side : {&left, &right})
    for (auto& line : *side) line.MarkColumn.reset();
  // With one side empty no gaps are added: the lines stay as they are, unmarked.
  if (left.empty() || right.empty()) return;
  std::vector<std::pair<size_t, size_t>> equal = EqualLinePairs(left, right, cs, trim);
  equal.emplace_back(left.size(), right.size());  // the end, as a last anchor
  std::vector<TDetailLine> l, r;
  // i and j walk left and right, while l and r receive the aligned lines, always as many on each
  // side.
  size_t i = 0, j = 0;
  for (const auto& [ei, ej] : equal) {
    // The lines before the next equal pair: paired in order, the rest against gaps.
    while (i < ei || j < ej) {
      const bool hasLeft = i < ei, hasRight = j < ej;
      TDetailLine a = hasLeft ? std::move(left[i++]) : TDetailLine{{}, std::nullopt, true};
      TDetailLine b = hasRight ? std::move(right[j++]) : TDetailLine{{}, std::nullopt, true};
      // A line facing a gap is marked from column 0; a pair of lines gets the column of their
      // first difference, which may be none.
      if (!hasLeft) b.MarkColumn = 0;
      else if (!hasRight) a.MarkColumn = 0;
      else a.MarkColumn = b.MarkColumn = DifferenceColumn(a.Text, b.Text, cs, trim);
      l.push_back(std::move(a));
      r.push_back(std::move(b));
    }
    // The end anchor adds no line. In the example above, B and X fill the one row before anchor
    // (2,2), marked at 0, giving four aligned rows.
    if (ei == left.size()) break;
    l.push_back(std::move(left[i++]));
    r.push_back(std::move(right[j++]));
  }
  left = std::move(l);
  right = std::move(r);
}

std::string DetailListItem(const TDetailLine& line) {
  if (!line.MarkColumn) return ddl::EscapeForList(line.Text);
  // Clamped, so a mark at or past the end, as on a gap line, leaves an empty red part.
  size_t c = std::min(*line.MarkColumn, line.Text.size());
  // Each part is escaped on its own, so the inserted font tag itself is not escaped.
  return ddl::EscapeForList(std::string_view(line.Text).substr(0, c)) + "<font color=red>" +
         ddl::EscapeForList(std::string_view(line.Text).substr(c));
}

std::string ObjectCopyText(const TObjectDetails& d, bool leftSide) {
  std::string out = d.TypeLite + " - " + d.Name + "\r\n";
  for (const auto& l : leftSide ? d.LeftLines : d.RightLines)
    if (!l.Gap) out += l.Text + "\r\n";
  return out;
}

std::string CopyRows(const std::vector<TDetailLine>& lines, const std::vector<size_t>& selectedRows) {
  std::vector<std::string> rows;
  // No selection copies every line; out-of-range indices and gap lines are skipped, and an empty
  // result gives "-".
  if (selectedRows.empty()) {
    for (const auto& l : lines)
      if (!l.Gap) rows.push_back(l.Text);
  } else {
    for (size_t i : selectedRows)
      if (i < lines.size() && !lines[i].Gap) rows.push_back(lines[i].Text);
  }
  std::string text = Join(rows, "\r\n");
  return text.empty() ? "-" : text;
}

// Takes the text after the first ']', so "<font color=blue><b>[SP] dbo.x" gives "dbo.x"; without
// ']' the whole item is trimmed.
std::string ObjectNameOfItem(std::string_view item) {
  size_t p = item.find(']');
  return Trim(p == std::string_view::npos ? item : item.substr(p + 1));
}

void TDdlComparison::ResetObjects() {
  // merged_ holds pointers into left_ and right_, so all of them are reset together.
  merged_.Items().clear();
  leftByKey_.clear();
  rightByKey_.clear();
  left_.clear();
  right_.clear();
}

void TDdlComparison::Compare(const std::vector<std::string>& leftLines, const std::vector<std::string>& rightLines) {
  ResetObjects();
  if (Notify) Notify("Parsing...");
  ddl::SplitDdl(leftLines, left_, Options.IgnoreOwners);
  ddl::SplitDdl(rightLines, right_, Options.IgnoreOwners);
  Index(left_, leftByKey_);
  Index(right_, rightByKey_);
  if (Notify) Notify("Comparing...");
  // Every name once: the left objects first, then the right ones.
  std::unordered_set<std::string> seen;
  // A name found on both sides is represented by the left object, so its type and name are the
  // ones listed.
  auto& merged = merged_.Items();
  for (const auto* side : {&left_, &right_})
    for (const auto& o : *side)
      if (seen.insert(ddl::ObjectKey(o->ObjectName)).second) merged.push_back(o.get());
  ddl::SortObjectsByTypeAndName(merged_);
  for (auto* o : merged) {
    // Matching is by name only, whatever the types.
    bool isTable = o->ObjectTypeLite == "T";
    const std::string key = ddl::ObjectKey(o->ObjectName);
    auto formOf = [&](const std::unordered_map<std::string, const TDatabaseObjectX*>& byKey) {
      auto it = byKey.find(key);
      // A side without the object, or with empty text, gives an empty form, which StateOf reads as
      // absent.
      if (it == byKey.end() || it->second->ObjectTextOriginal.empty()) return std::string();
      return ddl::CompareForm(std::string_view(it->second->ObjectTextOriginal), Options, isTable);
    };
    // Only the objects in merged get forms; the right object behind a name shared with the left
    // side is not written to.
    o->s1Comp = formOf(leftByKey_);
    o->s2Comp = formOf(rightByKey_);
  }
}

bool TDdlComparison::CompareFiles(const std::filesystem::path& left, const std::filesystem::path& right) {
  std::error_code ec;
  // Both paths must name regular files, or nothing is compared and the previous results stay; the
  // error_code keeps is_regular_file from throwing.
  if (!std::filesystem::is_regular_file(left, ec) || !std::filesystem::is_regular_file(right, ec)) return false;
  Compare(SplitTextLines(DecodeTextFile(ReadFileBytes(left))), SplitTextLines(DecodeTextFile(ReadFileBytes(right))));
  return true;
}

std::vector<TListedObject> TDdlComparison::Filter(const TFilterOptions& f) const {
  WordFilter words(f.NameFilter);
  std::vector<TListedObject> out;
  for (const auto* o : merged_.Items()) {
    if (!words.Accepts(o->ObjectName)) continue;
    if (std::find(std::begin(kDiagramObjects), std::end(kDiagramObjects), o->ObjectName) != std::end(kDiagramObjects))
      continue;
    const std::string& t = o->ObjectTypeLite;
    // Only T, V and SP have their own switches; every other type, functions and triggers included,
    // follows f.Other.
    bool typeShown = t == "T" ? f.Tables : t == "V" ? f.Views : t == "SP" ? f.StoredProcs : f.Other;
    if (!typeShown) continue;
    TObjectState s = StateOf(*o);
    // Tested on the compare forms rather than the state: an object empty in both has equal, empty
    // forms, so Identical, LeftOnly or RightOnly each let it through.
    bool wanted = (f.Identical && o->s1Comp == o->s2Comp) || (f.LeftOnly && o->s2Comp.empty()) ||
                  (f.RightOnly && o->s1Comp.empty()) ||
                  (f.Modified && !o->s1Comp.empty() && !o->s2Comp.empty() && o->s1Comp != o->s2Comp);
    if (!wanted) continue;
    TListedObject l;
    l.Object = o;
    l.State = s;
    l.Item = "[" + t + "] " + o->ObjectName;
    // LeftItem and RightItem carry the list markup; a left-only object gets only a left item and a
    // right-only one only a right item, the other staying empty.
    switch (s) {
      case TObjectState::EmptyInBoth:
        l.Item += " EMPTY IN BOTH";
        l.LeftItem = l.RightItem = l.Item;
        break;
      case TObjectState::Identical: l.LeftItem = l.RightItem = l.Item; break;
      case TObjectState::LeftOnly: l.LeftItem = "<font color=blue><b>" + l.Item; break;
      case TObjectState::RightOnly: l.RightItem = "<font color=#800000><b>" + l.Item; break;
      case TObjectState::Modified: l.LeftItem = l.RightItem = "<font color=black><b>" + l.Item; break;
    }
    out.push_back(std::move(l));
  }
  return out;
}

std::string TDdlComparison::LeftText(std::string_view name) const { return TextOf(leftByKey_, name); }
std::string TDdlComparison::RightText(std::string_view name) const { return TextOf(rightByKey_, name); }

TObjectDetails TDdlComparison::Details(std::string_view name) const {
  TObjectDetails d;
  std::string key = ddl::ObjectKey(name);
  const TDatabaseObjectX* o = nullptr;
  // The left object is preferred when both sides have it; a name found on neither side answers d
  // with Found false.
  if (auto it = leftByKey_.find(key); it != leftByKey_.end()) o = it->second;
  else if (auto jt = rightByKey_.find(key); jt != rightByKey_.end()) o = jt->second;
  if (!o) return d;
  d.Found = true;
  d.Name = o->ObjectName;
  d.TypeLite = o->ObjectTypeLite;
  d.TypeFull = o->ObjectTypeFull;
  d.LeftText = LeftText(name);
  d.RightText = RightText(name);
  d.LeftLines = DetailLines(d.LeftText);
  d.RightLines = DetailLines(d.RightText);
  // Aligned with the current case and trim options, so calling Details again after an option
  // change gives new marks.
  AlignDifferences(d.LeftLines, d.RightLines, Options.CaseSensitive, Options.Trim);
  return d;
}

}  // namespace dorvan::compare
