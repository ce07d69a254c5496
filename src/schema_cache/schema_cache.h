// TSchemaCache: the objects of the open database, the columns of its tables
// and views and their primary keys, as the gateway's objects list gives them
// and Objects.ini keeps them, with the lookups the editor, completion, the
// object browser, the table editor, import and backup use. One cache per
// open project (a comparison may hold two); touched by one thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema_cache/object_texts.h"
#include "util/notifier.h"

namespace dorvan {

struct TDatabaseObject {
  std::string ObjectType;  // "T", "V", "SP", "TR", "FN", "TT" or the server's code
  std::string ObjectName;  // without brackets
};

struct TTableField {
  std::string TableName;  // empty: a dead entry that matches nothing
  std::string FieldName;
  std::string FieldType;  // nvarchar(50), decimal(18,2), ... or the dataset's type name
};

struct TPrimaryKey {
  std::string TableName;
  std::string PrimaryKey;  // key columns joined by "," in key order; empty: no key
};

// One foreign key: the child table's columns refer to the parent table's.
struct TForeignKey {
  std::string Name;
  std::string ChildTable;
  std::string ParentTable;
  std::vector<std::pair<std::string, std::string>> Columns;  // (child column, parent column) in ordinal order
};

// What one objects answer holds. Only the sections present replace lists;
// an answer without "[foreign_keys]" (or with a line of it unreadable) leaves
// the foreign keys unknown.
struct TObjectsAnswer {
  bool HasObjects = false, HasFields = false, HasKeys = false, HasDatabases = false;
  // "[foreign_keys]" was there: a gateway that sends none leaves them unknown.
  bool HasForeignKeys = false;
  std::vector<TDatabaseObject> Objects;
  std::vector<TTableField> Fields;
  std::vector<TPrimaryKey> PrimaryKeys;
  std::vector<TForeignKey> ForeignKeys;
  std::string Databases;  // the "[databases]" lines joined by CR LF, trimmed
  bool OldFieldSeparator = false;  // a "[table_fields]" line used "," instead of "#"
};

// Reads a get_db_objects answer without touching any cache.
TObjectsAnswer ReadObjectsAnswer(const std::vector<std::string>& lines);

inline constexpr std::string_view kOldFieldSeparatorMessage =
    "place change table/field/type separator to #, to be able to read decimal fields";
inline constexpr std::string_view kNoObjectsSectionMessage = "The answer holds no objects list";

class TSchemaCache {
 public:
  std::vector<TDatabaseObject> Objects;
  std::vector<TTableField> Fields;
  std::vector<TPrimaryKey> PrimaryKeys;
  std::vector<TForeignKey> ForeignKeys;
  // False while no gateway answer or Objects.ini said which foreign keys
  // there are (an older gateway or file): none known is not "there are none".
  bool ForeignKeysKnown = false;
  // The object texts of the project's schema script.
  TObjectTexts Texts;

  // Message boxes (the separator notice; "Database initialized..." when
  // there is no Notice); may stay null.
  INotifier* Notifier = nullptr;
  // Transient notices ("duplicate object", "Database initialized..."); may stay empty.
  std::function<void(const std::string&)> Notice;

  // Empties the lists and the object texts (a project closed or opened).
  void Clear();
  // Counts the Clear calls: a background answer asked for before the last
  // one belongs to another project.
  unsigned Generation() const { return generation_; }

  // Replaces the lists of the sections present in a get_db_objects answer;
  // the databases section goes to `setDatabasesList` when given. An answer
  // without "[objects]" changes nothing and throws kNoObjectsSectionMessage.
  void ParseObjectsList(const std::vector<std::string>& lines,
                        const std::function<void(const std::string&)>& setDatabasesList = {});
  void Apply(TObjectsAnswer&& answer, const std::function<void(const std::string&)>& setDatabasesList = {});

  // Replaces the lists from the file; a missing file empties them. A file
  // without "[foreign_keys]" (written before they were kept) leaves the
  // foreign keys unknown.
  void LoadObjectsFile(const std::filesystem::path& file);
  // The file's text (UTF-8, CR LF, without the byte-order mark).
  std::string ObjectsFileText() const;
  // Writes the file (temporary file and rename, retry rule). The first
  // writing of the file tells "Database initialized. New database contains N
  // objects." (a notice; a message box without one). False when the file
  // could not be written.
  bool SaveObjectsFile(const std::filesystem::path& file);

  // The columns of one table as a result gave them (name, dataset type
  // name): the table's entries, whatever their spelling, become dead and the
  // columns are appended under `table`. "AutoRowId" is no column.
  void ReplaceTableFields(std::string_view table, const std::vector<std::pair<std::string, std::string>>& columns);

  // ---- Lookups (linear, first match) -------------------------------------------
  // FieldName + ": " + FieldType of every entry of the table.
  std::vector<std::string> FieldsOfTable(std::string_view table) const;
  int IndexOfTableOrView(std::string_view name) const;
  bool IsTable(std::string_view name) const;  // type code begins with "T" (also triggers, table types)
  bool IsView(std::string_view name) const;
  std::string ObjectTypeOf(std::string_view name) const;
  std::string PrimaryKeyOf(std::string_view table) const;
  bool IsPrimaryKeyField(std::string_view table, std::string_view field) const;
  std::string FieldTypeOf(std::string_view table, std::string_view field) const;
  std::string CanonicalObjectName(std::string_view name) const;
  // The first object of that name; null when none.
  const TDatabaseObject* FindObject(std::string_view name) const;

  // The object's text from the schema script (empty when unknown).
  std::string GetObjectText(const std::filesystem::path& script, std::string_view name);
  // GetObjectText; a table gets the line "--<create table script> [name]"
  // first; with `makeAlter` the create-to-alter rewrite is applied.
  std::string GetObjectScript(const std::filesystem::path& script, std::string_view name, bool makeAlter);

 private:
  unsigned generation_ = 0;
};

}  // namespace dorvan
