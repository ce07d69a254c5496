// The comparison of two schema scripts object by object: the merged list with
// each object's state, the filters, the tree groups, and the details of one
// object with its differing lines marked by a column (the lists draw the
// mark; the lines themselves stay raw, so copying out gives the exact text).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ddl/ddl_script.h"
#include "ddl/ddl_text_forms.h"

namespace dorvan::compare {

using ddl::TCompareOptions;
using ddl::TDatabaseObjectX;

// The numbers are the tree's data.
enum class TObjectState { EmptyInBoth = 0, Identical = 1, LeftOnly = 2, RightOnly = 3, Modified = 4 };

TObjectState StateOf(const TDatabaseObjectX& o);
// "identical", "modified", "left-only", "right-only", "empty-in-both".
std::string_view StateName(TObjectState s);

// The filter panel and the tree panel.
struct TFilterOptions {
  std::string NameFilter;  // "Filter:" (the word filter)
  bool Tables = true, Views = true, StoredProcs = true, Other = true;
  bool Identical = true, LeftOnly = true, RightOnly = true, Modified = true;
};

// One row of the two object lists.
struct TListedObject {
  const TDatabaseObjectX* Object = nullptr;
  TObjectState State = TObjectState::Identical;
  std::string Item;       // "[" + short type + "] " + name (+ " EMPTY IN BOTH")
  std::string LeftItem;   // with the list markup of its state; "" for an empty row
  std::string RightItem;
};

struct TTreeNode {
  std::string Text;  // the object's name
  TObjectState State;
};
struct TTreeGroup {
  std::string Caption;  // "Tables", "Views", "Procedures", "Functions", "Triggers", "Other"
  std::vector<TTreeNode> Nodes;
};
// The six groups in order, "Other" left out when empty; objects empty in both
// are not in the tree.
std::vector<TTreeGroup> BuildTree(const std::vector<TListedObject>& listed);
std::string_view TreeGroupOf(std::string_view typeLite);

// One line of a detail list: the raw text and where it starts to differ.
struct TDetailLine {
  std::string Text;
  std::optional<size_t> MarkColumn;  // byte offset into Text
  // A row standing for a line the other side has and this side lacks (Text empty).
  bool Gap = false;
};

// Where two lines start to differ (C = case sensitive, T = trim); none when
// they count as equal. "abc"/"abd" -> 2, "abc"/"abcd" -> 3.
std::optional<size_t> DifferenceColumn(std::string_view left, std::string_view right, bool caseSensitive,
                                       bool trim);
// Aligns the two lists line by line (a longest common subsequence of the
// lines that count as equal): equal lines face each other unmarked; between
// them, lines are paired in order and marked where they differ, and a line
// without a partner faces a gap and is marked whole. Both lists end the same
// length. A side without lines stays without (the object is on one side only).
void AlignDifferences(std::vector<TDetailLine>& left, std::vector<TDetailLine>& right, bool caseSensitive,
                      bool trim);
// The line as the detail list draws it: escaped, with "<font color=red>" at
// the mark.
std::string DetailListItem(const TDetailLine& line);

struct TObjectDetails {
  bool Found = false;
  std::string Name, TypeLite, TypeFull;
  std::string LeftText, RightText;  // ObjectTextOriginal of each side ("" when absent)
  std::vector<TDetailLine> LeftLines, RightLines;  // display forms, leading empty lines dropped
};

class TDdlComparison {
 public:
  TCompareOptions Options;
  // Told "Parsing..." before the scripts are cut and "Comparing..." before
  // they are merged.
  std::function<void(const std::string&)> Notify;

  // Cuts both scripts (passing "Ignore owners"), merges them and computes
  // every object's comparison forms.
  void Compare(const std::vector<std::string>& leftLines, const std::vector<std::string>& rightLines);
  // The same from two files; false (and nothing changes) when either is missing.
  bool CompareFiles(const std::filesystem::path& left, const std::filesystem::path& right);
  void ResetObjects();

  const ddl::TObjectList& LeftObjects() const { return left_; }
  const ddl::TObjectList& RightObjects() const { return right_; }
  // Every name once, by descending rank and name.
  const std::vector<TDatabaseObjectX*>& Merged() const { return merged_.Items(); }

  // The objects the filters let through, in the merged order.
  std::vector<TListedObject> Filter(const TFilterOptions& filter) const;
  // The details of an object by name (trimmed, any case): the left object,
  // else the right one; the lines marked with the current options.
  TObjectDetails Details(std::string_view name) const;
  // ObjectTextOriginal of the side's first object of the name.
  std::string LeftText(std::string_view name) const;
  std::string RightText(std::string_view name) const;

 private:
  ddl::TObjectList left_, right_;
  ddl::TListX merged_;
  std::unordered_map<std::string, const TDatabaseObjectX*> leftByKey_, rightByKey_;
};

// "Copy object text": short type + " - " + name, then the side's detail lines
// as they are (raw, no markup), each ended by CR LF.
std::string ObjectCopyText(const TObjectDetails& details, bool leftSide);
// The detail list's "Copy": the selected rows (every row when none is
// selected), CR LF between them; "-" when that gives an empty text.
std::string CopyRows(const std::vector<TDetailLine>& lines, const std::vector<size_t>& selectedRows);

// The item of a detail-list or object-list row: "[T] name" -> "name".
std::string ObjectNameOfItem(std::string_view item);

}  // namespace dorvan::compare
