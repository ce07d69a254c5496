// Writing a result's edits back to its table: the update table and its key,
// which columns may be edited, and "Apply Changes" as one request and one
// transaction whose every update and delete must change exactly one row.
// The change log is merged only after the whole script went through; after a
// failure it stays as it was, so a second Apply sends each edit once again.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "dataset/edits_to_sql.h"

namespace dorvan {

class IUpdateDialog;
struct TUpdateTarget;

inline constexpr const char* kNoUpdateTable =
    "Cannot generate update commands because the update table could not be identified";
inline constexpr const char* kNoPrimaryKey = "Cannot generate update commands because the table does not have a primary key";
inline constexpr const char* kNoChangesDetected = "No changes detected";

class TResultEditSession {
 public:
  // The column names of a table as the open project's cache knows them
  // (empty: unknown).
  std::function<std::vector<std::string>(const std::string& table)> TableColumns;

  // A new result (none: null) with the update table and key found for it.
  void Attach(std::shared_ptr<TDataSet> dataSet, const std::string& table, const std::string& key);
  // The user's table and key ("," between key columns).
  void SetUpdateTable(const std::string& table, const std::string& key);
  const std::string& UpdateTable() const { return table_; }
  const std::string& PrimaryKey() const { return key_; }
  const std::shared_ptr<TDataSet>& DataSet() const { return dataSet_; }

  // Per field of the result: whether it may be edited. Only columns of the
  // update table (when the cache knows its columns), never "AutoRowId", and
  // none at all unless the result holds every key column.
  const std::vector<bool>& EditableColumns() const { return editable_; }
  bool HoldsKey() const { return holdsKey_; }

  // The script of the change log in the checked form (edits_to_sql.h).
  // Raises kNoUpdateTable, kNoPrimaryKey, kNoChangesDetected,
  // "Unknown primary key " + key, or the generator's error.
  TDeltaScript Script(TSqlFlavour flavour) const;
  // Script, then the update dialog on `target` (whose dataset must be this
  // result's). True when it ran and the change log was merged.
  bool Apply(TUpdateTarget& target, IUpdateDialog& dialog) const;
  // Drops every unapplied edit.
  void Discard();

 private:
  void Recompute();

  std::shared_ptr<TDataSet> dataSet_;
  std::string table_;
  std::string key_;
  std::vector<bool> editable_;
  bool holdsKey_ = false;
};

}  // namespace dorvan
