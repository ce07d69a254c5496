/*
 * Turns the server's objects answer and the local objects file into TSchemaCache's lists, and
 * answers name lookups on those lists. ReadObjectsAnswer parses the answer's objects,
 * table_fields, primary_keys, foreign_keys and databases sections into a TObjectsAnswer that
 * records which sections were present. Apply moves them into the cache and keeps the old list for
 * any absent section, except for foreign keys. LoadObjectsFile and ObjectsFileText read and write
 * the cache's own file, with its tables, fields, primary_keys and optional foreign_keys sections.
 * Lookups compare lower-cased names, and object texts come from the Texts cache of the schema
 * script.
 */
#include "schema_cache/schema_cache.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "ddl/ddl_text_forms.h"
#include "schema_cache/schema_names.h"
#include "sql/quoting.h"
#include "util/files.h"
#include "util/sections.h"
#include "util/text.h"

namespace dorvan {

namespace {

// The lines of a section and whether its header is there at all. A header
// is a line "[name]" (trimmed, any case); the section runs to the next header.
std::vector<std::string> SectionLines(const std::vector<std::string>& lines, std::string_view name, bool& present) {
  const std::string header = "[" + std::string(name) + "]";
  std::vector<std::string> out;
  present = false;
  bool inside = false;
  // Any bracketed line closes the current section, and inside is set again for every matching
  // header. A repeated section therefore adds its lines to the first one, and lines before any
  // header belong to no section.
  for (const auto& raw : lines) {
    const std::string line = Trim(raw);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      inside = IEquals(line, header);
      if (inside) present = true;
      continue;
    }
    if (inside) out.push_back(raw);
  }
  return out;
}

std::vector<std::string> TrimmedParts(std::string_view line, std::string_view separator) {
  std::vector<std::string> parts = Split(line, separator);
  for (auto& p : parts) p = Trim(p);
  return parts;
}

// The first `count` - 1 separators split; the rest stays in the last part.
std::vector<std::string> SplitFirst(std::string_view line, char separator, size_t count) {
  // Example: "orders,Price,decimal(10,2)" with count 3 gives "orders", "Price" and
  // "decimal(10,2)". A line with fewer separators gives fewer parts.
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() + 1 < count) {
    const size_t pos = line.find(separator, start);
    if (pos == std::string_view::npos) break;
    parts.push_back(Trim(line.substr(start, pos - start)));
    start = pos + 1;
  }
  parts.push_back(Trim(line.substr(start)));
  return parts;
}

TDatabaseObject ObjectOfLine(const std::vector<std::string>& parts, bool unbracket) {
  // Requires at least two parts: the type and then the name. Only names from the answer are
  // unbracketed. Type "U" becomes "T" and "P" becomes "SP", so the type checks below can go by the
  // first letter.
  TDatabaseObject o{parts[0], unbracket ? Unbracket(parts[1]) : parts[1]};
  if (o.ObjectType == "U") o.ObjectType = "T";
  else if (o.ObjectType == "P") o.ObjectType = "SP";
  return o;
}

std::vector<TPrimaryKey> ReadKeys(const std::vector<std::string>& lines) {
  std::vector<TPrimaryKey> keys;
  for (const auto& line : lines) {
    if (IsBlankText(line)) continue;
    auto parts = TrimmedParts(line, ":");
    // A line with no colon, or with more than one, is skipped.
    if (parts.size() == 2) keys.push_back({parts[0], parts[1]});
  }
  return keys;
}

// "[foreign_keys]" lines, in the answer and in Objects.ini alike:
// constraint#child table#child column#parent table#parent column#ordinal,
// one per column pair. The pairs of one key (constraint and child table)
// are gathered in ordinal order. False when a line cannot be read: a list
// with a key missing must not pass for the whole list.
bool ReadForeignKeys(const std::vector<std::string>& lines, std::vector<TForeignKey>& keys) {
  struct TPair {
    int Ordinal;
    std::pair<std::string, std::string> Columns;
  };
  std::vector<std::vector<TPair>> pairs;
  // index stores positions in keys, so keys must come in empty for pairs and keys to line up.
  std::unordered_map<std::string, size_t> index;  // name NUL lower-case child table -> key
  bool whole = true;
  for (const auto& line : lines) {
    if (IsBlankText(line)) continue;
    const std::vector<std::string> f = SplitSectionFields(line);
    int ordinal = 0;
    // The constraint name may be empty, but the child table, the parent table and an integer
    // ordinal are required. A bad line is skipped and turns the result false.
    if (f.size() != 6 || f[1].empty() || f[3].empty() || !TryParseInt(Trim(f[5]), ordinal)) {
      whole = false;
      continue;
    }
    // The child table is matched in lower case. The spelling and parent table of the first line of
    // a key are kept.
    const auto [found, added] = index.try_emplace(f[0] + '\0' + ToLower(f[1]), keys.size());
    const size_t at = found->second;
    if (added) {
      keys.push_back({f[0], f[1], f[3], {}});
      pairs.emplace_back();
    }
    pairs[at].push_back({ordinal, {f[2], f[4]}});
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    // Example: ordinals 2 then 1 in the input give the column pair of ordinal 1 first. Equal
    // ordinals keep their line order.
    std::stable_sort(pairs[k].begin(), pairs[k].end(),
                     [](const TPair& a, const TPair& b) { return a.Ordinal < b.Ordinal; });
    for (auto& p : pairs[k]) keys[k].Columns.push_back(std::move(p.Columns));
  }
  return whole;
}

std::string ForeignKeyLines(const std::vector<TForeignKey>& keys) {
  std::string text;
  for (const auto& k : keys) {
    // Ordinals are written as 1..n in the stored order, not as they were read.
    for (size_t i = 0; i < k.Columns.size(); ++i)
      text += JoinSectionFields({k.Name, k.ChildTable, k.Columns[i].first, k.ParentTable, k.Columns[i].second,
                                 std::to_string(i + 1)}) +
              "\r\n";
  }
  return text;
}

}  // namespace

TObjectsAnswer ReadObjectsAnswer(const std::vector<std::string>& lines) {
  TObjectsAnswer a;
  for (const auto& line : SectionLines(lines, "objects", a.HasObjects)) {
    if (IsBlankText(line)) continue;
    auto parts = TrimmedParts(line, ",");
    if (parts.size() == 2) a.Objects.push_back(ObjectOfLine(parts, true));
  }
  for (const auto& raw : SectionLines(lines, "table_fields", a.HasFields)) {
    std::string line = Trim(raw);
    if (line.empty()) continue;
    // A line without "#" but with a comma is the older comma-separated form. It is flagged, and
    // its commas become "#". Only lines with exactly three parts are kept.
    if (!Contains(line, "#")) {
      if (Contains(line, ",")) a.OldFieldSeparator = true;
      ReplaceAllInPlace(line, ",", "#");
    }
    auto parts = TrimmedParts(line, "#");
    if (parts.size() == 3) a.Fields.push_back({parts[0], parts[1], parts[2]});
  }
  a.PrimaryKeys = ReadKeys(SectionLines(lines, "primary_keys", a.HasKeys));
  const std::vector<std::string> foreignKeys = SectionLines(lines, "foreign_keys", a.HasForeignKeys);
  // Present but unreadable counts as absent, so Apply drops foreign keys known from an earlier
  // answer.
  if (a.HasForeignKeys) a.HasForeignKeys = ReadForeignKeys(foreignKeys, a.ForeignKeys);
  std::vector<std::string> databases = SectionLines(lines, "databases", a.HasDatabases);
  a.Databases = Trim(Join(databases, "\r\n"));
  return a;
}

void TSchemaCache::Clear() {
  Objects.clear();
  Fields.clear();
  PrimaryKeys.clear();
  ForeignKeys.clear();
  ForeignKeysKnown = false;
  Texts.Clear();
  // generation_ goes up on every clear.
  ++generation_;
}

void TSchemaCache::ParseObjectsList(const std::vector<std::string>& lines,
                                    const std::function<void(const std::string&)>& setDatabasesList) {
  Apply(ReadObjectsAnswer(lines), setDatabasesList);
}

void TSchemaCache::Apply(TObjectsAnswer&& a, const std::function<void(const std::string&)>& setDatabasesList) {
  // Throws before changing anything when the answer has no objects section.
  if (!a.HasObjects) throw std::runtime_error(std::string(kNoObjectsSectionMessage));
  Objects = std::move(a.Objects);
  if (a.HasFields) Fields = std::move(a.Fields);
  if (a.HasKeys) PrimaryKeys = std::move(a.PrimaryKeys);
  // Unlike the other lists, keys kept from an earlier answer could name
  // tables of the objects just replaced: without the section none are known.
  ForeignKeysKnown = a.HasForeignKeys;
  ForeignKeys = a.HasForeignKeys ? std::move(a.ForeignKeys) : std::vector<TForeignKey>{};
  if (a.OldFieldSeparator && Notifier) Notifier->ShowInformation(std::string(kOldFieldSeparatorMessage));
  if (a.HasDatabases && setDatabasesList) setDatabasesList(a.Databases);
}

// Objects, fields and primary keys are replaced even when their sections are missing, and they
// then come out empty. Field table names are stored in lower case.
void TSchemaCache::LoadObjectsFile(const std::filesystem::path& file) {
  const std::vector<std::string> lines = ReadLinesWithRetry(file);
  std::vector<TDatabaseObject> objects;
  std::vector<TTableField> fields;
  bool present = false;
  for (const auto& line : SectionLines(lines, "tables", present)) {
    if (IsBlankText(line)) continue;
    auto parts = TrimmedParts(line, ",");
    if (parts.size() == 2) objects.push_back(ObjectOfLine(parts, false));
  }
  for (const auto& line : SectionLines(lines, "fields", present)) {
    if (IsBlankText(line)) continue;
    // The type may hold commas itself (decimal(10,2)).
    auto parts = SplitFirst(line, ',', 3);
    if (parts.size() == 3 && !parts[0].empty()) fields.push_back({ToLower(parts[0]), parts[1], parts[2]});
  }
  Objects = std::move(objects);
  Fields = std::move(fields);
  PrimaryKeys = ReadKeys(SectionLines(lines, "primary_keys", present));
  // A file written before foreign keys were kept has no such section.
  ForeignKeys.clear();
  const std::vector<std::string> foreignKeys = SectionLines(lines, "foreign_keys", present);
  // Foreign keys count as known only when the section is there and every line of it could be read.
  ForeignKeysKnown = present && ReadForeignKeys(foreignKeys, ForeignKeys);
  if (!ForeignKeysKnown) ForeignKeys.clear();
}

std::string TSchemaCache::ObjectsFileText() const {
  std::string text = "[tables]\r\n";
  for (const auto& o : Objects) text += o.ObjectType + "," + o.ObjectName + "\r\n";
  text += "[fields]\r\n";
  for (const auto& f : Fields) {
    // Fields and keys with an empty table name are not written. ReplaceTableFields empties the
    // names of replaced columns this way.
    if (!f.TableName.empty()) text += f.TableName + "," + f.FieldName + "," + f.FieldType + "\r\n";
  }
  text += "[primary_keys]\r\n";
  for (const auto& k : PrimaryKeys) {
    if (!k.TableName.empty()) text += k.TableName + ":" + k.PrimaryKey + "\r\n";
  }
  if (ForeignKeysKnown) text += "[foreign_keys]\r\n" + ForeignKeyLines(ForeignKeys);
  return text;
}

bool TSchemaCache::SaveObjectsFile(const std::filesystem::path& file) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(file, ec);
  // Returns false when the write fails. The notice is given only when the file did not exist
  // before.
  if (!WriteTextWithRetry(file, ObjectsFileText())) return false;
  if (!existed) {
    // Opening a new project refreshes at once: a notice, not a box to close.
    const std::string text =
        "Database initialized. New database contains " + std::to_string(Objects.size()) + " objects.";
    if (Notice) Notice(text);
    else if (Notifier) Notifier->ShowInformation(text);
  }
  return true;
}

void TSchemaCache::ReplaceTableFields(std::string_view table,
                                      const std::vector<std::pair<std::string, std::string>>& columns) {
  const std::string key = ToLower(Trim(table));
  for (auto& f : Fields) {
    // The old columns are kept with their table name cleared. This hides them from the lookups and
    // from the saved file.
    if (ToLower(Trim(f.TableName)) == key) f.TableName.clear();
  }
  for (const auto& [name, type] : columns) {
    // Columns named AutoRowId are left out, whatever their case.
    if (IEquals(name, "AutoRowId")) continue;
    Fields.push_back({std::string(table), name, type});
  }
}

const TDatabaseObject* TSchemaCache::FindObject(std::string_view name) const {
  const std::string key = NameKey(name, true);
  for (const auto& o : Objects) {
    // The first object whose lower-cased name equals the key wins.
    if (ToLower(o.ObjectName) == key) return &o;
  }
  return nullptr;
}

std::vector<std::string> TSchemaCache::FieldsOfTable(std::string_view table) const {
  const std::string key = ToLower(Trim(table));
  std::vector<std::string> out;
  if (key.empty()) return out;
  for (const auto& f : Fields) {
    if (ToLower(Trim(f.TableName)) == key) out.push_back(f.FieldName + ": " + f.FieldType);
  }
  return out;
}

int TSchemaCache::IndexOfTableOrView(std::string_view name) const {
  const std::string key = NameKey(name, true);
  for (size_t i = 0; i < Objects.size(); ++i) {
    const auto& o = Objects[i];
    // Type "U" was mapped to "T" on reading, so the first letter is enough to tell tables and
    // views apart.
    if ((StartsWith(o.ObjectType, "T") || StartsWith(o.ObjectType, "V")) && ToLower(o.ObjectName) == key)
      return static_cast<int>(i);
  }
  return -1;
}

bool TSchemaCache::IsTable(std::string_view name) const {
  const std::string key = NameKey(name, true);
  for (const auto& o : Objects) {
    if (StartsWith(o.ObjectType, "T") && ToLower(o.ObjectName) == key) return true;
  }
  return false;
}

bool TSchemaCache::IsView(std::string_view name) const {
  const std::string key = NameKey(name, true);
  for (const auto& o : Objects) {
    if (StartsWith(o.ObjectType, "V") && ToLower(o.ObjectName) == key) return true;
  }
  return false;
}

std::string TSchemaCache::ObjectTypeOf(std::string_view name) const {
  const TDatabaseObject* o = FindObject(name);
  return o ? o->ObjectType : std::string();
}

std::string TSchemaCache::PrimaryKeyOf(std::string_view table) const {
  const std::string key = NameKey(table, true);
  if (key.empty()) return {};
  for (const auto& k : PrimaryKeys) {
    if (ToLower(k.TableName) == key) return k.PrimaryKey;
  }
  return {};
}

bool TSchemaCache::IsPrimaryKeyField(std::string_view table, std::string_view field) const {
  // Example: keys "Id,Code" become ",id,code,", and field "code" is found as ",code,". An empty
  // field never matches.
  const std::string keys = "," + ToLower(Trim(PrimaryKeyOf(table))) + ",";
  const std::string f = ToLower(Trim(field));
  return !f.empty() && Contains(keys, "," + f + ",");
}

std::string TSchemaCache::FieldTypeOf(std::string_view table, std::string_view field) const {
  const std::string t = ToLower(Trim(table));
  const std::string f = ToLower(Trim(field));
  if (t.empty()) return {};
  for (const auto& e : Fields) {
    if (ToLower(Trim(e.TableName)) == t && ToLower(Trim(e.FieldName)) == f) return e.FieldType;
  }
  return {};
}

std::string TSchemaCache::CanonicalObjectName(std::string_view name) const {
  // Brackets are ignored on both sides, and the stored spelling is returned. An unknown name comes
  // back unchanged.
  const std::string key = ToLower(Unbracket(name));
  for (const auto& o : Objects) {
    if (ToLower(Unbracket(o.ObjectName)) == key) return o.ObjectName;
  }
  return std::string(name);
}

std::string TSchemaCache::GetObjectText(const std::filesystem::path& script, std::string_view name) {
  // The current Notice is handed to Texts on every call, so a handler set after construction is
  // still used.
  Texts.Notice = Notice;
  return Texts.Text(script, name);
}

std::string TSchemaCache::GetObjectScript(const std::filesystem::path& script, std::string_view name,
                                          bool makeAlter) {
  std::string text = GetObjectText(script, name);
  // Tables get a marker line with their quoted name before the text. A missing text still yields
  // the marker line alone.
  if (IsTable(name)) text = "--<create table script> " + sql::QuoteName(name) + "\r\n" + text;
  if (makeAlter) ddl::CreateToAlter(text);
  return text;
}

}  // namespace dorvan
