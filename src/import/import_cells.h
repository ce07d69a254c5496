// Cells of an import: undoing the escapes files and volumes carry, checking a
// cell against its destination column, and the literal of a value in the
// form the chosen gateway page reads alike under every login language.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dataset/dataset_types.h"

namespace dorvan {

// How date cells of a source are written: "yyyy-mm-dd" (10, the default),
// "mm/dd/yy" (1), "dd/mm/yy" (2).
enum class TDateMode { Ymd = 10, Mdy = 1, Dmy = 2 };

// The gateway page the statements are for.
enum class TPageKind { SqlServer, Embedded };

// A cell that does not fit its column, a row of the wrong width, a line too
// long: the message names where ("line 5, column amount: ...").
class EImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest line a source may hold.
inline constexpr size_t kMaxImportLine = 64u << 20;

// Undoes only the volume writer's and the export's escapes: "<dorvan:ln>"
// (CR LF), "<dorvan:tab>", "<dorvan:lt>" ("<"), "<error :>" and "<warning :>".
// Everything else, "&lt;" included, is data.
void AppendVolumeUnescaped(std::string_view cell, std::string& out);
// A cell of a tab-separated file or volume as a source hands it on: an empty
// cell NULL (or the empty text with `emptyAsText`), the cell "<dorvan:empty>"
// the empty text, any other cell unescaped.
void ReadFileCell(std::string_view cell, bool emptyAsText, std::optional<std::string>& out);

// Checks a source cell against its column and answers the stored value
// (dataset_values.h), nullopt for NULL. A NULL the source knows stays NULL;
// an empty cell is NULL, but '' for text. Raises the reason (without the
// place) when the cell does not fit: a date outside the mode, a boolean that
// is not 1/0/true/false, a number that is not one.
std::optional<std::string> ConvertCell(const std::optional<std::string>& cell, const TFieldDef& field,
                                       TDateMode dates);

// The SQL literal of a stored value. Dates on the SQL Server page as
// 'yyyy-mm-ddThh:nn:ss.zzz' and 'yyyymmdd' (read alike under every login
// language), on the embedded page in their space form; NULL as null.
std::string ImportLiteral(const TFieldDef& field, const std::optional<std::string>& stored, TPageKind page);
// The same appended to `out`; texts and numbers without building it apart.
void AppendImportLiteral(std::string& out, const TFieldDef& field, const std::optional<std::string>& stored,
                         TPageKind page);

}  // namespace dorvan
