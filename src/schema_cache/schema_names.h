// Object names as the schema cache and its users read and write them.
#pragma once

#include <string>
#include <string_view>

namespace dorvan {

// Trim; when the text begins with "[" and ends with "]", drop both; trim.
std::string Unbracket(std::string_view name);

// After trimming and Unbracket: not empty, the first character a letter A-Z
// (either case) or "_", and every other character a letter, digit, "_",
// "[", "]", blank or a byte beyond 127. A name that passes still goes into
// SQL only through sql::QuoteName.
bool IsValidIdentifier(std::string_view name);

// The key lookups compare by: trimmed, lower-cased, Unbracket. With
// `tildeAsBlank` every "~" becomes a blank (completion writes blanks inside
// brackets as "~").
std::string NameKey(std::string_view name, bool tildeAsBlank = false);

// The part after the last "." outside brackets, without brackets, lower-cased:
// "[dbo].[Sales.Report]" -> "sales.report", "dbo.Foo" -> "foo".
std::string BareObjectName(std::string_view name);

}  // namespace dorvan
