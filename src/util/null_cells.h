// The NULL cell of result tables, shared by the gateway that writes it and the
// client that reads it. A gateway writes it only when the request asks with
// the field below (scrambled "1"); otherwise a NULL is an empty cell, so older
// clients read the answer they always had. Also the empty-text cell of
// tab-separated files.
#pragma once

#include <string_view>

namespace dorvan {

inline constexpr std::string_view kNullCellsField = "null_cells";
inline constexpr std::string_view kNullCellsOn = "1";
// Cannot stand for a value: the gateway writes a value's "<" as "&lt;".
inline constexpr std::string_view kNullCell = "<dorvan:null>";

// The empty text in tab-separated files (backup volumes, exports, extraction
// files), where an empty cell is NULL. A whole cell only; readers that do not
// know it read it as text, never as NULL.
inline constexpr std::string_view kEmptyTextCell = "<dorvan:empty>";

}  // namespace dorvan
