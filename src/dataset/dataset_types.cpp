/*
 * Maps the type words of header cells to field types, maps field types back to type names for
 * several targets, and reads header cells and lines into field definitions. StringToDataType is
 * the one reader of type words: ParseFieldDefinition uses it through KnownDataType to find which
 * piece of a cell is the type, then again for the type itself. ParseSchemaLine calls
 * ParseFieldDefinition once per non-empty cell and renames clashing names. Each name writer raises
 * through Unknown for the types its switch leaves out, and which types those are differs from
 * writer to writer.
 */
#include "dataset/dataset_types.h"

#include <stdexcept>
#include <utility>

#include "dataset/dataset_values.h"
#include "util/text.h"

namespace dorvan {

namespace {

// One set of type words that all give the same type.
struct NameGroup {
  std::initializer_list<const char*> names;
  FieldType type;
};

// Lower-cased type names, tried in this order; the first match wins.
const NameGroup kLowerNames[] = {
    {{"ansistring", "string", "char", "nchar", "nvarchar", "datetimeoffset", "sqlnchar",
      "sqlnvarchar"},
     FieldType::WideString},
    {{"memo", "sqlchar", "sqluniqueidentifier", "sqlvarchar", "uniqueidentifier", "varchar"},
     FieldType::String},
    {{"boolean", "bit", "sqlbit"}, FieldType::Boolean},
    {{"widememo", "widetext", "sqlntext", "ntext", "sqlxml", "xml"}, FieldType::WideMemo},
    {{"text", "sqltext"}, FieldType::Memo},
    {{"integer", "int", "sqlint", "sqltimestamp"}, FieldType::Integer},
    {{"smallint", "sqlsmallint", "sqltinyint", "tinyint"}, FieldType::Smallint},
    {{"word"}, FieldType::Word},
    {{"largeint", "sqlbigint", "bigint"}, FieldType::Largeint},
    {{"bcd", "money", "numeric", "sqldecimal", "decimal"}, FieldType::BCD},
    {{"currency", "sqlmoney", "sqlsmallmoney", "smallmoney"}, FieldType::Currency},
    {{"float", "real", "sqlfloat", "sqlreal"}, FieldType::Float},
    {{"date"}, FieldType::Date},
    {{"time"}, FieldType::Time},
    {{"datetime", "datetime2", "smalldatetime", "sqldatetime", "sqlsmalldatetime"},
     FieldType::DateTime},
    {{"blob", "binary", "varbinary", "image", "sqlbinary", "sqlimage", "sqlvarbinary",
      "sql_variant", "sqlsql_variant"},
     FieldType::Blob},
};

// Matched against the type word as given, not lower-cased, so "system.int32" matches neither here
// nor in kLowerNames and raises, and the boolean entry needs its lower-case b.
const std::pair<const char*, FieldType> kSystemNames[] = {
    {"System.Int64", FieldType::Largeint},   {"System.Int32", FieldType::Integer},
    {"System.Int16", FieldType::Smallint},   {"System.Byte", FieldType::Smallint},
    {"System.String", FieldType::WideString}, {"System.DateTime", FieldType::DateTime},
    {"System.Byte[]", FieldType::Blob},      {"System.Decimal", FieldType::BCD},
    {"System.boolean", FieldType::Boolean},  {"System.Double", FieldType::Float},
    {"System.Single", FieldType::Float},     {"System.Guid", FieldType::String},
};

// [[noreturn]] lets the switches below end in a default that returns no value.
[[noreturn]] void Unknown(const char* function) {
  throw std::runtime_error(std::string("unknown field type in ") + function);
}

}  // namespace

// Tried in order: the lower-cased word against kLowerNames (so "VARCHAR" gives String and
// "ansistring" WideString), then timestamp and autoinc, then the case-sensitive System names, and
// last any word containing ".geography" or ".hierarchyid", taken as WideString. The message names
// the lower-cased word.
FieldType StringToDataType(std::string_view typeName, bool phpGateway) {
  const std::string lower = ToLower(typeName);
  for (const auto& group : kLowerNames)
    for (const char* n : group.names)
      if (lower == n) return group.type;
  if (lower == "timestamp") return phpGateway ? FieldType::DateTime : FieldType::Blob;
  if (lower == "autoinc") return FieldType::AutoInc;
  for (const auto& [n, t] : kSystemNames)
    if (typeName == n) return t;
  if (Contains(lower, ".geography") || Contains(lower, ".hierarchyid")) return FieldType::WideString;
  throw std::runtime_error("Unknown field type \"" + lower + "\" in function StringToDataType");
}

namespace {

bool KnownDataType(std::string_view typeName, bool phpGateway) {
  // Catches only std::runtime_error, the kind StringToDataType raises for an unknown word.
  try {
    StringToDataType(typeName, phpGateway);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace

// AutoInc and Blob are not listed and raise; the 8-bit String is written "AnsiString" and
// WideString "string".
std::string DataTypeToString(FieldType t) {
  switch (t) {
    case FieldType::String: return "AnsiString";
    case FieldType::Smallint: return "SmallInt";
    case FieldType::Integer: return "Integer";
    case FieldType::Word: return "Word";
    case FieldType::Boolean: return "boolean";
    case FieldType::Float: return "Float";
    case FieldType::Currency: return "Currency";
    case FieldType::BCD: return "BCD";
    case FieldType::Date: return "Date";
    case FieldType::Time: return "Time";
    case FieldType::DateTime: return "DateTime";
    case FieldType::Memo: return "Text";
    case FieldType::WideString: return "string";
    case FieldType::Largeint: return "LargeInt";
    case FieldType::WideMemo: return "WideText";
    default: Unknown("DataTypeToString");
  }
}

// Word, AutoInc and Blob raise; Currency is written "currency" and Largeint "LargeInt".
std::string DataTypeToMSSqlString(FieldType t) {
  switch (t) {
    case FieldType::String: return "varchar";
    case FieldType::Smallint: return "smallint";
    case FieldType::Integer: return "int";
    case FieldType::Boolean: return "bit";
    case FieldType::Float: return "float";
    case FieldType::Currency: return "currency";
    case FieldType::BCD: return "decimal";
    case FieldType::Date: return "date";
    case FieldType::Time: return "time";
    case FieldType::DateTime: return "datetime";
    case FieldType::Memo: return "text";
    case FieldType::WideString: return "nvarchar";
    case FieldType::Largeint: return "LargeInt";
    case FieldType::WideMemo: return "ntext";
    default: Unknown("DataTypeToMSSqlString");
  }
}

// 8-bit and wide strings are both "Text", both memo types "Memo", and every integer and decimal
// type but Currency "Number"; AutoInc and Blob raise.
std::string DataTypeToMDBString(FieldType t) {
  switch (t) {
    case FieldType::String: case FieldType::Memo: case FieldType::WideString:
      return t == FieldType::Memo ? "Memo" : "Text";
    case FieldType::Smallint: case FieldType::Integer: case FieldType::Word:
    case FieldType::Float: case FieldType::BCD: case FieldType::Largeint:
      return "Number";
    case FieldType::Boolean: return "YesNo";
    case FieldType::Currency: return "Currency";
    case FieldType::Date: return "Date";
    case FieldType::Time: return "Time";
    case FieldType::DateTime: return "DateTime";
    case FieldType::WideMemo: return "Memo";
    default: Unknown("DataTypeToMDBString");
  }
}

// Blob is written as a string ("string.uni") here, unlike in the other writers, so only AutoInc
// raises; Word shares "i8" with Largeint and Smallint shares "i4" with Integer.
std::string DataTypeToXMLString(FieldType t) {
  switch (t) {
    case FieldType::String: case FieldType::WideString: case FieldType::Blob:
      return "string.uni";
    case FieldType::Smallint: case FieldType::Integer: return "i4";
    case FieldType::Word: case FieldType::Largeint: return "i8";
    case FieldType::Boolean: return "boolean";
    case FieldType::Float: case FieldType::Currency: return "r8";
    case FieldType::BCD: return "fixed";
    case FieldType::Date: case FieldType::Time: case FieldType::DateTime: return "dateTime";
    case FieldType::Memo: return "bin.hex.Text";
    case FieldType::WideMemo: return "bin.hex.WideText";
    default: Unknown("DataTypeToXMLString");
  }
}

// Indexed by the enum's value, so the 17 names must keep the order of FieldType's declaration; a
// type added there needs its name at the same place here.
const char* FieldTypeName(FieldType t) {
  static const char* const names[] = {"String", "WideString", "Memo", "WideMemo", "Smallint",
                                      "Integer", "Word", "Largeint", "AutoInc", "Boolean",
                                      "Float", "Currency", "BCD", "Date", "Time", "DateTime",
                                      "Blob"};
  return names[static_cast<int>(t)];
}

TFieldDef ParseFieldDefinition(std::string_view cell, bool phpGateway) {
  // Pieces are trimmed, so "a : Integer" reads as "a" and "Integer".
  std::vector<std::string> pieces = Split(cell, ":");
  for (auto& p : pieces) p = Trim(p);
  // A column's name may hold ":" itself ("select 1 as [a:b]"): the type is
  // the first piece after the name that names a type.
  for (size_t at = 2; at < pieces.size() && !KnownDataType(pieces[1], phpGateway); ++at) {
    if (!KnownDataType(pieces[at], phpGateway)) continue;
    std::string name = pieces[0];
    for (size_t k = 1; k < at; ++k) name += ":" + pieces[k];
    pieces.erase(pieces.begin() + 1, pieces.begin() + static_cast<std::ptrdiff_t>(at));
    pieces[0] = name;
    break;
  }
  TFieldDef f;
  f.name = pieces[0];
  // A cell with no type piece gives "String", which reads as WideString.
  f.type = StringToDataType(pieces.size() > 1 ? pieces[1] : std::string("String"), phpGateway);
  // "n:string" gets 200, "n:nvarchar:MAX" 20000, "n:string:REQ" 2000 and "n:string:40" 40;
  // "uniqueidentifier" anywhere in the cell takes precedence with 100. Types other than text and
  // BCD ignore any further pieces.
  if (IsTextType(f.type)) {
    if (Contains(cell, "uniqueidentifier")) {
      f.size = 100;
    } else if (pieces.size() < 3) {
      f.size = 200;
    } else {
      const std::string& s = pieces[2];
      if (s == "MAX") {
        if (IsMemoType(f.type)) throw std::runtime_error("unknown fieldtype for nvarchar(MAX)");
        f.size = 20000;
      } else if (s == "2147483647" || s == "1073741823" || s.empty() || s == "REQ") {
        f.size = 2000;
      } else {
        // The piece is the column size; anything else is a malformed header.
        int n = 0;
        if (!TryParseInt(s, n)) throw std::runtime_error("'" + s + "' is not a valid integer value");
        f.size = n;
      }
    }
    // Tested after the size rules, so "n:string:536870911" ends as a WideMemo.
    if (f.size == 536870911) f.type = FieldType::WideMemo;
  } else if (f.type == FieldType::BCD) {
    // The defaults 19 and 4 stay unless pieces 2 and 3 are both digits: "amt:decimal:10:2" gives
    // 10 and 2, "amt:decimal:10" keeps 19 and 4.
    f.precision = 19;
    f.scale = 4;
    if (pieces.size() >= 4 && IsDigits(pieces[2]) && IsDigits(pieces[3])) {
      TryParseInt(pieces[2], f.precision);
      TryParseInt(pieces[3], f.scale);
    }
  }
  // A substring test on the whole cell, so ":REQ" inside a name counts too, for any type.
  f.required = Contains(cell, ":REQ");
  return f;
}

std::vector<TFieldDef> ParseSchemaLine(std::string_view line, bool phpGateway,
                                       std::vector<std::string>* longNameMessages) {
  std::vector<TFieldDef> fields;
  // Empty trimmed cells add no field, so a trailing TAB adds nothing.
  for (const std::string& raw : Split(line, "\t")) {
    std::string cell = Trim(raw);
    if (cell.empty()) continue;
    TFieldDef f = ParseFieldDefinition(cell, phpGateway);
    // Measured on the name as read, before any renaming below.
    if (Utf8Length(f.name) > 30 && longNameMessages)
      longNameMessages->push_back("field \"" + f.name + "\" is longer than 30 chars. length=" +
                                  std::to_string(Utf8Length(f.name)));
    // Repeats until the name clashes with none: for names a, A, a the second becomes A_1 and the
    // third a_1, which clashes with A_1 case-insensitively and becomes a_1_1.
    for (bool clash = true; clash;) {
      clash = false;
      for (const auto& other : fields)
        if (IEquals(other.name, f.name)) {
          f.name += "_1";
          clash = true;
          break;
        }
    }
    fields.push_back(std::move(f));
  }
  return fields;
}

}  // namespace dorvan
