// Field types of the result dataset, the type names that map to them and the
// column definitions read from a result table's header row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

enum class FieldType {
  String,      // 8-bit text
  WideString,
  Memo,
  WideMemo,
  Smallint,
  Integer,
  Word,
  Largeint,
  AutoInc,
  Boolean,
  Float,
  Currency,
  BCD,
  Date,
  Time,
  DateTime,
  Blob,
};

// The gateway's flavour of SQL: behind a ".php" gateway, statements of edits
// name plain tables and columns without brackets.
enum class TSqlFlavour { Standard, Php };

struct TFieldDef {
  std::string name;
  FieldType type = FieldType::WideString;
  int size = 0;        // text types only
  int precision = 0;   // BCD only
  int scale = 0;       // BCD only
  bool required = false;
  bool operator==(const TFieldDef&) const = default;
};

// Asked for every cell of a load: defined here so that they inline.
inline bool IsTextType(FieldType t) {  // String, WideString, Memo, WideMemo
  return t == FieldType::String || t == FieldType::WideString || t == FieldType::Memo || t == FieldType::WideMemo;
}
inline bool IsMemoType(FieldType t) { return t == FieldType::Memo || t == FieldType::WideMemo; }
inline bool IsIntegerType(FieldType t) {  // Smallint, Integer, Word, Largeint, AutoInc
  return t == FieldType::Smallint || t == FieldType::Integer || t == FieldType::Word || t == FieldType::Largeint ||
         t == FieldType::AutoInc;
}
inline bool IsDecimalType(FieldType t) {  // Float, Currency, BCD
  return t == FieldType::Float || t == FieldType::Currency || t == FieldType::BCD;
}
inline bool IsDateType(FieldType t) {  // Date, Time, DateTime
  return t == FieldType::Date || t == FieldType::Time || t == FieldType::DateTime;
}

// Maps the type piece of a header cell to a field type. A "timestamp" column is
// a DateTime behind a ".php" gateway, else a Blob. Raises
// "Unknown field type "<name>" in function StringToDataType" for anything else.
FieldType StringToDataType(std::string_view typeName, bool phpGateway = false);

std::string DataTypeToString(FieldType t);
std::string DataTypeToMSSqlString(FieldType t);
std::string DataTypeToMDBString(FieldType t);
std::string DataTypeToXMLString(FieldType t);
// Our own name of the type, for messages and diagnostics (never raises).
const char* FieldTypeName(FieldType t);

// Reads one header cell (name:type[:size[:scale]], ":REQ" anywhere marks the
// column required) into a field definition; sizes and precision per the type.
TFieldDef ParseFieldDefinition(std::string_view cell, bool phpGateway = false);

// Reads a header line whose cells are separated by TAB: one field per non-empty
// trimmed cell. Repeated names (case-insensitive) get "_1" until they are new.
// Names longer than 30 characters are reported through `longNames` (the
// message texts), the load keeps them.
std::vector<TFieldDef> ParseSchemaLine(std::string_view line, bool phpGateway,
                                       std::vector<std::string>* longNameMessages);

}  // namespace dorvan
