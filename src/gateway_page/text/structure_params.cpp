/*
 * Splits the parameter text of a structure command by a per-command list of kinds, cleaning names
 * and keeping texts as written, and builds the error answer and constraint names the commands
 * share. Callers look up the kinds with CommandParamKinds, split with SplitCommandParams, then
 * check the count with RequireParams.
 */
#include "gateway_page/text/structure_params.h"

#include "gateway_page/request/request_context.h"
#include "sql/quoting.h"
#include "util/text.h"

namespace dorvan::gateway {

std::optional<std::string_view> CommandParamKinds(std::string_view word) {
  static const std::pair<std::string_view, std::string_view> kKinds[] = {
      {"set_default", "nnt"},     {"rename_column", "nnn"}, {"change_column_type", "nnt"},
      {"rename_table", "nn"},     {"show_defaults", ""},    {"set_primary_key", "nt"},
      {"script_table", "n"},      {"scan_rows", ""},        {"import_file", "t"},
      {"export_database", "t"},   {"create_foreign_key", "nnnn"},
  };
  // Words are matched exactly, so "Rename_Column" is no command.
  for (const auto& [w, kinds] : kKinds)
    if (w == word) return kinds;
  return std::nullopt;
}

namespace {

// "[" ... "]" holding no "]" but doubled ones.
bool IsOneBracketedName(std::string_view t) {
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  std::string_view inner = t.substr(1, t.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != ']') continue;
    // A "]" that is not doubled ends the name early: "[a].[b]" fails here and goes to StripObject
    // as a dotted name.
    if (i + 1 >= inner.size() || inner[i + 1] != ']') return false;
    ++i;
  }
  return true;
}

}  // namespace

std::string CommandNameParam(std::string_view text) {
  const std::string t = Trim(text);
  if (IsOneBracketedName(t)) return Trim(sql::UnbracketName(t));
  return StripObject(t);
}

StructureParams SplitCommandParams(std::string_view paramText, std::string_view kinds) {
  StructureParams params;
  if (Trim(paramText).empty() || kinds.empty()) return params;
  std::string_view rest = paramText;
  for (size_t i = 0; i < kinds.size(); ++i) {
    // Only the last kind takes no "|": "T|C|a|b" with "nnt" gives "T", "C" and "a|b", while "T"
    // alone gives one parameter, which RequireParams then rejects.
    size_t bar = i + 1 < kinds.size() ? rest.find('|') : std::string_view::npos;
    std::string_view part = rest.substr(0, bar);
    params.push_back(kinds[i] == 'n' ? CommandNameParam(part) : Trim(part));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return params;
}

void ColumnNotFound(GatewayPage& page, std::string_view table, std::string_view column) {
  page.EndWithOnly("error: column not found, table=[" + std::string(table) + "], field=" + std::string(column));
}

std::string DefaultConstraintName(std::string_view table, std::string_view column) {
  // Only blanks become "_": "Order Items" and "Unit Price" give "DF_Order_Items_Unit_Price".
  return ReplaceAll("DF_" + std::string(table) + "_" + std::string(column), " ", "_");
}

std::string PrimaryKeyConstraintName(std::string_view table) {
  return ReplaceAll("PK_" + std::string(table), " ", "_");
}

}  // namespace dorvan::gateway
