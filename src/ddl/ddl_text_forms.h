// The two text forms of an object: the comparison form, in which differences
// that do not matter are gone, and the display form, with parameters one per
// line; the escaping of the comparison lists; the create-to-alter rewrite of
// update scripts and the object editor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvan::ddl {

// The comparison options; the defaults are the comparison window's.
struct TCompareOptions {
  bool SortFields = true;        // "Ignore field order (Sort fields)"
  bool CaseSensitive = false;    // "Case Sensitive"
  bool Trim = true;              // "Trim"
  bool IgnoreOwners = true;      // "Ignore owners" (used when cutting)
  bool SpSingleLine = true;      // "Sp as single line"
  bool IgnoreComments = true;    // "Ignore comments"
  bool IgnoreCollations = true;  // "Ignore collations"
  std::string IgnoreLines;       // "Ignore lines containing:"
};

// Replaces every occurrence of each rule's pattern, without regard to case,
// until none is left: TAB, "TIME (7)", "Latin1_General_CI_AS", " (",
// " = NULL", "[dbo].", " as ", " = ", ", ".
std::string NormaliseDdlText(std::string_view text);

// The comparison form of an object's lines. Comments are found by the SQL
// lexer, so "--" or "/*" inside a string or a bracketed name is text.
std::string CompareForm(const std::vector<std::string>& lines, const TCompareOptions& options, bool isTable);
// The same of a text's lines (split at CR LF, LF or CR, as SplitTextLines does).
std::string CompareForm(std::string_view text, const TCompareOptions& options, bool isTable);

// Header and body split at a line "AS" (or else "as"); the header's
// parameters one per line. Without such a line the text comes back as it is.
std::string DisplayForm(std::string_view text);

// One item of a comparison list as the list draws it: "&" as "&amp;", "<" as
// "&lt;", ">" as "&gt;", TAB as two blanks.
std::string EscapeForList(std::string_view item);
void EscapeForList(std::vector<std::string>& items);
// Text leaving a comparison list: the markup of the lists removed first
// ("<font color=...>", "<b>"), then the entities decoded ("&amp;" last), so
// StripListMarkup(EscapeForList(x)) gives x back (TABs aside).
std::string StripListMarkup(std::string_view text);

// The create-to-alter rewrite of an object text: blank lines and comments
// are passed over; when the first other word is ALTER the text stays, when
// it is CREATE it becomes "alter". A text whose first word is anything else
// comes back unchanged. Answers whether a CREATE or ALTER was found.
bool CreateToAlter(std::string& text);

}  // namespace dorvan::ddl
