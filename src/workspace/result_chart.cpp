/*
 * Turns a result's fields and cells into chart input. Field types give each column a kind.
 * DefaultChartChoice, or a kept choice that still fits (ChoiceForResult), names the label and
 * value columns. BuildChartData then walks those columns row by row into series, either returning
 * early with a Problem sentence or adding Notes for what it leaves out. Dates become milliseconds
 * so they sit on a numeric axis. TChartChoices stores one choice per page name and reads and
 * writes them as escaped tab-separated lines.
 */
#include "workspace/result_chart.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>

#include "dataset/dataset.h"
#include "dataset/dataset_values.h"
#include "util/text.h"
#include "workspace/result_summary.h"

namespace dorvan {

const char* ChartKindWord(TChartKind kind) {
  switch (kind) {
    case TChartKind::Bar:
      return "bar";
    case TChartKind::Line:
      return "line";
    case TChartKind::Pie:
      return "pie";
    case TChartKind::Scatter:
      return "scatter";
  }
  return "bar";
}

// Compares ignoring case, so "Line" in a settings line still reads as TChartKind::Line; any other
// word gives nullopt, and FromLines drops that line.
std::optional<TChartKind> ChartKindOfWord(std::string_view word) {
  for (TChartKind k : {TChartKind::Bar, TChartKind::Line, TChartKind::Pie, TChartKind::Scatter})
    if (IEquals(word, ChartKindWord(k))) return k;
  return std::nullopt;
}

TChartColumnKind ChartColumnKindOf(FieldType type) {
  if (IsIntegerType(type) || IsDecimalType(type)) return TChartColumnKind::Number;
  if (IsDateType(type)) return TChartColumnKind::Date;
  if (IsTextType(type)) return TChartColumnKind::Text;
  return TChartColumnKind::Other;
}

std::vector<int> ChartColumns(const std::vector<TFieldDef>& fields) {
  std::vector<int> columns;
  // AutoRowId is skipped only as the first of several fields: AutoRowId, Name, Total give {1, 2},
  // while a result whose only column is AutoRowId still offers it.
  const size_t first = fields.size() > 1 && fields.front().name == "AutoRowId" ? 1 : 0;
  for (size_t i = first; i < fields.size(); ++i) columns.push_back(static_cast<int>(i));
  return columns;
}

std::vector<int> ValueColumnOrder(const std::vector<TFieldDef>& fields) {
  std::vector<int> order;
  const std::vector<int> columns = ChartColumns(fields);
  // One pass per kind puts the groups in kind order and keeps the result's order within each
  // group: Name (text), Total (number), Day (date) at 0, 1, 2 give {1, 2, 0}.
  for (TChartColumnKind kind :
       {TChartColumnKind::Number, TChartColumnKind::Date, TChartColumnKind::Text, TChartColumnKind::Other})
    for (int i : columns)
      if (ChartColumnKindOf(fields[static_cast<size_t>(i)].type) == kind) order.push_back(i);
  return order;
}

namespace {

// A column that names rows rather than measures them: "id", "CustomerId",
// "customer_id". Its numbers make a meaningless chart.
bool LooksLikeIdentifier(const std::string& name) {
  // Two-letter names match only "id", in any case; longer ones match "Id" after a lower-case
  // letter ("CustomerId" yes, "CID" no) or a "_id" ending in any case.
  const size_t n = name.size();
  if (n < 2) return false;
  if (n == 2) return IEquals(name, "id");
  if (name.compare(n - 2, 2, "Id") == 0 && std::islower(static_cast<unsigned char>(name[n - 3]))) return true;
  return IEquals(name.substr(n - 3), "_id");
}

}  // namespace

TChartChoice DefaultChartChoice(const std::vector<TFieldDef>& fields, int rows) {
  TChartChoice choice;
  const std::vector<int> columns = ChartColumns(fields);
  int label = -1;
  // Text is tried before dates, so the first text column becomes the label even when a date column
  // comes earlier; with neither, Label stays empty and the row number labels the chart.
  for (TChartColumnKind kind : {TChartColumnKind::Text, TChartColumnKind::Date}) {
    for (int i : columns)
      if (label < 0 && ChartColumnKindOf(fields[static_cast<size_t>(i)].type) == kind) label = i;
  }
  if (label >= 0) choice.Label = fields[static_cast<size_t>(label)].name;
  // Identifier columns are values only when nothing else is a number.
  std::vector<std::string> identifiers;
  for (int i : columns) {
    const TFieldDef& field = fields[static_cast<size_t>(i)];
    if (i == label || ChartColumnKindOf(field.type) != TChartColumnKind::Number) continue;
    (LooksLikeIdentifier(field.name) ? identifiers : choice.Values).push_back(field.name);
  }
  // Example: AutoRowId, Name (text), CustomerId (integer), Total (decimal) give label Name and
  // values [Total], with CustomerId set aside; without Total the values would be [CustomerId].
  if (choice.Values.empty()) choice.Values = std::move(identifiers);
  const bool dateLabel =
      label >= 0 && ChartColumnKindOf(fields[static_cast<size_t>(label)].type) == TChartColumnKind::Date;
  // A text label over 300 rows gives Line, since 300 exceeds kMaxChartCategories; over 50 rows it
  // gives Bar; a date label gives Line at any row count.
  choice.Kind = dateLabel || rows > kMaxChartCategories ? TChartKind::Line : TChartKind::Bar;
  return choice;
}

namespace {

int FieldIndex(const std::vector<TFieldDef>& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (IEquals(fields[i].name, name)) return static_cast<int>(i);
  return -1;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March so the leap day ends a year: January and February move to the
  // previous year, and shifting m by -3 or +9 makes March month 0 of the day-of-year formula.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The wording follows the count: one date cell gives "... cell is NULL or not a date and is not
// drawn", and three number cells give "... cells are NULL or not numbers and are not drawn".
std::string CellsLeftOutNote(long long cells, bool dates) {
  const std::string what = dates ? (cells == 1 ? "a date" : "dates") : (cells == 1 ? "a number" : "numbers");
  return FormatCount(cells) + (cells == 1 ? " cell is NULL or not " : " cells are NULL or not ") + what +
         (cells == 1 ? " and is not drawn" : " and are not drawn");
}

}  // namespace

// An empty Label passes, since it means the row number; an empty Values list never fits, so
// ChoiceForResult falls back to the default.
bool ChoiceFitsFields(const TChartChoice& choice, const std::vector<TFieldDef>& fields) {
  if (choice.Values.empty()) return false;
  if (!choice.Label.empty() && FieldIndex(fields, choice.Label) < 0) return false;
  for (const std::string& v : choice.Values)
    if (FieldIndex(fields, v) < 0) return false;
  return true;
}

TChartChoice ChoiceForResult(const std::optional<TChartChoice>& kept, const std::vector<TFieldDef>& fields, int rows) {
  if (!kept || !ChoiceFitsFields(*kept, fields)) return DefaultChartChoice(fields, rows);
  TChartChoice choice = *kept;
  if (!choice.Label.empty()) choice.Label = fields[static_cast<size_t>(FieldIndex(fields, choice.Label))].name;
  // The values in the result's order, each once.
  std::set<int> values;
  // A set of indexes sorts the values into the result's column order and merges names that differ
  // only in case: kept "total", "Name", "TOTAL" over fields Name, Total give [Name, Total].
  for (const std::string& v : kept->Values) values.insert(FieldIndex(fields, v));
  choice.Values.clear();
  for (int i : values) choice.Values.push_back(fields[static_cast<size_t>(i)].name);
  return choice;
}

std::optional<double> ChartNumberOf(std::string_view stored, FieldType type) {
  if (IsDateType(type)) {
    // "yyyymmddThh:nn:sszzz"
    if (stored.size() < 8 || !IsDigits(stored.substr(0, 8))) return std::nullopt;
    const TDateTimeValue d = ParseStoredDate(stored);
    const long long days = DaysFromCivil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day));
    return static_cast<double>(((days * 24 + d.hour) * 60 + d.minute) * 60 + d.second) * 1000.0 + d.msec;
  }
  if (type == FieldType::Boolean || type == FieldType::Blob) return std::nullopt;
  std::string_view s = stored;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // std::from_chars accepts no '+' sign, so one is dropped here; "++1" still fails.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole trimmed text must parse. " +12.5 " gives 12.5; "12abc" fails because end stops
  // early; "1e400" fails as out of range; "inf" and "nan" parse but fail isfinite.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

TChartData BuildChartData(const TDataSet& result, const TChartChoice& choice) {
  TChartData data;
  data.Kind = choice.Kind;
  const std::vector<TFieldDef>& fields = result.Fields();
  const int label = choice.Label.empty() ? -1 : FieldIndex(fields, choice.Label);
  std::vector<int> values;
  // Each early return leaves only Kind and Problem set. The checks run in this order: a missing
  // value or label column, no value columns, no rows, dates mixed with numbers, then dates on bars
  // or pies.
  for (const std::string& v : choice.Values) {
    const int i = FieldIndex(fields, v);
    if (i < 0) {
      data.Problem = "The result has no column " + v;
      return data;
    }
    values.push_back(i);
  }
  if (!choice.Label.empty() && label < 0) {
    data.Problem = "The result has no column " + choice.Label;
    return data;
  }
  if (values.empty()) {
    const std::vector<int> columns = ChartColumns(fields);
    const bool anyValue = std::any_of(columns.begin(), columns.end(), [&](int i) {
      const TChartColumnKind k = ChartColumnKindOf(fields[static_cast<size_t>(i)].type);
      return k == TChartColumnKind::Number || k == TChartColumnKind::Date;
    });
    // The message says whether the result has a number or date column the user could pick.
    data.Problem = anyValue ? "Choose a value column to chart" : "No numeric column to chart";
    return data;
  }
  const int rows = result.RecordCount();
  if (rows == 0) {
    data.Problem = "The result has no rows to chart";
    return data;
  }

  // The value axis: numbers or dates, never both.
  const auto isDate = [&](int f) {
    return ChartColumnKindOf(fields[static_cast<size_t>(f)].type) == TChartColumnKind::Date;
  };
  const size_t dateValues = static_cast<size_t>(std::count_if(values.begin(), values.end(), isDate));
  if (dateValues > 0 && dateValues < values.size()) {
    data.Problem = "Dates and numbers cannot share one axis: choose value columns of one kind";
    return data;
  }
  if (dateValues > 0) {
    if (choice.Kind == TChartKind::Bar || choice.Kind == TChartKind::Pie) {
      data.Problem = "Dates can be drawn as a line or scatter only";
      return data;
    }
    data.YAxis = TChartAxis::Date;
    data.YDateType = fields[static_cast<size_t>(values.front())].type;
  }
  // A pie keeps only its first value column, so the negative check below concerns that column
  // alone; this is why that Problem names Series.front().
  if (choice.Kind == TChartKind::Pie && values.size() > 1) {
    data.Notes.push_back("A pie shows one value column: only " + fields[static_cast<size_t>(values.front())].name +
                         " is drawn");
    values.resize(1);
  }

  // The label axis.
  const TChartColumnKind labelKind =
      label < 0 ? TChartColumnKind::Number : ChartColumnKindOf(fields[static_cast<size_t>(label)].type);
  data.XTitle = label < 0 ? std::string("Row") : fields[static_cast<size_t>(label)].name;
  // Bars and pies always use categories, capped at kMaxChartCategories: 350 rows draw the first
  // 200 with a note. Lines and scatters go by the label: none or a number gives a number axis, a
  // date gives a date axis, text up to 200 rows gives categories, and more text rows fall back to
  // the 1-based row number.
  const bool categories = choice.Kind == TChartKind::Bar || choice.Kind == TChartKind::Pie;
  int drawnRows = rows;
  bool rowPositions = label < 0;  // x is the row number
  if (categories) {
    data.XAxis = TChartAxis::Category;
    if (rows > kMaxChartCategories) {
      drawnRows = kMaxChartCategories;
      data.Notes.push_back("Only the first " + FormatCount(kMaxChartCategories) + " of " + FormatCount(rows) +
                           " rows are drawn as " + (choice.Kind == TChartKind::Bar ? "bars" : "slices") +
                           "; a line shows them all");
    }
  } else if (label < 0 || labelKind == TChartColumnKind::Number) {
    data.XAxis = TChartAxis::Number;
  } else if (labelKind == TChartColumnKind::Date) {
    data.XAxis = TChartAxis::Date;
    data.XDateType = fields[static_cast<size_t>(label)].type;
  } else if (rows > kMaxChartCategories) {
    data.XAxis = TChartAxis::Number;
    data.XTitle = "Row";
    rowPositions = true;
    data.Notes.push_back("Too many labels to write (" + FormatCount(rows) + "): the axis counts rows");
  } else {
    data.XAxis = TChartAxis::Category;
  }

  // The x of each drawn row; a row whose label is no number or date is left out.
  std::vector<std::optional<double>> xs(static_cast<size_t>(drawnRows));
  long long rowsWithoutLabel = 0;
  if (data.XAxis == TChartAxis::Category) {
    // Labels that repeat are told apart: a category axis holds each label once.
    std::unordered_map<std::string, int> seen;
    bool repeated = false;
    data.Categories.reserve(static_cast<size_t>(drawnRows));
    for (int r = 0; r < drawnRows; ++r) {
      std::string text = label < 0                 ? std::to_string(r + 1)
                         : result.IsNull(r, label) ? std::string("<NULL>")
                                                   : result.ValueText(r, label);
      const int n = ++seen[text];
      // Repeats get their occurrence number: A, A, A become A, A (2), A (3). When that text is
      // already taken, a prime is appended until it is free, so A (2), A, A make the third label A
      // (2)'. Each renamed text is marked seen so no later label reuses it.
      if (n > 1) {
        repeated = true;
        text += " (" + std::to_string(n) + ")";
        while (seen.count(text)) text += "'";
        seen[text] = 1;
      }
      data.Categories.push_back(std::move(text));
      xs[static_cast<size_t>(r)] = r;
    }
    if (repeated) data.Notes.push_back("Labels that repeat are told apart by (2), (3), ...");
  } else {
    for (int r = 0; r < drawnRows; ++r) {
      if (rowPositions) {
        xs[static_cast<size_t>(r)] = r + 1;
        continue;
      }
      // A NULL or unreadable label leaves x empty. That row is counted once here, and its value
      // cells are skipped below without adding to leftOut.
      const std::optional<std::string_view> stored = result.StoredValue(r, label);
      xs[static_cast<size_t>(r)] =
          stored ? ChartNumberOf(*stored, fields[static_cast<size_t>(label)].type) : std::nullopt;
      if (!xs[static_cast<size_t>(r)]) ++rowsWithoutLabel;
    }
  }

  // The series: a cell that is no number (or date) has no point, never 0.
  long long leftOut = 0;
  bool negative = false;
  for (int f : values) {
    TChartSeries series;
    series.Name = fields[static_cast<size_t>(f)].name;
    const FieldType type = fields[static_cast<size_t>(f)].type;
    series.X.reserve(static_cast<size_t>(drawnRows));
    series.Y.reserve(static_cast<size_t>(drawnRows));
    if (choice.Kind == TChartKind::Bar) series.BarValues.reserve(static_cast<size_t>(drawnRows));
    for (int r = 0; r < drawnRows; ++r) {
      const std::optional<double>& x = xs[static_cast<size_t>(r)];
      if (!x) continue;  // counted once per row above
      const std::optional<std::string_view> stored = result.StoredValue(r, f);
      const std::optional<double> y = stored ? ChartNumberOf(*stored, type) : std::nullopt;
      // BarValues is filled before the null test, so it keeps one entry per category (nullopt for
      // a gap) aligned with Categories, while X and Y hold only the drawn points.
      if (choice.Kind == TChartKind::Bar) series.BarValues.push_back(y);
      if (!y) {
        ++leftOut;
        continue;
      }
      negative = negative || *y < 0;
      series.X.push_back(*x);
      series.Y.push_back(*y);
    }
    data.Series.push_back(std::move(series));
  }
  // Any negative value cancels the pie: Series is emptied and Problem is set, while the notes
  // gathered so far remain.
  if (choice.Kind == TChartKind::Pie && negative) {
    data.Problem = "A pie cannot show negative values, and " + data.Series.front().Name + " has some";
    data.Series.clear();
    return data;
  }
  if (rowsWithoutLabel > 0)
    data.Notes.push_back(FormatCount(rowsWithoutLabel) + (rowsWithoutLabel == 1 ? " row has no " : " rows have no ") +
                         data.XTitle + " to place " + (rowsWithoutLabel == 1 ? "it" : "them") + " and " +
                         (rowsWithoutLabel == 1 ? "is" : "are") + " not drawn");
  // leftOut sums over every series, so two columns with three gaps each report 6 cells.
  if (leftOut > 0) data.Notes.push_back(CellsLeftOutNote(leftOut, data.YAxis == TChartAxis::Date));
  return data;
}

// ---- The choices kept per page ---------------------------------------------------

namespace {

// A trailing blank is written "\s": the settings file trims its values.
std::string Escaped(std::string_view s) {
  // Only a final blank becomes \s; inner blanks stay as they are. Backslash, tab, CR and LF are
  // escaped so no name can split the tab-separated cells or the line itself.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ' ' && i + 1 == s.size()) {
      out += "\\s";
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The inverse of Escaped. A trailing lone backslash or an unknown escape gives nullopt, which
// makes FromLines drop the whole line, and \s reads as a blank wherever it appears.
std::optional<std::string> Unescaped(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\':
        out.push_back('\\');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 's':
        out.push_back(' ');
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::optional<TChartChoice> TChartChoices::Find(const std::string& page) const {
  const auto it = byPage_.find(page);
  if (it == byPage_.end()) return std::nullopt;
  return it->second;
}

void TChartChoices::Set(const std::string& page, const TChartChoice& choice) { byPage_[page] = choice; }

void TChartChoices::Erase(const std::string& page) { byPage_.erase(page); }

// Every source is read before any is erased, so chains and swaps work: moves (a, b) and (b, a)
// exchange the two choices. A source with no choice moves nothing, and its target keeps its own
// choice unless that target is also a source.
void TChartChoices::Rename(const std::vector<std::pair<std::string, std::string>>& moves) {
  std::map<std::string, TChartChoice> moved;
  for (const auto& [from, to] : moves) {
    const auto it = byPage_.find(from);
    if (it != byPage_.end()) moved[to] = it->second;
  }
  for (const auto& [from, to] : moves) byPage_.erase(from);
  for (auto& [page, choice] : moved) byPage_[page] = std::move(choice);
}

TChartChoices TChartChoices::FromLines(const std::vector<std::string>& lines) {
  TChartChoices choices;
  for (const std::string& line : lines) {
    const std::vector<std::string> cells = Split(line, "\t");
    // Fewer than four cells means there is no value column. Such lines are skipped, as are lines
    // with a bad escape, an unknown kind word or an empty page name; a later line for a page
    // replaces an earlier one.
    if (cells.size() < 4) continue;
    std::vector<std::string> parts;
    bool ok = true;
    for (const std::string& c : cells) {
      std::optional<std::string> u = Unescaped(c);
      ok = ok && u.has_value();
      parts.push_back(u.value_or(std::string()));
    }
    const std::optional<TChartKind> kind = ChartKindOfWord(parts[1]);
    if (!ok || !kind || parts[0].empty()) continue;
    TChartChoice choice;
    choice.Kind = *kind;
    choice.Label = parts[2];
    choice.Values.assign(parts.begin() + 3, parts.end());
    choices.byPage_[parts[0]] = std::move(choice);
  }
  return choices;
}

std::vector<std::string> TChartChoices::ToLines() const {
  std::vector<std::string> lines;
  // Lines follow the map's sorted page order. An empty label becomes an empty cell, which is read
  // back as the row number; a choice with no values writes only three cells, which FromLines
  // drops.
  for (const auto& [page, choice] : byPage_) {
    std::string line = Escaped(page) + "\t" + ChartKindWord(choice.Kind) + "\t" + Escaped(choice.Label);
    for (const std::string& v : choice.Values) line += "\t" + Escaped(v);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace dorvan
