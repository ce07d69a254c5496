// The "Chart" view's logic without a window: what kind of column each field
// of a result is, the choice made when a result arrives, the choice kept per
// editor page, and the result's cells turned into the points of a chart,
// with what cannot be drawn said rather than drawn wrong.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/dataset_types.h"

namespace dorvan {

class TDataSet;

enum class TChartKind { Bar, Line, Pie, Scatter };
// "bar", "line", "pie", "scatter"; nothing for another word.
const char* ChartKindWord(TChartKind kind);
std::optional<TChartKind> ChartKindOfWord(std::string_view word);

// What a column can be on a chart, from its field type.
enum class TChartColumnKind { Number, Date, Text, Other };
TChartColumnKind ChartColumnKindOf(FieldType type);

// Bars and pie slices drawn at most: more categories than this are not
// readable, the first ones are drawn and the view says so.
constexpr int kMaxChartCategories = 200;

struct TChartChoice {
  TChartKind Kind = TChartKind::Bar;
  std::string Label;                // the label column; empty: the row number
  std::vector<std::string> Values;  // the value columns, in the result's order
  bool operator==(const TChartChoice&) const = default;
};

// The fields a chart offers, in the result's order: all but the row
// identity "AutoRowId" a first column may be (the grid hides it too).
std::vector<int> ChartColumns(const std::vector<TFieldDef>& fields);
// The fields in the order the value list offers them: numbers, then dates,
// then the rest, each group in the result's order.
std::vector<int> ValueColumnOrder(const std::vector<TFieldDef>& fields);
// The choice made at once: the label is the first text (else date) column,
// or the row number when there is none; the values are the number columns
// other than the label (identifiers such as "CustomerId" only when no other
// column is a number); a line for date labels or more rows than bars can
// show, else bars.
TChartChoice DefaultChartChoice(const std::vector<TFieldDef>& fields, int rows);
// True when every column the choice names is a field of the result (any
// case) and it names at least one value column.
bool ChoiceFitsFields(const TChartChoice& choice, const std::vector<TFieldDef>& fields);
// The kept choice when it fits the result, else the default choice; the
// names are the result's own spelling.
TChartChoice ChoiceForResult(const std::optional<TChartChoice>& kept, const std::vector<TFieldDef>& fields, int rows);

// The x axis: the categories (bar labels, pie slices, or labels of a line
// drawn over row positions), numbers or dates (milliseconds since
// 1970-01-01, as written, no time zone).
enum class TChartAxis { Category, Number, Date };

struct TChartSeries {
  std::string Name;
  // (x, y) per drawn cell. For categories x is the category's index; a
  // cell left out has no point, and for bars no value (nullopt).
  std::vector<double> X, Y;
  std::vector<std::optional<double>> BarValues;  // bars only: one per category
};

struct TChartData {
  TChartKind Kind = TChartKind::Bar;
  TChartAxis XAxis = TChartAxis::Category;
  TChartAxis YAxis = TChartAxis::Number;      // Number or Date
  FieldType XDateType = FieldType::DateTime;  // the label's type on a date axis
  FieldType YDateType = FieldType::DateTime;
  std::string XTitle;                   // the label column, or "Row"
  std::vector<std::string> Categories;  // Category axis: one per drawn row
  std::vector<TChartSeries> Series;
  // Why nothing is drawn (no value column, a pie of negative values, ...);
  // empty when the chart is drawn.
  std::string Problem;
  // What was left out of a drawn chart, one sentence each.
  std::vector<std::string> Notes;
};

// The number of a stored cell of a column: numbers as written, dates as
// milliseconds since 1970-01-01; nothing for a cell that is not one.
std::optional<double> ChartNumberOf(std::string_view stored, FieldType type);

// The chart of the visible rows of a result by a choice that fits it.
TChartData BuildChartData(const TDataSet& result, const TChartChoice& choice);

// The choices kept per editor page, stored as one line per page in the
// project settings: page TAB kind TAB label TAB value ... (TAB, line breaks,
// "\" and a trailing blank escaped, so any column name survives).
class TChartChoices {
 public:
  std::optional<TChartChoice> Find(const std::string& page) const;
  void Set(const std::string& page, const TChartChoice& choice);
  void Erase(const std::string& page);
  // After the pages were renumbered: each (old name, new name) pair at once.
  void Rename(const std::vector<std::pair<std::string, std::string>>& moves);
  // Lines that cannot be read are dropped.
  static TChartChoices FromLines(const std::vector<std::string>& lines);
  std::vector<std::string> ToLines() const;

 private:
  std::map<std::string, TChartChoice> byPage_;
};

}  // namespace dorvan
