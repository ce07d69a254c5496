/*
 * Holds the window-free logic behind result editing. TEditFieldTarget remembers one cell by
 * dataset, row identity and field index, and writes text back only while that dataset and row
 * still exist. TColumnLayouts keeps caption and width line pairs in memory and in a shared file,
 * rereading the file under its lock before each save. BatchEditScript turns tab-separated text
 * into guarded insert and update statements, and the skeleton builders make insert or update
 * templates from a field list.
 */
#include "workspace/result_edit_tools.h"

#include <stdexcept>

#include "dataset/edits_to_sql.h"
#include "projects/settings_folder.h"
#include "sql/quoting.h"
#include "util/named_lock.h"
#include "util/text.h"

namespace dorvan {

// ---- "Edit field" --------------------------------------------------------------

std::string FormatXmlText(std::string_view text) { return Trim(ReplaceAll(text, "<", "\r\n<")); }

// Only a weak reference to the dataset is kept, so a closed or replaced result is not held alive;
// the row is stored as its id because row indexes shift when the result is sorted or rows are
// deleted.
std::string TEditFieldTarget::Load(std::shared_ptr<TDataSet> dataSet, int row, int field) {
  dataSet_ = dataSet;
  rowId_ = dataSet->RowId(row);
  field_ = field;
  // loadedNull_ records the cell's state at load time; Write does not refresh it.
  loadedNull_ = dataSet->IsNull(row, field);
  return loadedNull_ ? std::string(kNullText) : dataSet->ValueText(row, field);
}

std::string TEditFieldTarget::WritePanelText(const std::string& text) {
  return Write(text == kNullText ? std::nullopt : std::optional<std::string>(text));
}

std::string TEditFieldTarget::Write(const std::optional<std::string>& text) {
  // Both lookups can fail after Load: the weak pointer expires once the dataset is freed, and
  // RowOfId gives a negative row once the id is gone; each failure comes back as text rather than
  // an exception.
  std::shared_ptr<TDataSet> ds = dataSet_.lock();
  if (!ds) return "The result the text was taken from is no longer shown";
  const int row = ds->RowOfId(rowId_);
  if (row < 0) return "The row the text was taken from is no longer in the result";
  // An exception from SetValueText, such as a rejected value, becomes the returned message; the
  // empty string means the value was written.
  try {
    ds->SetValueText(row, field_, text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// ---- Column layouts --------------------------------------------------------------

std::string JoinCaptions(const std::vector<std::string>& captions) { return Join(captions, "|"); }

// The 20 comes off before dividing, e.g. gridWidth 820 with 4 columns gives (820 - 20) / 4 = 200;
// zero or negative column counts give 0 instead of a division.
int ArrangedColumnWidth(int gridWidth, int columns) { return columns > 0 ? (gridWidth - 20) / columns : 0; }

namespace {

// Index of the caption line among caption lines (every other line from the first).
std::optional<size_t> FindCaptionLine(const std::vector<std::string>& lines, const std::string& captions) {
  // Stepping by 2 means a width line can never match, even when its text equals the caption text.
  for (size_t i = 0; i < lines.size(); i += 2)
    if (lines[i] == captions) return i;
  return std::nullopt;
}

}  // namespace

// A missing file and an unreadable one both leave no layouts here; only Save tells the two apart.
void TColumnLayouts::Load() {
  const TSharedFileRead read = ReadSharedFile(file_);
  lines_ = read.Outcome == TFileReadOutcome::Read ? read.Lines : std::vector<std::string>{};
}

std::optional<std::vector<int>> TColumnLayouts::Find(const std::vector<std::string>& captions) const {
  const auto at = FindCaptionLine(lines_, JoinCaptions(captions));
  // A caption line that is the file's last line has no width line, so it counts as not found.
  if (!at || *at + 1 >= lines_.size()) return std::nullopt;
  const std::vector<std::string> pieces = Split(lines_[*at + 1], "|");
  // The width count must equal the caption count and every piece must be a non-negative integer
  // after trimming; one bad piece rejects the whole layout rather than giving partial widths.
  if (pieces.size() != captions.size()) return std::nullopt;
  std::vector<int> widths;
  for (const auto& p : pieces) {
    int w = 0;
    if (!TryParseInt(Trim(p), w) || w < 0) return std::nullopt;
    widths.push_back(w);
  }
  return widths;
}

// The lock is held from the reread to the write, so two savers cannot both start from the same old
// file and drop each other's layout.
std::string TColumnLayouts::Save(const std::vector<std::string>& captions, const std::vector<int>& widths) {
  std::vector<std::string> w;
  for (int x : widths) w.push_back(std::to_string(x));
  const std::string captionLine = JoinCaptions(captions), widthLine = Join(w, "|");
  try {
    TFileLock lock(LockFileFor(file_));
    const TSharedFileRead read = ReadSharedFile(file_);
    // Unlike Load, an unreadable file stops the save, so the existing layouts are not overwritten
    // by this one alone.
    if (read.Outcome == TFileReadOutcome::Unreadable) return "Columns file could not be read: " + file_.string();
    std::vector<std::string> lines = read.Outcome == TFileReadOutcome::Read ? read.Lines : std::vector<std::string>{};
    // An odd count whose last line is blank is taken as a trailing empty line and dropped before
    // pairing, e.g. caption, widths, "" becomes two lines.
    if (lines.size() % 2 == 1 && Trim(lines.back()).empty()) lines.pop_back();
    if (const auto at = FindCaptionLine(lines, captionLine)) {
      // A found caption with no following line is the last line, so the widths are appended after
      // it.
      if (*at + 1 < lines.size()) lines[*at + 1] = widthLine;
      else lines.push_back(widthLine);
    } else {
      // A caption line without widths at the end keeps the pairs in step.
      if (lines.size() % 2 == 1) lines.push_back({});
      lines.push_back(captionLine);
      lines.push_back(widthLine);
    }
    WriteSharedFile(file_, lines);
    // The in-memory lines follow the file only after the write succeeded; on an exception they
    // stay as they were.
    lines_ = std::move(lines);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// ---- Batch edit ------------------------------------------------------------------

namespace {

// Each cell passes through here before its literal is made: both line-break spellings become CRLF
// and both tab spellings a TAB.
std::string UndoExportEscapes(std::string v) {
  for (const char* ln : {"<dorvan:ln>", "<ln>", "<br>"}) v = ReplaceAll(v, ln, "\r\n");
  for (const char* tab : {"<dorvan:tab>", "<tab>"}) v = ReplaceAll(v, tab, "\t");
  return v;
}

// Text columns always get an N'...' literal with quotes doubled, so an empty text cell is an empty
// string, never NULL; other empty cells give null, and the rest go through StoredFromInput, which
// may throw for text that does not fit the type.
std::string Literal(const TFieldDef& f, const std::string& cell) {
  if (IsTextType(f.type)) return "N'" + ReplaceAll(cell, "'", "''") + "'";
  if (cell.empty()) return "null";
  return SqlLiteral(f, StoredFromInput(cell, f.type));
}

std::string Bracketed(const std::string& name) { return sql::BracketName(Trim(name)); }

}  // namespace

TBatchEditOutput BatchEditScript(const std::string& input, const TBatchEditOptions& options) {
  TBatchEditOutput out;
  std::vector<std::string> lines = SplitTextLines(input);
  while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
  if (lines.empty()) return out;
  std::string table = options.table;
  // Any first line without a TAB is taken as the table name and overrides options.table; a header
  // of a single column also has no TAB and is taken this way.
  if (lines.front().find('\t') == std::string::npos) {
    table = lines.front();
    lines.erase(lines.begin());
  }
  if (Trim(table).empty()) {
    out.messages.push_back("import table not specified (input first line or table update editbox)");
    return out;
  }
  const std::string t = sql::QuoteNameParts(Trim(table));
  std::vector<std::string> keys;
  for (const auto& k : Split(options.key, ","))
    if (!Trim(k).empty()) keys.push_back(Trim(k));
  if (keys.empty()) {
    out.messages.push_back("The table " + Trim(table) + " has no primary key: no statements generated");
    return out;
  }
  // When taking the table line left nothing, there is no header and no script.
  if (lines.empty()) return out;
  std::vector<TFieldDef> fields;
  // A header cell without ':' becomes a bare name; one with ':' is parsed, and a parse error stops
  // the whole script.
  for (const auto& cell : Split(lines.front(), "\t")) {
    try {
      fields.push_back(cell.find(':') == std::string::npos ? TFieldDef{Trim(cell)} : ParseFieldDefinition(cell));
    } catch (const std::exception& e) {
      out.messages.push_back(std::string(e.what()) + " (header cell " + cell + ")");
      return out;
    }
  }
  std::vector<int> keyAt;
  // Names match case-insensitively and the last matching header column wins; keyAt holds header
  // indexes in the order the keys were listed.
  for (const auto& k : keys) {
    int at = -1;
    for (size_t i = 0; i < fields.size(); ++i)
      if (IEquals(fields[i].name, k)) at = static_cast<int>(i);
    if (at < 0) {
      out.messages.push_back("Could not find primary key " + options.key + ", in input fields");
      return out;
    }
    keyAt.push_back(at);
  }
  // Index 0 is the header, so data starts at 1; blank lines are skipped silently, while lines with
  // the wrong cell count are reported and skipped.
  for (size_t n = 1; n < lines.size(); ++n) {
    if (Trim(lines[n]).empty()) continue;
    std::vector<std::string> cells = Split(lines[n], "\t");
    if (cells.size() != fields.size()) {
      out.messages.push_back("number of values <> number of fields in line: " + lines[n]);
      continue;
    }
    std::vector<std::string> names, values, where;
    // names and values both skip AutoRowId, so they stay parallel to each other but not to fields,
    // which is why the update loop counts with its own index.
    try {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == "AutoRowId") continue;
        names.push_back(Bracketed(fields[i].name));
        values.push_back(Literal(fields[i], UndoExportEscapes(cells[i])));
      }
      for (int k : keyAt) {
        // A key cell whose literal is null is matched with "is null", since "= null" matches no
        // row.
        const std::string v = Literal(fields[k], UndoExportEscapes(cells[k]));
        where.push_back(Bracketed(fields[k].name) + (v == "null" ? " is null" : "=" + v));
      }
    } catch (const std::exception& e) {
      out.messages.push_back(std::string(e.what()) + " in line: " + lines[n]);
      continue;
    }
    const std::string whereText = Join(where, " and ");
    // The insert is guarded by the same key condition as the update, so running the script twice
    // adds no duplicate, e.g. key Id with cell 7 adds the row only when no row has Id = 7.
    if (options.insert) {
      out.lines.push_back("insert into " + t + " (" + Join(names, ", ") + ")");
      out.lines.push_back("  select " + Join(values, ", "));
      out.lines.push_back("  where not exists (select * from " + t + " where " + whereText + ")");
    }
    if (options.update) {
      std::vector<std::string> set;
      // v indexes names and values and advances for every field except AutoRowId, key or not, so
      // it stays aligned with them.
      size_t v = 0;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == "AutoRowId") continue;
        bool isKey = false;
        for (int k : keyAt) isKey = isKey || k == static_cast<int>(i);
        if (!isKey) set.push_back(names[v] + " = " + values[v]);
        ++v;
      }
      // When every included column is a key there is nothing to set, and that line gets no update.
      if (!set.empty()) {
        out.lines.push_back("update " + t + " set");
        out.lines.push_back("  " + Join(set, ", "));
        out.lines.push_back("  where " + whereText);
      }
    }
  }
  return out;
}

// ---- F8 skeletons -----------------------------------------------------------------

namespace {

// Each field becomes "@name type", e.g. name Id with type int gives "@Id int".
std::string Declarations(const std::vector<TSkeletonField>& fields) {
  std::vector<std::string> d;
  for (const auto& f : fields) d.push_back("@" + f.name + " " + f.type);
  return Join(d, ", ");
}

}  // namespace

// With procedure set, two lines declaring every field as a parameter come first; the procedure's
// name is the fixed text [proc].
std::vector<std::string> InsertSkeleton(const std::string& object, const std::vector<TSkeletonField>& fields,
                                        bool procedure) {
  std::vector<std::string> lines, names, params;
  for (const auto& f : fields) names.push_back(sql::BracketName(f.name)), params.push_back("@" + f.name);
  if (procedure) lines = {"create proc [proc] (" + Declarations(fields) + ")", "as"};
  lines.push_back("insert into " + sql::BracketName(object));
  lines.push_back("(" + Join(names, ", ") + ")");
  lines.push_back("select " + Join(params, ", "));
  return lines;
}

std::vector<std::string> UpdateSkeleton(const std::string& object, const std::vector<TSkeletonField>& fields,
                                        bool procedure) {
  std::vector<std::string> lines, set, where;
  for (const auto& f : fields) {
    // Key fields go only into the where condition and the others only into set, so no key is ever
    // assigned.
    if (f.key) where.push_back(sql::BracketName(f.name) + "=@" + f.name);
    else set.push_back(sql::BracketName(f.name) + "=@" + f.name);
  }
  if (procedure) lines = {"create proc [proc] (" + Declarations(fields) + ")", "as"};
  lines.push_back("update " + sql::BracketName(object));
  lines.push_back("set " + Join(set, ", "));
  // Without a key the statement would change every row: the where line
  // must be written before it runs.
  lines.push_back(where.empty() ? "where <condition>" : "where " + Join(where, " and "));
  return lines;
}

}  // namespace dorvan
