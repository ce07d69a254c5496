/*
 * Resolves table and view names written in SQL against an ISchemaLookup: normalization makes two
 * spellings compare equal, resolution tries the whole name and then its last unbracketed dotted
 * part, and field lookup uses whichever name resolved.
 */
#include "completion/schema_lookup.h"

#include "util/text.h"

namespace dorvan::completion {

std::string NormalizeTableName(std::string_view name) {
  std::string out;
  for (char c : ToLower(Trim(name))) {
    if (c == '[' || c == ']') continue;
    // Example: " [My~Table] " becomes "my table".
    out += c == '~' ? ' ' : c;
  }
  return out;
}

bool SameTableName(std::string_view a, std::string_view b) {
  return NormalizeTableName(a) == NormalizeTableName(b);
}

namespace {

// The last part of a dotted name; dots inside brackets do not count.
std::string_view LastNamePart(std::string_view name) {
  bool inBracket = false;
  size_t cut = std::string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '[') inBracket = true;
    else if (name[i] == ']') inBracket = false;
    else if (name[i] == '.' && !inBracket) cut = i;
  }
  // A name without an unbracketed dot yields an empty part, e.g. "[a.b]" gives "", while "x.[a.b]"
  // gives "[a.b]".
  return cut == std::string_view::npos ? std::string_view() : name.substr(cut + 1);
}

}  // namespace

int ResolveTableOrView(const ISchemaLookup& schema, std::string_view name) {
  int index = schema.IndexOfTableOrView(name);
  if (index >= 0) return index;
  std::string_view last = LastNamePart(name);
  // A trailing dot ("dbo.") leaves a blank part, so no second lookup is made.
  return Trim(last).empty() ? -1 : schema.IndexOfTableOrView(last);
}

std::vector<std::string> FieldsOfNamedTable(const ISchemaLookup& schema, std::string_view name) {
  int index = ResolveTableOrView(schema, name);
  if (index < 0) return schema.FieldsOfTable(NormalizeTableName(name));
  // Asks with the cached spelling of the name.
  return schema.FieldsOfTable(schema.ObjectNameAt(static_cast<size_t>(index)));
}

}  // namespace dorvan::completion
