/*
 * Turns object names into the forms the schema cache compares: trimmed and unbracketed,
 * lower-cased keys, the bare last part of a dotted name, and a loose identifier check.
 */
#include "schema_cache/schema_names.h"

#include "util/text.h"

namespace dorvan {

std::string Unbracket(std::string_view name) {
  std::string s = Trim(name);
  // Only one outer pair is dropped, so "[[x]]" gives "[x]"; a lone "[" stays because both ends
  // must exist.
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = Trim(std::string_view(s).substr(1, s.size() - 2));
  return s;
}

bool IsValidIdentifier(std::string_view name) {
  const std::string s = Unbracket(name);
  if (s.empty()) return false;
  const auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(static_cast<unsigned char>(s[0])) && s[0] != '_') return false;
  for (unsigned char c : s) {
    // Blanks and bytes beyond 127 pass unchecked, so UTF-8 names are accepted without decoding.
    if (c == ' ' || c > 127) continue;
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '[' && c != ']') return false;
  }
  return true;
}

std::string NameKey(std::string_view name, bool tildeAsBlank) {
  std::string key = Unbracket(ToLower(Trim(name)));
  if (tildeAsBlank) ReplaceAllInPlace(key, "~", " ");
  return key;
}

std::string BareObjectName(std::string_view name) {
  const std::string s = Trim(name);
  size_t start = 0;
  bool inBracket = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '[') inBracket = true;
    else if (s[i] == ']') inBracket = false;
    else if (s[i] == '.' && !inBracket) start = i + 1;
  }
  std::string bare = s.substr(start);
  std::string out;
  for (char c : bare) {
    if (c != '[' && c != ']') out += c;
  }
  return ToLower(Trim(out));
}

}  // namespace dorvan
