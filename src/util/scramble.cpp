#include "util/scramble.h"

#include "util/text.h"

namespace dorvan {
namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";

inline std::uint16_t Advance(std::uint16_t state, std::uint8_t cipher) {
  return static_cast<std::uint16_t>(((cipher + std::uint32_t(state)) * 52u + 22u) & 0xFFFFu);
}

}  // namespace

std::string EncryptX(std::string_view text, std::uint16_t key) {
  std::string out;
  out.resize(text.size() * 2);
  std::uint16_t state = key;
  for (size_t i = 0; i < text.size(); ++i) {
    auto plain = static_cast<std::uint8_t>(text[i]);
    auto cipher = static_cast<std::uint8_t>(plain ^ (state >> 8));
    state = Advance(state, cipher);
    out[2 * i] = kHexDigits[cipher >> 4];
    out[2 * i + 1] = kHexDigits[cipher & 0x0F];
  }
  return out;
}

std::string DecryptX(std::string_view hex, std::uint16_t key) {
  if (hex.size() % 2 != 0) throw MalformedHexError("scrambled value has an odd number of digits");
  std::string out;
  out.resize(hex.size() / 2);
  std::uint16_t state = key;
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexDigitValue(hex[2 * i]);
    int lo = HexDigitValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw MalformedHexError("scrambled value is not hexadecimal");
    auto cipher = static_cast<std::uint8_t>(hi * 16 + lo);
    out[i] = static_cast<char>(cipher ^ (state >> 8));
    state = Advance(state, cipher);
  }
  return out;
}

}  // namespace dorvan
