// The tools around result editing that need no window: the "Edit field"
// panel's logic, the column layouts of "Columns.ini", the batch edit (a
// tab-separated copy of a result into insert and update statements) and the
// statement skeletons of the F8 field list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dataset/dataset.h"

namespace dorvan {

// ---- "Edit field" --------------------------------------------------------------

// Every "<" on a line of its own ("<a><b>1</b></a>": <a>, <b>1, </b>, </a>).
std::string FormatXmlText(std::string_view text);

// The cell the panel was loaded from: its dataset, the row by identity (it
// survives sorting and deleted rows), the field by index. Writing goes to that
// cell or, when it is gone, nowhere.
class TEditFieldTarget {
 public:
  // The panel's text of a NULL cell; only this exact text writes NULL back.
  static constexpr std::string_view kNullText = "<NULL>";
  // The cell's text (NULL: kNullText, and LoadedNull).
  std::string Load(std::shared_ptr<TDataSet> dataSet, int row, int field);
  bool Loaded() const { return !dataSet_.expired(); }
  bool LoadedNull() const { return loadedNull_; }
  int Field() const { return field_; }
  // Writes the text (nullopt: NULL) into the cell and posts it; empty on
  // success, else the message (the cell's result was replaced, the edit guard).
  std::string Write(const std::optional<std::string>& text);
  // Writes the panel's text: kNullText as NULL, any other text (the empty one
  // too) as itself.
  std::string WritePanelText(const std::string& text);

 private:
  std::weak_ptr<TDataSet> dataSet_;
  std::uint32_t rowId_ = 0;
  int field_ = -1;
  bool loadedNull_ = false;
};

// ---- Column layouts ("Columns.ini") --------------------------------------------

// Pairs of lines: the captions joined by "|", then the widths joined by "|".
// A layout is found by its caption line, and only among caption lines.
class TColumnLayouts {
 public:
  explicit TColumnLayouts(std::filesystem::path file) : file_(std::move(file)) {}
  // Reads the file (missing: no layouts).
  void Load();
  // The widths kept for these captions; none when unknown or malformed.
  std::optional<std::vector<int>> Find(const std::vector<std::string>& captions) const;
  // Stores the layout: under the file's lock the file is read again, this
  // layout replaces its pair or is appended, and the file is replaced whole,
  // so instances keep each other's layouts. Empty on success, else why.
  std::string Save(const std::vector<std::string>& captions, const std::vector<int>& widths);
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::filesystem::path file_;
  std::vector<std::string> lines_;
};
std::string JoinCaptions(const std::vector<std::string>& captions);
// Each column's width for "arrange columns": (grid width - 20) / count.
int ArrangedColumnWidth(int gridWidth, int columns);

// ---- Batch edit ------------------------------------------------------------------

struct TBatchEditOptions {
  std::string table;  // when the input has no table line
  std::string key;    // key columns separated by ","; the table's from the cache
  bool insert = true;
  bool update = true;
};
struct TBatchEditOutput {
  std::vector<std::string> lines;     // the script
  std::vector<std::string> messages;  // lines skipped, a missing table or key
};
// The input: an optional table line (no TAB), a header line (name or
// name:type[:size] cells), data lines. Values become literals of their
// column's type ("'" doubled; an empty cell of a typed non-text column is
// NULL), names are bracketed, the export's escapes ("<dorvan:ln>",
// "<dorvan:tab>", "<ln>", "<tab>", "<br>") are undone; "AutoRowId" is left
// out; every key column must be in the header.
TBatchEditOutput BatchEditScript(const std::string& input, const TBatchEditOptions& options);

// ---- F8 skeletons -----------------------------------------------------------------

struct TSkeletonField {
  std::string name;
  std::string type;
  bool key = false;
};
// "insert into [T]" with its columns and parameters (a procedure with the flag).
std::vector<std::string> InsertSkeleton(const std::string& object, const std::vector<TSkeletonField>& fields,
                                        bool procedure);
// "update [T] set ..." with "where" on the key columns; without a key the
// where line is one that does not run unedited.
std::vector<std::string> UpdateSkeleton(const std::string& object, const std::vector<TSkeletonField>& fields,
                                        bool procedure);

}  // namespace dorvan
