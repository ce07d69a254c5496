// What completion asks of the schema cache: the objects, the fields of a
// table or view, and the name lookups with the cache's matching rules, all
// answered by a TSchemaCache (the open project's in the workbench).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "schema_cache/schema_cache.h"

namespace dorvan::completion {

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

// The lookups of a schema cache (the open project's, or any other).
class TSchemaCacheLookup : public ISchemaLookup {
 public:
  explicit TSchemaCacheLookup(const TSchemaCache& cache) : cache_(&cache) {}
  size_t ObjectCount() const override { return cache_->Objects.size(); }
  const std::string& ObjectTypeAt(size_t index) const override { return cache_->Objects.at(index).ObjectType; }
  const std::string& ObjectNameAt(size_t index) const override { return cache_->Objects.at(index).ObjectName; }
  std::vector<std::string> FieldsOfTable(std::string_view table) const override { return cache_->FieldsOfTable(table); }
  int IndexOfTableOrView(std::string_view name) const override { return cache_->IndexOfTableOrView(name); }
  std::string ObjectTypeOf(std::string_view name) const override { return cache_->ObjectTypeOf(name); }
  std::string PrimaryKeyOf(std::string_view table) const override { return cache_->PrimaryKeyOf(table); }

 private:
  const TSchemaCache* cache_;
};

// A cache of its own: what tests, the benchmark and dorvan-cli complete against.
class TMemorySchema : public ISchemaLookup {
 public:
  TSchemaCache Cache;

  void AddObject(std::string type, std::string name) { Cache.Objects.push_back({std::move(type), std::move(name)}); }
  void AddField(std::string table, std::string field, std::string type) {
    Cache.Fields.push_back({std::move(table), std::move(field), std::move(type)});
  }
  void AddPrimaryKey(std::string table, std::string columns) {
    Cache.PrimaryKeys.push_back({std::move(table), std::move(columns)});
  }

  size_t ObjectCount() const override { return Cache.Objects.size(); }
  const std::string& ObjectTypeAt(size_t index) const override { return Cache.Objects.at(index).ObjectType; }
  const std::string& ObjectNameAt(size_t index) const override { return Cache.Objects.at(index).ObjectName; }
  std::vector<std::string> FieldsOfTable(std::string_view table) const override { return Cache.FieldsOfTable(table); }
  int IndexOfTableOrView(std::string_view name) const override { return Cache.IndexOfTableOrView(name); }
  std::string ObjectTypeOf(std::string_view name) const override { return Cache.ObjectTypeOf(name); }
  std::string PrimaryKeyOf(std::string_view table) const override { return Cache.PrimaryKeyOf(table); }
};

}  // namespace dorvan::completion
