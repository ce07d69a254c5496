// The parameter scrambling shared by client and gateway: a byte stream cipher
// with a 16-bit state, written as upper-case hexadecimal text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dorvan {

// The key both sides use unless the "scramble_key" setting says otherwise.
inline constexpr std::uint16_t kDefaultScrambleKey = 40718;

struct MalformedHexError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string EncryptX(std::string_view text, std::uint16_t key);
// Reads the digits in pairs (either case). Raises MalformedHexError on an odd
// length or a character that is no hexadecimal digit.
std::string DecryptX(std::string_view hex, std::uint16_t key);

}  // namespace dorvan
