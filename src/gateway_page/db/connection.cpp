/*
 * Maps a SQL Server type name to the ColumnKind the renderer treats specially.
 */
#include "gateway_page/db/connection.h"

#include "util/text.h"

namespace dorvan::gateway {

ColumnKind ColumnKindFromTypeName(std::string_view typeName) {
  // Trimmed and lower-cased first, so " DateTime " gives kDateTime. An empty or unknown name falls
  // through to kOther.
  std::string t = ToLower(Trim(typeName));
  if (t == "date") return ColumnKind::kDate;
  if (t == "datetime") return ColumnKind::kDateTime;
  if (t == "datetime2") return ColumnKind::kDateTime2;
  if (t == "smalldatetime") return ColumnKind::kSmallDateTime;
  if (t == "timestamp" || t == "rowversion") return ColumnKind::kTimestamp;
  if (t == "bit") return ColumnKind::kBit;
  if (t == "binary" || t == "varbinary" || t == "image") return ColumnKind::kBinary;
  return ColumnKind::kOther;
}

}  // namespace dorvan::gateway
