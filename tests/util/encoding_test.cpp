/*
 * Checks the encoding helpers: UTF-8 validation, Windows-1252 conversion both ways, the rule for
 * system code page text, and UTF-16LE decoding.
 */
#include "util/encoding.h"

#include <gtest/gtest.h>

using namespace dorvan;

TEST(Encoding, Utf8Validity) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("plain ascii text, longer than eight bytes"));
  EXPECT_TRUE(IsValidUtf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("caf\xE9"));                 // Windows-1252 e acute
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));                // overlong "/"
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));            // surrogate
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));        // above U+10FFFF
  EXPECT_FALSE(IsValidUtf8("abcdefgh\xE2\x82"));        // cut sequence after the fast path
  EXPECT_TRUE(HasUtf8Bom("\xEF\xBB\xBFx"));
  EXPECT_FALSE(HasUtf8Bom("\xEF\xBB"));
}

TEST(Encoding, Cp1252RoundTrip) {
  EXPECT_EQ(Cp1252ToUtf8("caf\xE9 \x80 \x9F \x81"), "caf\xC3\xA9 \xE2\x82\xAC \xC5\xB8 \xC2\x81");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // All 256 byte values survive the trip to UTF-8 and back, so no code page byte is lost or merged
  // with another.
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
  // Characters outside the code page and the invalid byte 0xFF each become a single '?', whatever
  // their UTF-8 length.
  EXPECT_EQ(Utf8ToCp1252("a\xE4\xB8\xAD" "b\xF0\x9F\x98\x80" "c\xFF"), "a?b?c?");
}

TEST(Encoding, SystemCodePageRule) {
  EXPECT_EQ(SystemCodePageToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
  // Text that is already valid UTF-8 passes unchanged; the invalid form is converted, giving the
  // same result as Cp1252ToUtf8.
  EXPECT_EQ(SystemCodePageToUtf8("caf\xE9"), "caf\xC3\xA9");
}

TEST(Encoding, Utf16Le) {
  using namespace std::string_literals;
  EXPECT_EQ(Utf16LeToUtf8("A\0\xE9\0\xAC\x20"s), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(Utf16LeToUtf8("\x3D\xD8\x00\xDE"s), "\xF0\x9F\x98\x80");  // surrogate pair
  // Units are two bytes, low byte first. An unpaired high surrogate becomes the replacement
  // character.
  EXPECT_EQ(Utf16LeToUtf8("\x3D\xD8" "A\0"s), "\xEF\xBF\xBD" "A");    // lone high surrogate
  EXPECT_EQ(Utf16LeToUtf8("A\0B"s), "A");                             // odd byte dropped
}
