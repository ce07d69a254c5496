// TDataSet: the in-memory result table a gateway session fills. Typed
// fields, rows, a change log (inserts, modifications with their old values,
// deletions) read back as a delta, merge, a pending edit that can be posted or
// cancelled, a row filter, and the edit guards of result editing. Loads take a
// header line and rows directly; the XML data packet is written and read for
// export, import and diagnostics (data_packet.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dataset/dataset_row.h"
#include "dataset/dataset_types.h"
#include "dataset/dataset_values.h"
#include "util/thread_owner.h"

namespace dorvan {

class INotifier;
struct TSqlGenSettings;

// State of a visible row relative to the last load or merge.
enum class RowState { Unmodified, Modified, Inserted };

// One row of the delta: "1" old values of a modified row, "8" its new values
// (NULL where unchanged; `changed` marks the fields the edit touched), "4" an
// inserted row, "2" a deleted row.
struct TDeltaRow {
  std::string rowState;
  std::vector<std::optional<std::string>> values;
  std::vector<bool> changed;
};
struct TDelta {
  std::vector<TFieldDef> fields;
  std::vector<TDeltaRow> rows;
};

// Read access to one row, for filters.
class TRowView {
 public:
  TRowView(const std::vector<TFieldDef>& fields, const TRow& row) : fields_(fields), row_(row) {}
  size_t FieldCount() const { return fields_.size(); }
  const TFieldDef& Field(size_t i) const { return fields_[i]; }
  bool IsNull(size_t i) const { return row_.IsNull(i); }
  std::string Text(size_t i) const;  // display text; empty for NULL
  std::optional<std::string_view> Stored(size_t i) const { return row_.Value(i); }

 private:
  const std::vector<TFieldDef>& fields_;
  const TRow& row_;
};

// Threads: a dataset is used by one thread at a time. Nothing in it is locked;
// debug builds check the rule on loads, edits and the change log: the first
// such call binds the dataset to
// its thread, a call from another thread stops the program. A dataset made on
// one thread and used on a worker binds to the worker on first use; to hand a
// used dataset to another thread, call BindToCurrentThread there once the
// first thread is done with it.
class TDataSet {
 public:
  TDataSet() = default;
  virtual ~TDataSet() = default;
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // ---- Loads -------------------------------------------------------------
  // Empties the dataset: no fields, no rows, no change log.
  void ResetDataSet();
  // Loads table lines whose cells are separated by "<td>": the first line is
  // the header row (column definitions), every further line a data row. A
  // cell "<dorvan:null>" is NULL for every type; an empty cell is an empty
  // text, or NULL for other types.
  void LoadFromSl_HtmlTd(const std::vector<std::string>& lines);
  void LoadFromFile_HtmlTd(const std::string& fileName);
  // Tab-separated tables whose first line is the header.
  void LoadFromSl_Tsv_ViaXml(const std::vector<std::string>& lines);
  void LoadFromString_Tsv_ViaXml(std::string_view text);
  // The fields of a header line, no rows.
  void InitSchema(const std::string& headerLine);
  // Tab-separated data, with the header in the first line or generated from
  // the cell count ("field1:String:255", ...).
  void LoadFromSl_Tsv_Stream_ViaXml(std::vector<std::string> lines, bool headerInFirstLine);
  // Loads a tab-separated file (data import). rowLimit -1 means all rows.
  void ImportFromTsvFile_ViaXml_2(const std::string& fileName, bool ignoreFirstLine,
                                  int dateFormat, const std::string& customHeader,
                                  bool fixedWidth, int rowLimit, bool headerOnly);
  // Fixed-width text to tab-separated; shows "cds: no lines to convert" when
  // there is no non-empty line.
  std::vector<std::string> ConvertFixedWidthToTsv(const std::vector<std::string>& lines);
  // Same columns (String ones as WideString), no rows.
  void ClearTableData();
  // Deletes every row through the change log.
  void DeleteAll();
  // Type words of an export header. The file format has none for binary and
  // auto-increment columns: Strict raises for them (files meant to be loaded
  // again), AnyType writes "Blob" and "AutoInc" (for reading only).
  enum class TTsvTypeWords { Strict, AnyType };
  // The fields as a tab-separated header line.
  std::string GenerateLineFromSchema_Tsv(TTsvTypeWords words = TTsvTypeWords::Strict) const;
  // Writes the dataset as a tab-separated UTF-8 file with byte order mark.
  void ExportToTsv(const std::string& fileName);
  // The same text without byte order mark (for standard output); a NULL
  // cell as nullText (escaped as values are), empty by default.
  std::string ExportToTsvText(TTsvTypeWords words = TTsvTypeWords::Strict, std::string_view nullText = {}) const;
  // The loading core: `separator` is "<td>" or TAB.
  void LoadTableLines(const std::vector<std::string>& lines, std::string_view separator);
  void LoadTableLines(const std::vector<std::string_view>& lines, std::string_view separator);

  // ---- Change log -------------------------------------------------------
  // Accepts every pending change: the change log is emptied.
  void MergeChangeLog();
  // Drops every change since the last load or merge.
  void CancelUpdates();
  int ChangeCount() const;
  TDelta GetDelta() const;

  // ---- Cursor and editing -----------------------------------------------
  void First();
  void Next();
  bool Eof() const;
  int RecNo() const { return cursor_; }  // visible row index, -1 when empty
  void MoveTo(int row);
  bool IsEditing() const { return editState_ != EditState::Browse; }
  bool IsInserting() const { return editState_ == EditState::Insert; }
  // Puts the current row into edit mode (edit guard first).
  void Edit();
  // Starts a new row at the end (Append) or before the current row (Insert).
  void Append();
  void Insert();
  // Sets a field of the pending edit from a text in the field's input form
  // (see StoredFromInput); nullopt sets NULL.
  void SetFieldText(int field, const std::optional<std::string>& text);
  // Posts the pending edit (edit guard first); on error the edit stays pending.
  void Post();
  // Drops the pending edit.
  void Cancel();
  // Deletes the current row.
  void Delete();
  // Convenience for views: edit one cell of a visible row and post it.
  void SetValueText(int row, int field, const std::optional<std::string>& text);

  // ---- Filter -------------------------------------------------------------
  using RowFilter = std::function<bool(const TRowView&)>;
  // Only rows the filter accepts are visible; an empty filter shows all.
  void SetFilter(RowFilter filter);
  bool Filtered() const { return static_cast<bool>(filter_); }

  // ---- Read interface (views) ----------------------------------------------
  int RecordCount() const;
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  const std::vector<TFieldDef>& Fields() const { return fields_; }
  const TFieldDef& Field(int index) const { return fields_.at(index); }
  std::string FieldName(int index) const { return fields_.at(index).name; }
  // Index of a field by name (case-insensitive), -1 when missing.
  int FindField(std::string_view name) const;
  bool IsNull(int row, int field) const;
  // The display text of a cell; empty for NULL.
  std::string ValueText(int row, int field) const;
  TFieldValue Value(int row, int field) const;
  // The stored value (see dataset_values.h); nullopt for NULL.
  std::optional<std::string_view> StoredValue(int row, int field) const;
  RowState StateOf(int row) const;
  // A visible row's identity, kept while the row lives (sorting, filtering
  // and other rows' deletion do not change it), and the row that has it now
  // (-1: gone or not visible).
  uint32_t RowId(int row) const;
  int RowOfId(uint32_t id) const;
  // Rows deleted since the last load or merge, in the order of deletion, as
  // they were loaded (for views that show them until they are applied).
  int DeletedCount() const { return static_cast<int>(deleted_.size()); }
  std::optional<std::string_view> DeletedStored(int deleted, int field) const;
  // Values of the current row, including a pending edit.
  std::optional<std::string_view> CurrentStored(int field) const;

  // Bytes held by rows and change log (for measurements).
  size_t MemoryBytes() const;

  // Hands the dataset to the calling thread (see "Threads" above).
  void BindToCurrentThread() { threadOwner_.BindToCurrentThread(); }

  // Where warnings of a load go; may be null.
  void SetNotifier(INotifier* notifier) { notifier_ = notifier; }
  INotifier* Notifier() const { return notifier_; }
  // The dataset's name in messages ("no schema line for " + name).
  std::string Name;
  // When set, every load writes its XML data packet to this file.
  std::string PacketDiagnosticFile;

  // ---- Settings and state of loads and edits -------------------------------
  bool fInitialized = false;
  int xDateFormat = 0;
  int mssqlDateMode = 0;
  std::string SchemaLine;
  int SchemaFieldsCount = 0;
  bool WarnSchemaDataCountInconcistency = true;

  std::string fMssqlTableNameForUpdate;
  std::string fMssqlPrimaryKey;
  std::vector<std::string> MssqlPrimaryKeyAr{std::string()};
  std::string primaryKeyEditing;
  bool MssqlInsertPrimaryKey = true;
  bool EnableIdentityInsert = false;
  std::vector<std::string> UpdateSql;
  bool mssqlApplyResult = false;
  // Progress of the delta walk (count of processed rows, 0).
  std::function<void(int, int)> Callback_PrepareUpdates;

  // Type names of loads differ behind a ".php" gateway (a "timestamp" column is
  // a date); the session that fills the dataset sets it from its URL.
  bool IsPhpGateway() const { return phpGateway_; }
  void SetPhpGateway(bool on) { phpGateway_ = on; }
  // Called when the update table is set; the request side uses it to give an
  // empty statement text a default.
  virtual void OnUpdateTableSet(const std::string& bracketedTable) { (void)bracketedTable; }

  // ---- Edits to SQL (edits_to_sql.cpp) ----------------------------------------
  // Trims the name, removes every "[" and "]" and keeps "[" + name + "]".
  void SetMssqlTableNameForUpdate(const std::string& name);
  // Key columns separated by ",".
  void SetMssqlPrimaryKey(const std::string& keys);
  // For each key column of the current row: its value text or "null", then "[/]".
  std::string GetPrimaryKeyValue(const std::vector<std::string>& keyNames) const;
  // The SQL literal of a field of the current row (pending edit included).
  std::string GetMssqlFieldValue(int field) const;
  // The statement settings of this dataset's update fields (table, key,
  // MssqlInsertPrimaryKey, EnableIdentityInsert) in the given flavour.
  TSqlGenSettings UpdateSettings(TSqlFlavour flavour) const;
  // The statements of the change log into UpdateSql (DeltaScript of
  // UpdateSettings). Raises the generation errors. Answers the number of delta
  // rows walked.
  int GenerateDeltaStatements(TSqlFlavour flavour = TSqlFlavour::Standard);
  // One insert / update per row of the dataset, each after a separator line.
  std::vector<std::string> GenerateInsertIntoSl_FromDataSet();
  std::vector<std::string> GenerateUpdateSl_FromDataSet();

  // Replaces fields and rows (after a packet was read); the change log is emptied.
  void Assign(std::vector<TFieldDef> fields, std::vector<TRow> rows);
  // Appends rows of stored values (one per field) as new rows of the change
  // log, as Append and Post would one by one; the cursor stays.
  void AppendNewRows(std::vector<std::vector<std::optional<std::string>>> rows);

 protected:
  // Edit guards: before an existing row is edited and before a row is posted.
  virtual void BeforeEdit();
  virtual void BeforePost();

  INotifier* notifier_ = nullptr;
  bool phpGateway_ = false;
  // The one-thread-at-a-time check (debug builds).
  TThreadOwner threadOwner_;

 private:
  enum class EditState { Browse, Edit, Insert };
  struct Slot {
    TRow row;
    uint32_t id;
    RowState state;
  };
  struct LogEntry {
    uint64_t seq;
    TRow original;  // modified rows only
  };
  struct Deleted {
    uint64_t seq;
    TRow original;
  };

  size_t Physical(int row) const;
  // Records the deletion of a row in the change log (the row itself stays).
  void LogDeletion(Slot& slot);
  void Refilter();
  void ShowWarning(const std::string& text);
  void ShowError(const std::string& text);

  std::vector<TFieldDef> fields_;
  // The bytes of loaded rows; declared before the rows so that it ends after them.
  TRowArena arena_;
  std::vector<Slot> rows_;
  std::vector<uint32_t> visible_;  // physical indices while filtered
  RowFilter filter_;
  std::unordered_map<uint32_t, LogEntry> log_;
  std::vector<Deleted> deleted_;
  uint64_t nextSeq_ = 1;
  uint32_t nextId_ = 1;

  int cursor_ = -1;
  EditState editState_ = EditState::Browse;
  int insertBefore_ = -1;  // physical index of a pending insert, -1 for the end
  std::vector<std::optional<std::string>> editBuffer_;
};

}  // namespace dorvan
