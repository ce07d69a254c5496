#include "completion/schema_lookup.h"

#include "util/files.h"
#include "util/text.h"

namespace dorvan::completion {

std::string Unbracket(std::string_view name) {
  std::string s = Trim(name);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = Trim(std::string_view(s).substr(1, s.size() - 2));
  return s;
}

std::string NormalizeTableName(std::string_view name) {
  std::string out;
  for (char c : ToLower(Trim(name))) {
    if (c == '[' || c == ']') continue;
    out += c == '~' ? ' ' : c;
  }
  return out;
}

bool SameTableName(std::string_view a, std::string_view b) {
  return NormalizeTableName(a) == NormalizeTableName(b);
}

namespace {

// Object names as the cache compares them: trimmed, lower case, unbracketed,
// "~" (a blank inside brackets while completing) read as a blank.
std::string ObjectKey(std::string_view name) {
  return ReplaceAll(ToLower(Unbracket(name)), "~", " ");
}

// The last part of a dotted name; dots inside brackets do not count.
std::string_view LastNamePart(std::string_view name) {
  bool inBracket = false;
  size_t cut = std::string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '[') inBracket = true;
    else if (name[i] == ']') inBracket = false;
    else if (name[i] == '.' && !inBracket) cut = i;
  }
  return cut == std::string_view::npos ? std::string_view() : name.substr(cut + 1);
}

}  // namespace

int ResolveTableOrView(const ISchemaLookup& schema, std::string_view name) {
  int index = schema.IndexOfTableOrView(name);
  if (index >= 0) return index;
  std::string_view last = LastNamePart(name);
  return Trim(last).empty() ? -1 : schema.IndexOfTableOrView(last);
}

std::vector<std::string> FieldsOfNamedTable(const ISchemaLookup& schema, std::string_view name) {
  int index = ResolveTableOrView(schema, name);
  if (index < 0) return schema.FieldsOfTable(NormalizeTableName(name));
  return schema.FieldsOfTable(schema.ObjectNameAt(static_cast<size_t>(index)));
}

void TMemorySchema::AddObject(std::string type, std::string name) {
  objects_.push_back({std::move(type), std::move(name)});
}
void TMemorySchema::AddField(std::string table, std::string field, std::string type) {
  fields_.push_back({std::move(table), std::move(field), std::move(type)});
}
void TMemorySchema::AddPrimaryKey(std::string table, std::string columns) {
  keys_.push_back({std::move(table), std::move(columns)});
}

void TMemorySchema::LoadObjectsFileText(std::string_view text) {
  objects_.clear();
  fields_.clear();
  keys_.clear();
  std::string section;
  for (const std::string& raw : SplitTextLines(DecodeTextFile(text))) {
    std::string line = Trim(raw);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      section = ToLower(line);
      continue;
    }
    if (section == "[tables]") {
      auto parts = Split(line, ",");
      if (parts.size() == 2) AddObject(Trim(parts[0]), Trim(parts[1]));
    } else if (section == "[fields]") {
      auto parts = Split(line, ",");
      if (parts.size() == 3) AddField(ToLower(Trim(parts[0])), Trim(parts[1]), Trim(parts[2]));
    } else if (section == "[primary_keys]") {
      auto parts = Split(line, ":");
      if (parts.size() == 2) AddPrimaryKey(Trim(parts[0]), Trim(parts[1]));
    }
  }
}

std::vector<std::string> TMemorySchema::FieldsOfTable(std::string_view table) const {
  std::string key = ToLower(Trim(table));
  std::vector<std::string> out;
  for (const TField& f : fields_)
    if (!f.TableName.empty() && ToLower(Trim(f.TableName)) == key) out.push_back(f.FieldName + ": " + f.FieldType);
  return out;
}

int TMemorySchema::IndexOfTableOrView(std::string_view name) const {
  std::string key = ObjectKey(name);
  for (size_t i = 0; i < objects_.size(); ++i) {
    const TSchemaObject& o = objects_[i];
    if ((StartsWith(o.ObjectType, "T") || StartsWith(o.ObjectType, "V")) && ToLower(o.ObjectName) == key)
      return static_cast<int>(i);
  }
  return -1;
}

std::string TMemorySchema::ObjectTypeOf(std::string_view name) const {
  std::string key = ObjectKey(name);
  for (const TSchemaObject& o : objects_)
    if (ToLower(o.ObjectName) == key) return o.ObjectType;
  return {};
}

std::string TMemorySchema::PrimaryKeyOf(std::string_view table) const {
  std::string key = ObjectKey(table);
  for (const TKey& k : keys_)
    if (!k.TableName.empty() && ToLower(Unbracket(k.TableName)) == key) return k.PrimaryKey;
  return {};
}

}  // namespace dorvan::completion
