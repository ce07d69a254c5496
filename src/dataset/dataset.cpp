/*
 * Keeps a table of rows in memory together with a cursor, an edit buffer, an optional row filter
 * and a change log. Rows sit in rows_ as slots that each carry an id and a state, and with a
 * filter set, visible_ maps row numbers to physical positions; every structural change rebuilds it
 * through Refilter. Edits go through Edit, Insert or Append, then SetFieldText and Post, which log
 * the first change of each row in log_ with a sequence number; deletions keep their original row
 * in deleted_. GetDelta replays these in sequence order, CancelUpdates rolls them back and
 * MergeChangeLog accepts them.
 */
#include "dataset/dataset.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include "dataset/data_packet.h"
#include "util/notifier.h"
#include "util/null_cells.h"
#include "util/text.h"

namespace dorvan {

// A NULL cell reads as the empty string here, so the two cannot be told apart through this call.
std::string TRowView::Text(size_t i) const {
  if (row_.IsNull(i)) return {};
  return DisplayText(row_.Get(i), fields_[i].type);
}

// Without a notifier, warnings and errors are dropped.
void TDataSet::ShowWarning(const std::string& text) {
  if (notifier_) notifier_->ShowWarning(text);
}
void TDataSet::ShowError(const std::string& text) {
  if (notifier_) notifier_->ShowError(text);
}

// ---- Loads -----------------------------------------------------------------

void TDataSet::ResetDataSet() {
  threadOwner_.Check("TDataSet::ResetDataSet");
  // The filter itself is kept and the id and sequence counters are not reset. With a filter set,
  // RecordCount stays zero until the next Refilter.
  fields_.clear();
  rows_.clear();
  rows_.shrink_to_fit();
  visible_.clear();
  log_.clear();
  deleted_.clear();
  arena_.Clear();  // no row of the arena is left
  cursor_ = -1;
  editState_ = EditState::Browse;
  editBuffer_.clear();
}

void TDataSet::LoadFromSl_HtmlTd(const std::vector<std::string>& lines) {
  LoadTableLines(lines, "<td>");
}

namespace {

// Cuts a line at the separator into at most `max` cells; answers the number of
// cells the whole line has, capped at max. `escaped[i]` tells whether cell i
// may hold a value escape ("<" or "&"), found in the same scan: a "<" that
// does not begin "<td>" belongs to the cell it is in.
size_t CutCells(std::string_view line, std::string_view sep, size_t max, std::vector<std::string_view>& cells,
                std::vector<char>& escaped) {
  cells.clear();
  escaped.clear();
  const char* data = line.data();
  const size_t n = line.size();
  // "&" is rare: one look over the line tells whether any cell needs to be asked.
  const bool lineHasAmp = std::memchr(data, '&', n) != nullptr;
  auto cellHasAmp = [&](size_t from, size_t to) {
    return lineHasAmp && std::memchr(data + from, '&', to - from) != nullptr;
  };
  size_t pos = 0;
  // Every "<" may begin the separator. One not followed by "td>" marks the current cell as
  // escaped, and the search goes on one byte later.
  if (sep.size() == 4) {  // "<td>", matched as four bytes
    uint32_t td;
    std::memcpy(&td, sep.data(), 4);
    bool lt = false;  // the cell being cut holds another "<"
    size_t p = 0;
    // Cutting stops at max cells, so with max 2 the line "a<td>b<td>c" gives "a" and "b" and the
    // rest is not looked at. A line with fewer separators gives fewer cells.
    while (cells.size() < max) {
      // Cells are mostly short: a few bytes are looked at here before memchr takes over.
      const char* q = nullptr;
      const size_t near = std::min(n, p + 24);
      size_t k = p;
      while (k < near && data[k] != '<') ++k;
      if (k < near) {
        q = data + k;
      } else if (near < n) {
        q = static_cast<const char*>(std::memchr(data + near, '<', n - near));
      }
      if (!q) {
        cells.push_back(line.substr(pos));
        escaped.push_back(lt || cellHasAmp(pos, n));
        break;
      }
      const size_t at = static_cast<size_t>(q - data);
      uint32_t four = 0;
      // Fewer than four bytes left cannot hold the separator.
      if (at + 4 <= n) std::memcpy(&four, data + at, 4);
      if (at + 4 <= n && four == td) {
        cells.push_back(line.substr(pos, at - pos));
        escaped.push_back(lt || cellHasAmp(pos, at));
        pos = p = at + 4;
        lt = false;
      } else {
        lt = true;
        p = at + 1;
      }
    }
    return cells.size();
  }
  // A one-byte separator (TAB).
  const char s = sep[0];
  const bool lineHasLt = std::memchr(data, '<', n) != nullptr;
  // A separator at the end of the line adds an empty last cell, so "a\t" gives "a" and "". A cell
  // is escaped here when it holds "&" or "<".
  while (cells.size() < max) {
    const void* q = pos < n ? std::memchr(data + pos, s, n - pos) : nullptr;
    const size_t end = q ? static_cast<size_t>(static_cast<const char*>(q) - data) : n;
    cells.push_back(line.substr(pos, end - pos));
    escaped.push_back(cellHasAmp(pos, end) || (lineHasLt && std::memchr(data + pos, '<', end - pos) != nullptr));
    if (!q) break;
    pos = end + 1;
  }
  return cells.size();
}

}  // namespace

void TDataSet::LoadTableLines(const std::vector<std::string>& lines, std::string_view separator) {
  LoadTableLines(std::vector<std::string_view>(lines.begin(), lines.end()), separator);
}

void TDataSet::LoadTableLines(const std::vector<std::string_view>& lines, std::string_view separator) {
  threadOwner_.Check("TDataSet::LoadTableLines");
  // Leading "//" lines are skipped before the reset and blank lines after it; the first line left
  // is the schema line.
  size_t i = 0;
  while (i < lines.size() && StartsWith(lines[i], "//")) ++i;
  fInitialized = false;
  ResetDataSet();
  primaryKeyEditing.clear();
  mssqlDateMode = 0;
  while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  if (i == lines.size()) throw std::runtime_error("no schema line for " + Name);

  // The schema line is always parsed with tabs, whichever separator the data lines use.
  SchemaLine = ReplaceAll(lines[i], "<td>", "\t");
  std::vector<std::string> longNames;
  fields_ = ParseSchemaLine(SchemaLine, IsPhpGateway(), &longNames);
  for (const auto& m : longNames) ShowError(m);
  if (fields_.empty()) throw std::runtime_error("(k) could not create dataset " + Name);
  // Every field must have a data packet type (an AutoInc column has none), as
  // for the packet head of a load.
  for (const auto& f : fields_) (void)DataPacketFieldLine(f);

  // The count warning appears once per load: the first short line reports it and clears the flag.
  WarnSchemaDataCountInconcistency = true;
  SchemaFieldsCount = static_cast<int>(fields_.size());
  const size_t n = fields_.size();
  TDateReading dates{xDateFormat, 0};
  std::vector<std::string_view> cells;
  std::vector<char> escaped;
  cells.reserve(n);
  escaped.reserve(n);
  TRowBuilder b;
  std::string unescaped;
  const bool markupCells = separator != "\t";
  try {
    rows_.reserve(lines.size() - i - 1);
    for (size_t j = i + 1; j < lines.size(); ++j) {
      const std::string_view line = lines[j];
      if (line.empty()) continue;
      // A line with fewer cells than fields is skipped, and cells beyond the field count are
      // ignored.
      if (CutCells(line, separator, n, cells, escaped) < n) {
        if (WarnSchemaDataCountInconcistency) {
          ShowWarning("Fields in header <> fields in data line\r\nschema line: " + SchemaLine +
                      "\r\nsample data line: " + std::string(line) +
                      "\r\nSimilar problems will not be displayed for this dataset");
          WarnSchemaDataCountInconcistency = false;
        }
        continue;
      }
      b.Clear();
      for (size_t c = 0; c < n; ++c) {
        std::string_view cell = cells[c];
        // Tab-separated files write values unescaped: the NULL cell is a result
        // table's only. Theirs is the empty cell, and the empty text has a cell of its own.
        if (escaped[c] && markupCells && cell == kNullCell) {
          b.EndCell(true);
          continue;
        }
        // In tab files an empty cell is NULL. kEmptyTextCell becomes the empty string for a text
        // field and NULL for any other field.
        if (!markupCells && (cell.empty() || cell == kEmptyTextCell)) {
          b.EndCell(cell.empty() || !IsTextType(fields_[c].type));
          continue;
        }
        if (escaped[c]) {
          unescaped.clear();
          AppendUnescapedCell(cell, unescaped);
          cell = unescaped;
        }
        // When AppendStoredValue answers false, the cell is ended the same way a NULL cell is.
        b.EndCell(!AppendStoredValue(cell, fields_[c], dates, b.Buffer()));
      }
      // Loaded rows get fresh ids and start Unmodified, so a load leaves no change log.
      rows_.push_back(Slot{b.Finish(arena_), nextId_++, RowState::Unmodified});
    }
  } catch (...) {
    // A throw during the load drops every row built so far. The fields stay and fInitialized stays
    // false.
    rows_.clear();
    arena_.Clear();
    throw;
  }
  mssqlDateMode = dates.mssqlDateMode;
  Refilter();
  if (!PacketDiagnosticFile.empty()) {
    try {
      // The packet is written only once the rows and filter are in place, because it is built from
      // them.
      WriteDataPacketFile(*this, PacketDiagnosticFile);
    } catch (...) {
      // Diagnostics never stop a load.
    }
  }
  First();
  fInitialized = true;
}

void TDataSet::Assign(std::vector<TFieldDef> fields, std::vector<TRow> rows) {
  threadOwner_.Check("TDataSet::Assign");
  // Everything is reset and each row becomes Unmodified with a new id; fInitialized is left as it
  // was.
  ResetDataSet();
  fields_ = std::move(fields);
  rows_.reserve(rows.size());
  for (auto& r : rows) rows_.push_back(Slot{std::move(r), nextId_++, RowState::Unmodified});
  Refilter();
  First();
}

void TDataSet::AppendNewRows(std::vector<std::vector<std::optional<std::string>>> rows) {
  threadOwner_.Check("TDataSet::AppendNewRows");
  // A pending edit is posted first, so its row is logged before the new ones.
  if (IsEditing()) Post();
  rows_.reserve(rows_.size() + rows.size());
  for (auto& values : rows) {
    if (values.size() != fields_.size()) throw std::invalid_argument("a new row needs a value for every field");
    const uint32_t id = nextId_++;
    // Each new row is logged as an insert with an empty original, just as Post logs one.
    log_[id] = LogEntry{nextSeq_++, TRow()};
    rows_.push_back(Slot{TRow::FromValues(values), id, RowState::Inserted});
  }
  Refilter();
  if (cursor_ < 0 && RecordCount() > 0) cursor_ = 0;
}

// ---- Change log ------------------------------------------------------------

void TDataSet::MergeChangeLog() {
  threadOwner_.Check("TDataSet::MergeChangeLog");
  // Accepts every change, which leaves nothing for GetDelta or CancelUpdates.
  for (auto& s : rows_) s.state = RowState::Unmodified;
  log_.clear();
  deleted_.clear();
}

void TDataSet::CancelUpdates() {
  threadOwner_.Check("TDataSet::CancelUpdates");
  Cancel();
  std::vector<std::pair<uint64_t, Slot>> restored;
  std::vector<Slot> kept;
  for (auto& s : rows_) {
    // Inserted rows are dropped and modified rows get their first original back.
    if (s.state == RowState::Inserted) continue;
    if (s.state == RowState::Modified) s.row = std::move(log_[s.id].original);
    s.state = RowState::Unmodified;
    kept.push_back(std::move(s));
  }
  // Deleted rows come back at the end, in the order they were deleted.
  std::sort(deleted_.begin(), deleted_.end(),
            [](const Deleted& a, const Deleted& b) { return a.seq < b.seq; });
  // Restored rows get new ids, so ids taken before the cancel no longer find them. Deleting A at
  // sequence 3 and then B at sequence 7 puts A back before B, both at the end.
  for (auto& d : deleted_) kept.push_back(Slot{std::move(d.original), nextId_++, RowState::Unmodified});
  rows_ = std::move(kept);
  log_.clear();
  deleted_.clear();
  Refilter();
  First();
}

// A row inserted and then edited counts once, because Post logs only an Unmodified row. A row
// inserted and then deleted counts zero.
int TDataSet::ChangeCount() const { return static_cast<int>(log_.size() + deleted_.size()); }

// Indexes the deletions in the order they were made, and .at throws on a bad index.
std::optional<std::string_view> TDataSet::DeletedStored(int deleted, int field) const {
  return deleted_.at(static_cast<size_t>(deleted)).original.Value(static_cast<size_t>(field));
}

uint32_t TDataSet::RowId(int row) const { return rows_.at(Physical(row)).id; }

// A linear search over the visible rows; it gives -1 for a row that is filtered out or gone.
int TDataSet::RowOfId(uint32_t id) const {
  for (int r = 0; r < RecordCount(); ++r)
    if (rows_[Physical(r)].id == id) return r;
  return -1;
}

TDelta TDataSet::GetDelta() const {
  TDelta d;
  d.fields = fields_;
  // Each changed row is placed by the sequence number of its first change, so the delta follows
  // the order in which changes began.
  std::vector<std::tuple<uint64_t, int, const Slot*, const TRow*>> order;
  for (const auto& s : rows_) {
    if (s.state == RowState::Unmodified) continue;
    order.emplace_back(log_.at(s.id).seq, 0, &s, nullptr);
  }
  for (const auto& del : deleted_) order.emplace_back(del.seq, 1, nullptr, &del.original);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  const size_t n = fields_.size();
  for (const auto& [seq, kind, slot, original] : order) {
    (void)seq;
    if (kind == 1) {
      // The codes used are "2" for a deletion and "4" for an insert with every field marked
      // changed. An edit gives the pair "1" with the old values, then "8" with only the changed
      // ones.
      d.rows.push_back({"2", original->ToValues(), std::vector<bool>(n, false)});
    } else if (slot->state == RowState::Inserted) {
      d.rows.push_back({"4", slot->row.ToValues(), std::vector<bool>(n, true)});
    } else {
      const TRow& old = log_.at(slot->id).original;
      TDeltaRow oldRow{"1", old.ToValues(), std::vector<bool>(n, false)};
      TDeltaRow newRow{"8", std::vector<std::optional<std::string>>(n), std::vector<bool>(n, false)};
      for (size_t f = 0; f < n; ++f) {
        // A field changed to NULL is marked changed with no value. For example, old (1, "x") and
        // new (1, NULL) give an "8" row with changed false, true and both values empty.
        if (old.Value(f) != slot->row.Value(f)) {
          newRow.changed[f] = true;
          if (!slot->row.IsNull(f)) newRow.values[f] = std::string(slot->row.Get(f));
        }
      }
      d.rows.push_back(std::move(oldRow));
      d.rows.push_back(std::move(newRow));
    }
  }
  return d;
}

// ---- Cursor and editing ------------------------------------------------------

void TDataSet::First() { cursor_ = RecordCount() > 0 ? 0 : -1; }
void TDataSet::Next() {
  // Next stops one past the last row, where Eof becomes true.
  if (cursor_ >= 0 && cursor_ < RecordCount()) ++cursor_;
}
bool TDataSet::Eof() const { return cursor_ < 0 || cursor_ >= RecordCount(); }
void TDataSet::MoveTo(int row) {
  if (row < 0 || row >= RecordCount()) throw std::out_of_range("row index out of range");
  // Moving away posts any pending edit to the row being left.
  if (IsEditing()) Post();
  cursor_ = row;
}

void TDataSet::BeforeEdit() {
  // While a load is running, fInitialized is false, so no primary key is needed and none is
  // recorded.
  if (!fInitialized) return;
  if (Trim(fMssqlPrimaryKey).empty())
    throw std::runtime_error("Error: Cannot update table, because there is no primary key specified");
  // The key text at the start of the edit is kept so that BeforePost can compare against it.
  primaryKeyEditing = GetPrimaryKeyValue(MssqlPrimaryKeyAr);
}

void TDataSet::BeforePost() {
  if (!fInitialized) return;
  // A new row was never edited first: its key text is empty and free.
  if (!primaryKeyEditing.empty() && GetPrimaryKeyValue(MssqlPrimaryKeyAr) != primaryKeyEditing)
    throw std::runtime_error("Error: Attempt to modify the primary key detected");
  primaryKeyEditing.clear();
}

void TDataSet::Edit() {
  threadOwner_.Check("TDataSet::Edit");
  if (IsEditing()) return;
  if (Eof()) throw std::runtime_error("Cannot perform this operation on an empty dataset");
  BeforeEdit();
  // The buffer is a copy, and the row itself changes only on Post.
  editBuffer_ = rows_[Physical(cursor_)].row.ToValues();
  editState_ = EditState::Edit;
}

void TDataSet::Append() {
  threadOwner_.Check("TDataSet::Append");
  if (IsEditing()) Post();
  editBuffer_.assign(fields_.size(), std::nullopt);
  editState_ = EditState::Insert;
  insertBefore_ = -1;
}

void TDataSet::Insert() {
  threadOwner_.Check("TDataSet::Insert");
  if (IsEditing()) Post();
  editBuffer_.assign(fields_.size(), std::nullopt);
  editState_ = EditState::Insert;
  // The new row will go before the cursor's physical position, or at the end when there is no
  // current row.
  insertBefore_ = Eof() ? -1 : static_cast<int>(Physical(cursor_));
}

void TDataSet::SetFieldText(int field, const std::optional<std::string>& text) {
  if (!IsEditing()) throw std::runtime_error("Dataset not in edit or insert mode");
  const TFieldDef& f = fields_.at(field);
  // An emptied cell of a column that is no text column is NULL.
  if (!text || (text->empty() && !IsTextType(f.type))) editBuffer_[field].reset();
  else editBuffer_[field] = StoredFromInput(*text, f.type);
}

void TDataSet::Post() {
  threadOwner_.Check("TDataSet::Post");
  if (!IsEditing()) return;
  // BeforePost may throw, which leaves the edit open.
  BeforePost();
  TRow row = TRow::FromValues(editBuffer_);
  if (editState_ == EditState::Edit) {
    Slot& s = rows_[Physical(cursor_)];
    // Posting unchanged values changes nothing, so no log entry is made.
    if (s.row.ToValues() != editBuffer_) {
      // Only the first change logs the original and its sequence number; later edits keep them, so
      // the delta compares against the row as it was before any change.
      if (s.state == RowState::Unmodified) {
        log_[s.id] = LogEntry{nextSeq_++, std::move(s.row)};
        s.state = RowState::Modified;
      }
      s.row = std::move(row);
      // Without a filter, visible and physical rows coincide, so no refilter is needed. With a
      // filter, the edited row may drop out of view and the cursor is clamped.
      if (filter_) {
        Refilter();
        if (cursor_ >= RecordCount()) cursor_ = RecordCount() - 1;
      }
    }
  } else {
    uint32_t id = nextId_++;
    log_[id] = LogEntry{nextSeq_++, TRow()};
    size_t at = insertBefore_ < 0 ? rows_.size() : static_cast<size_t>(insertBefore_);
    rows_.insert(rows_.begin() + at, Slot{std::move(row), id, RowState::Inserted});
    Refilter();
    cursor_ = -1;
    // The cursor follows the new row. If the filter hides it, the cursor goes to the last visible
    // row, or to -1 when none is visible.
    for (int r = 0; r < RecordCount(); ++r)
      if (Physical(r) == at) cursor_ = r;
    if (cursor_ < 0) cursor_ = RecordCount() - 1;
  }
  editState_ = EditState::Browse;
  editBuffer_.clear();
}

void TDataSet::Cancel() {
  editState_ = EditState::Browse;
  editBuffer_.clear();
  primaryKeyEditing.clear();
}

void TDataSet::Delete() {
  threadOwner_.Check("TDataSet::Delete");
  // Deleting an insert that was never posted only discards it.
  if (editState_ == EditState::Insert) {
    Cancel();
    return;
  }
  Cancel();
  if (Eof()) throw std::runtime_error("Cannot perform this operation on an empty dataset");
  size_t p = Physical(cursor_);
  LogDeletion(rows_[p]);
  rows_.erase(rows_.begin() + p);
  Refilter();
  // The cursor keeps its number and so lands on the following row, clamped to the last one.
  if (cursor_ >= RecordCount()) cursor_ = RecordCount() - 1;
}

void TDataSet::LogDeletion(Slot& s) {
  // A row inserted since the last merge leaves no trace: its log entry goes and nothing enters
  // deleted_.
  if (s.state == RowState::Inserted) {
    log_.erase(s.id);
    return;
  }
  TRow original = std::move(s.row);
  // A modified row is recorded with its first original, not with its edited values.
  if (s.state == RowState::Modified) {
    original = std::move(log_[s.id].original);
    log_.erase(s.id);
  }
  deleted_.push_back(Deleted{nextSeq_++, std::move(original)});
}

void TDataSet::DeleteAll() {
  Cancel();
  // From the first visible row to the last, as deleting them one by one would,
  // but the kept rows are moved once.
  std::vector<bool> gone(rows_.size(), false);
  // Only visible rows are deleted; rows the filter hides stay.
  for (int r = 0; r < RecordCount(); ++r) {
    size_t p = Physical(r);
    LogDeletion(rows_[p]);
    gone[p] = true;
  }
  std::vector<Slot> kept;
  kept.reserve(rows_.size());
  for (size_t p = 0; p < rows_.size(); ++p)
    if (!gone[p]) kept.push_back(std::move(rows_[p]));
  rows_ = std::move(kept);
  Refilter();
  First();
}

void TDataSet::SetValueText(int row, int field, const std::optional<std::string>& text) {
  // MoveTo posts any pending edit first. A failure while setting the field or posting cancels this
  // edit and rethrows.
  MoveTo(row);
  Edit();
  try {
    SetFieldText(field, text);
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

// ---- Filter ------------------------------------------------------------------

void TDataSet::SetFilter(RowFilter filter) {
  // An empty filter shows every row, and the cursor returns to the first row.
  filter_ = std::move(filter);
  Refilter();
  First();
}

void TDataSet::Refilter() {
  // visible_ holds physical positions in physical order; without a filter it stays empty and is
  // not read.
  visible_.clear();
  if (!filter_) return;
  for (size_t p = 0; p < rows_.size(); ++p)
    if (filter_(TRowView(fields_, rows_[p].row))) visible_.push_back(static_cast<uint32_t>(p));
}

size_t TDataSet::Physical(int row) const {
  if (row < 0 || row >= RecordCount()) throw std::out_of_range("row index out of range");
  // With physical rows 0 to 4 and a filter keeping 1 and 3, row number 1 is physical row 3.
  return filter_ ? visible_[row] : static_cast<size_t>(row);
}

// ---- Read interface --------------------------------------------------------------

int TDataSet::RecordCount() const {
  return static_cast<int>(filter_ ? visible_.size() : rows_.size());
}

int TDataSet::FindField(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (IEquals(fields_[i].name, name)) return static_cast<int>(i);
  return -1;
}

// fields_.at checks the field index before any row is read.
bool TDataSet::IsNull(int row, int field) const {
  (void)fields_.at(field);
  return rows_[Physical(row)].row.IsNull(field);
}

std::optional<std::string_view> TDataSet::StoredValue(int row, int field) const {
  (void)fields_.at(field);
  return rows_[Physical(row)].row.Value(field);
}

std::string TDataSet::ValueText(int row, int field) const {
  auto v = StoredValue(row, field);
  return v ? DisplayText(*v, fields_[field].type) : std::string();
}

TFieldValue TDataSet::Value(int row, int field) const {
  return TypedValue(StoredValue(row, field), fields_.at(field).type);
}

RowState TDataSet::StateOf(int row) const { return rows_[Physical(row)].state; }

std::optional<std::string_view> TDataSet::CurrentStored(int field) const {
  (void)fields_.at(field);
  // While editing, the value comes from the buffer; the view points into it and is valid only
  // until the buffer next changes.
  if (IsEditing()) {
    const auto& v = editBuffer_[field];
    if (!v) return std::nullopt;
    return std::string_view(*v);
  }
  if (Eof()) throw std::runtime_error("Cannot perform this operation on an empty dataset");
  return rows_[Physical(cursor_)].row.Value(field);
}

size_t TDataSet::MemoryBytes() const {
  // Each allocation is counted with the 16 bytes an allocator typically adds.
  size_t total = rows_.capacity() * sizeof(Slot);
  // For example, a row of 20 bytes counts as 32 plus 16, which is 48.
  for (const auto& s : rows_) total += ((s.row.ByteSize() + 15) / 16) * 16 + 16;
  for (const auto& [id, e] : log_) total += e.original.ByteSize() + 64;
  for (const auto& d : deleted_) total += d.original.ByteSize() + 32;
  return total;
}

}  // namespace dorvan
