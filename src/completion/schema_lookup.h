// What completion asks of the schema cache: the objects, the fields of a
// table or view, and the name lookups with the cache's matching rules. The
// workbench hands in its cache; tests and dorvan-cli use TMemorySchema.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan::completion {

struct TSchemaObject {
  std::string ObjectType;  // "T", "V", "SP", "TR", "FN", "TT", ...
  std::string ObjectName;  // without brackets
};

class ISchemaLookup {
 public:
  virtual ~ISchemaLookup() = default;
  // The objects in the cache's order.
  virtual size_t ObjectCount() const = 0;
  virtual const std::string& ObjectTypeAt(size_t index) const = 0;
  virtual const std::string& ObjectNameAt(size_t index) const = 0;
  // FieldName + ": " + FieldType for each field of the table, in order.
  virtual std::vector<std::string> FieldsOfTable(std::string_view table) const = 0;
  // Index of the first table or view of that name; -1 when none.
  virtual int IndexOfTableOrView(std::string_view name) const = 0;
  // Type code of the first object of that name; empty when none.
  virtual std::string ObjectTypeOf(std::string_view name) const = 0;
  // The key columns joined by ","; empty when none.
  virtual std::string PrimaryKeyOf(std::string_view table) const = 0;
};

// Trim; when the text begins with "[" and ends with "]", drop both; trim.
std::string Unbracket(std::string_view name);
// Trim, lower case, every "[" and "]" removed, "~" read as a blank.
std::string NormalizeTableName(std::string_view name);
bool SameTableName(std::string_view a, std::string_view b);

// A table or view named in SQL, possibly with a schema or database prefix
// ("dbo.Customers", "[dbo].[Customers]"): the cache holds names without
// schema, so a dotted name that is not cached as a whole is looked up by its
// last part. The object's index, -1 when neither names a table or view.
int ResolveTableOrView(const ISchemaLookup& schema, std::string_view name);
// The fields of the table or view a (possibly prefixed) name resolves to.
std::vector<std::string> FieldsOfNamedTable(const ISchemaLookup& schema, std::string_view name);

// An in-memory cache: what tests and dorvan-cli complete against.
class TMemorySchema : public ISchemaLookup {
 public:
  struct TField {
    std::string TableName, FieldName, FieldType;
  };
  struct TKey {
    std::string TableName, PrimaryKey;
  };

  void AddObject(std::string type, std::string name);
  void AddField(std::string table, std::string field, std::string type);
  void AddPrimaryKey(std::string table, std::string columns);
  // Replaces everything with the content of an objects file ("[tables]"
  // type,name; "[fields]" table,field,type; "[primary_keys]" table:columns).
  // Lines that do not split into the expected parts are skipped.
  void LoadObjectsFileText(std::string_view text);

  size_t ObjectCount() const override { return objects_.size(); }
  const std::string& ObjectTypeAt(size_t index) const override { return objects_.at(index).ObjectType; }
  const std::string& ObjectNameAt(size_t index) const override { return objects_.at(index).ObjectName; }
  std::vector<std::string> FieldsOfTable(std::string_view table) const override;
  int IndexOfTableOrView(std::string_view name) const override;
  std::string ObjectTypeOf(std::string_view name) const override;
  std::string PrimaryKeyOf(std::string_view table) const override;

 private:
  std::vector<TSchemaObject> objects_;
  std::vector<TField> fields_;
  std::vector<TKey> keys_;
};

}  // namespace dorvan::completion
