// The parameters of a structure command ("dorvan name p1|p2|...") and the
// names the structure commands of both pages give to what they create.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/request/gateway_page.h"

namespace dorvan::gateway {

using StructureParams = std::vector<std::string>;

// What each parameter of a structure command is, in order: "n" a name, "t" a
// text (a default, type details, a key list, a file name) taken as written.
// Empty for a command without parameters; nullopt for a word that is no
// command of either page.
std::optional<std::string_view> CommandParamKinds(std::string_view word);

// The parameters split at "|", trimmed. There are at most as many as kinds:
// the last takes the rest of the line, "|" included. A name passes through
// StripObject, or, bracketed whole with "]]" for each "]" inside, loses its
// brackets ("[Unit]]Price]" is "Unit]Price"); a text stays as written.
StructureParams SplitCommandParams(std::string_view paramText, std::string_view kinds);
std::string CommandNameParam(std::string_view text);

// Too few parameters, or an empty name among the first `namesRequired`, ends
// the request with the command's usage.
inline void RequireParams(GatewayPage& page, const StructureParams& p, size_t count,
                          size_t namesRequired, std::string_view usage) {
  bool ok = p.size() >= count;
  for (size_t i = 0; ok && i < namesRequired; ++i) ok = !p[i].empty();
  if (!ok) page.EndWithOnly("error: usage: dorvan " + std::string(usage));
}

// The answer both pages give for a column the table does not have.
[[noreturn]] void ColumnNotFound(GatewayPage& page, std::string_view table, std::string_view column);

// "DF_" + table + "_" + column and "PK_" + table, blanks as "_".
std::string DefaultConstraintName(std::string_view table, std::string_view column);
std::string PrimaryKeyConstraintName(std::string_view table);

}  // namespace dorvan::gateway
