// Text encodings met in files and answers: UTF-8, Windows-1252 (the code page
// of the files the desktop program has always written) and UTF-16 little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvan {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool HasUtf8Bom(std::string_view bytes);

// Appends the UTF-8 bytes of a code point (up to U+10FFFF; surrogates are
// written as they are).
void AppendUtf8(std::string& out, uint32_t cp);

// Strict check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);
// Number of characters of UTF-8 text (bytes that are no continuation byte).
size_t Utf8Length(std::string_view s);

// Every byte maps to one character; the five bytes Windows-1252 leaves
// undefined map to the control characters of the same value.
std::string Cp1252ToUtf8(std::string_view bytes);

// Surrogate pairs are joined; a lone surrogate becomes U+FFFD; an odd trailing
// byte is dropped.
std::string Utf16LeToUtf8(std::string_view bytes);

// Text in "the system code page": taken as UTF-8 when the bytes are valid
// UTF-8, else as Windows-1252.
std::string SystemCodePageToUtf8(std::string_view bytes);

// Characters without a Windows-1252 byte (and malformed UTF-8) become "?".
std::string Utf8ToCp1252(std::string_view text);

}  // namespace dorvan
