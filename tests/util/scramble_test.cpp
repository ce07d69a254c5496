#include "util/scramble.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dorvan;

TEST(Scramble, EmptyTextGivesEmptyText) {
  EXPECT_EQ(EncryptX("", kDefaultScrambleKey), "");
  EXPECT_EQ(DecryptX("", kDefaultScrambleKey), "");
}

TEST(Scramble, FirstByteIsXoredWithHighByteOfKey) {
  // 40718 = 0x9F0E, so the first output byte is 'a' (0x61) ^ 0x9F = 0xFE.
  EXPECT_EQ(EncryptX("a", kDefaultScrambleKey).substr(0, 2), "FE");
}

TEST(Scramble, RoundTripsUtf8AndGivesTwoUpperCaseDigitsPerByte) {
  for (const std::string& text : std::vector<std::string>{"select 1", "Grüße, 東京", std::string("\0\x01\xff", 3), "tulip9"}) {
    std::string hex = EncryptX(text, kDefaultScrambleKey);
    ASSERT_EQ(hex.size(), text.size() * 2);
    for (char c : hex) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << hex;
    EXPECT_EQ(DecryptX(hex, kDefaultScrambleKey), text);
  }
}

TEST(Scramble, StateAdvancesWithTheCipherByte) {
  // Same plain byte twice gives different cipher bytes.
  std::string hex = EncryptX("aa", kDefaultScrambleKey);
  EXPECT_NE(hex.substr(0, 2), hex.substr(2, 2));
  // Another key gives another text.
  EXPECT_NE(EncryptX("aa", 1234), hex);
}

TEST(Scramble, DecryptAcceptsLowerCaseDigits) {
  std::string hex = EncryptX("mode", kDefaultScrambleKey);
  std::string lower;
  for (char c : hex) lower += char(std::tolower(c));
  EXPECT_EQ(DecryptX(lower, kDefaultScrambleKey), "mode");
}

TEST(Scramble, MalformedHexRaises) {
  EXPECT_THROW(DecryptX("ABC", kDefaultScrambleKey), MalformedHexError);
  EXPECT_THROW(DecryptX("ZZ", kDefaultScrambleKey), MalformedHexError);
  EXPECT_THROW(DecryptX("0G", kDefaultScrambleKey), MalformedHexError);
}

TEST(Scramble, RoundTripsEveryLengthAndKeyAcrossBlocksOfFourBytes) {
  // Decryption runs four bytes at a time with the rest one by one: every
  // length and key must still meet the byte-by-byte encryption.
  for (std::uint16_t key : {std::uint16_t{0}, std::uint16_t{1}, kDefaultScrambleKey, std::uint16_t{0xFFFF}}) {
    std::string text;
    for (int len = 0; len <= 40; ++len) {
      ASSERT_EQ(DecryptX(EncryptX(text, key), key), text) << "key " << key << ", length " << len;
      text += static_cast<char>((len * 97 + key) & 0xFF);
    }
  }
}

TEST(Scramble, EveryNonDigitAnywhereRaises) {
  const std::string hex = EncryptX("twenty bytes of text", kDefaultScrambleKey);
  for (char bad : {'G', 'g', '/', ':', '@', '`', ' ', '\0', '\xC3'}) {
    for (size_t at = 0; at < hex.size(); ++at) {
      std::string broken = hex;
      broken[at] = bad;
      EXPECT_THROW(DecryptX(broken, kDefaultScrambleKey), MalformedHexError) << int(bad) << " at " << at;
    }
  }
}
