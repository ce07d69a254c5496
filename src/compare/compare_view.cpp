/*
 * Wraps one TDdlComparison and keeps what the window shows of it: CompareFiles or Compare runs the
 * comparison, then Refilter rebuilds the rows from Filter. The selection is kept as a name
 * (details_.Name while found, else selected_), not as a row index. That lets it survive a new
 * filter, and SelectedRow finds it again among the rows. Update requests, copies and external
 * texts all read details_, so they follow whatever SelectName last found.
 */
#include "compare/compare_view.h"

#include "dataset/dataset_values.h"
#include "util/text.h"

namespace dorvan::compare {

bool TCompareView::CompareFiles(const std::filesystem::path& left, const std::filesystem::path& right) {
  // A failed comparison returns before the files and compared_ change, so the previous result
  // stays as it was.
  if (!comparison_.CompareFiles(left, right)) return false;
  leftFile_ = left;
  rightFile_ = right;
  compared_ = true;
  Refilter();
  return true;
}

void TCompareView::Compare(const std::vector<std::string>& leftLines, const std::vector<std::string>& rightLines) {
  comparison_.Compare(leftLines, rightLines);
  compared_ = true;
  Refilter();
}

void TCompareView::Refilter() {
  rows_ = comparison_.Filter(Filter);
  // The details follow the current marking options; an object no longer
  // listed loses the selection.
  if (SelectedRow() >= 0)
    details_ = comparison_.Details(SelectedName());
  else
    SelectRow(-1);
}

void TCompareView::Reset() {
  comparison_.ResetObjects();
  leftFile_.clear();
  rightFile_.clear();
  compared_ = false;
  rows_.clear();
  selected_.clear();
  details_ = {};
}

std::string TCompareView::Summary() const {
  // Counted over every merged object, not the filtered rows. The state value indexes five slots:
  // states 0 and 1 are both reported as identical, 4 as modified, 2 as left only and 3 as right
  // only.
  size_t counts[5] = {};
  for (const auto* o : comparison_.Merged()) ++counts[static_cast<int>(StateOf(*o))];
  auto n = [](size_t v) { return FormatThousands(static_cast<long long>(v)); };
  return n(comparison_.Merged().size()) + " objects: " + n(counts[1] + counts[0]) + " identical, " + n(counts[4]) +
         " modified, " + n(counts[2]) + " left only, " + n(counts[3]) + " right only";
}

int TCompareView::SelectedRow() const {
  const std::string& name = SelectedName();
  if (name.empty()) return -1;
  // Names are matched through ddl::ObjectKey on both sides, not as raw strings, with a linear scan
  // over the rows.
  const std::string key = ddl::ObjectKey(name);
  for (size_t i = 0; i < rows_.size(); ++i)
    if (ddl::ObjectKey(rows_[i].Object->ObjectName) == key) return static_cast<int>(i);
  return -1;
}

void TCompareView::SelectRow(int row) {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) {
    selected_.clear();
    details_ = {};
    return;
  }
  SelectName(rows_[static_cast<size_t>(row)].Object->ObjectName);
}

void TCompareView::SelectName(const std::string& name) {
  details_ = comparison_.Details(name);
  // An unknown name also clears selected_, so SelectedName becomes empty and SelectedRow answers
  // -1.
  selected_ = details_.Found ? details_.Name : std::string();
}

std::string TCompareView::CopyObjectText(bool leftSide) const {
  return details_.Found ? ObjectCopyText(details_, leftSide) : std::string();
}

std::string TCompareView::CopyDetailRows(bool leftSide, const std::vector<size_t>& rows) const {
  return CopyRows(leftSide ? details_.LeftLines : details_.RightLines, rows);
}

TUpdateRequest TCompareView::UpdateFor(bool towardsRight, bool inverse, bool rightIsProject,
                                       bool rightIsHistory) const {
  TUpdateRequest r;
  r.Target = UpdateTargetOf(towardsRight, inverse);
  // The target check comes before the selection check, so a right side that is not a project is
  // refused even with nothing selected.
  if (r.Target == TUpdateTarget::RightProject && !rightIsProject) {
    r.Refusal = rightIsHistory ? "Right database is a history file and cannot be updated"
                               : "Right database cannot be updated";
    return r;
  }
  if (!details_.Found) {
    r.Refusal = "No object selected";
    return r;
  }
  // Towards the right, the left text is the source and the right text the destination; the other
  // way they swap.
  const std::string& source = towardsRight ? details_.LeftText : details_.RightText;
  const std::string& destination = towardsRight ? details_.RightText : details_.LeftText;
  r.Script = BuildUpdateScript(details_.TypeLite, details_.Name, source, destination);
  if (r.Script.Script.empty())
    r.Refusal = "[" + details_.TypeLite + "] " + details_.Name + ": " + r.Script.NotScripted;
  return r;
}

TExternalTexts TCompareView::ExternalTexts() const {
  TExternalTexts t;
  // Labels are built before the Found check, so they are set even when nothing is selected; only
  // the two texts stay empty then.
  const std::string item = "[" + details_.TypeLite + "] " + details_.Name;
  t.LeftLabel = "left - " + item;
  t.RightLabel = "right - " + item;
  if (!details_.Found) return t;
  t.LeftText = ObjectCopyText(details_, true);
  t.RightText = ObjectCopyText(details_, false);
  return t;
}

}  // namespace dorvan::compare
