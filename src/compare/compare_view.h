// The comparison view without its window: the rows of the object lists (one
// row per object, its left and right item side by side), the tree groups,
// the selection that survives a new filter, the details of the selected
// object with the differing column of each line, the texts to copy, the
// update an "Update >>" or "<< Update" asks for, and the two texts for the
// compare program. The window paints what this holds and forwards clicks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "compare/compare_engine.h"
#include "compare/compare_setup.h"
#include "compare/update_script.h"

namespace dorvan::compare {

// What an update button asks for: where the script goes and the script, or
// why there is none.
struct TUpdateRequest {
  TUpdateTarget Target = TUpdateTarget::OpenProject;
  TUpdateScript Script;
  std::string Refusal;  // set when nothing is sent (a history file, no object, nothing to script)
};

// The two texts of the selected object for the compare program.
struct TExternalTexts {
  std::string LeftLabel, LeftText, RightLabel, RightText;
};

class TCompareView {
 public:
  // The comparison options (applied by Compare) and the filters (by Refilter).
  ddl::TCompareOptions& Options() { return comparison_.Options; }
  TFilterOptions Filter;
  // The comparison's progress notices ("Parsing...", "Comparing...").
  void SetNotify(std::function<void(const std::string&)> notify) { comparison_.Notify = std::move(notify); }

  // Compares the two files (nothing happens when either is missing: false).
  bool CompareFiles(const std::filesystem::path& left, const std::filesystem::path& right);
  void Compare(const std::vector<std::string>& leftLines, const std::vector<std::string>& rightLines);
  // Lists the objects the filters let through; the selected object stays
  // selected when it is still listed.
  void Refilter();
  // Empties the lists, the selection and the files.
  void Reset();

  const TDdlComparison& Comparison() const { return comparison_; }
  const std::filesystem::path& LeftFile() const { return leftFile_; }
  const std::filesystem::path& RightFile() const { return rightFile_; }
  bool Compared() const { return compared_; }

  const std::vector<TListedObject>& Rows() const { return rows_; }
  std::vector<TTreeGroup> Tree() const { return BuildTree(rows_); }
  // "1,234 objects: 1,200 identical, 20 modified, 10 left only, 4 right only"
  std::string Summary() const;

  // The row of the selected object among Rows(), -1 when it is not listed.
  int SelectedRow() const;
  const std::string& SelectedName() const { return details_.Found ? details_.Name : selected_; }
  // Selecting a row (or a tree node, by name) shows its details; -1 or an
  // unknown name empties them.
  void SelectRow(int row);
  void SelectName(const std::string& name);
  const TObjectDetails& Details() const { return details_; }

  // "Copy object text" of a side; the detail list's "Copy" of rows.
  std::string CopyObjectText(bool leftSide) const;
  std::string CopyDetailRows(bool leftSide, const std::vector<size_t>& rows) const;

  // "Update >>" (towards the right side) or "<< Update". The left side is the
  // open project unless `inverse`; the other side is the right project, or a
  // history file that is never updated.
  TUpdateRequest UpdateFor(bool towardsRight, bool inverse, bool rightIsProject, bool rightIsHistory) const;

  // The selected object's two detail texts with the type and name line in
  // front; labels "left - [T] name" and "right - [T] name".
  TExternalTexts ExternalTexts() const;

 private:
  TDdlComparison comparison_;
  std::filesystem::path leftFile_, rightFile_;
  bool compared_ = false;
  std::vector<TListedObject> rows_;
  std::string selected_;
  TObjectDetails details_;
};

}  // namespace dorvan::compare
