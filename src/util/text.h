// Small text helpers on UTF-8 std::string used across client and gateway.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

std::string Trim(std::string_view s);
// True when the text holds nothing but blanks (space, TAB, CR, LF, VT, FF).
bool IsBlankText(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string ToLower(std::string_view s);  // ASCII letters only
std::string ToUpper(std::string_view s);  // ASCII letters only
bool IEquals(std::string_view a, std::string_view b);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
bool IStartsWith(std::string_view s, std::string_view prefix);
bool IEndsWith(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view part);
bool IContains(std::string_view s, std::string_view part);
// Position of the first case-insensitive occurrence, or npos.
size_t IFind(std::string_view s, std::string_view part, size_t from = 0);

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
void ReplaceAllInPlace(std::string& s, std::string_view from, std::string_view to);
// Appends s to out with every `from` replaced by `to`.
void AppendReplaced(std::string& out, std::string_view s, std::string_view from, std::string_view to);

// Splits at CR LF, CR or LF. An empty text gives no lines; a text ending in a
// line break gives no empty last line.
std::vector<std::string> SplitTextLines(std::string_view s);
std::vector<std::string> Split(std::string_view s, std::string_view separator);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);

// The entity of an XML markup character (& < > " '), valid in text and in
// attribute values alike; null for every other character.
const char* XmlEntityOf(char c);
// The text with every markup character as its entity.
std::string XmlEscaped(std::string_view text);

// True when the whole text consists of decimal digits (and is not empty).
bool IsDigits(std::string_view s);
// Parses a 32-bit signed decimal integer; false when the text is not one.
// The value of one hexadecimal digit (either case); -1 for any other character.
int HexDigitValue(char c);
bool TryParseInt(std::string_view s, int& out);
bool TryParseInt64(std::string_view s, long long& out);
// [sign] digits [. digits] [e [sign] digits] (the exponent only when allowed):
// a text SQL reads as a number literal.
bool IsNumberText(std::string_view s, bool allowExponent = true);

}  // namespace dorvan
