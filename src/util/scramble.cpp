#include "util/scramble.h"

#include <vector>

namespace dorvan {
namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";

inline std::uint16_t Advance(std::uint16_t state, std::uint8_t cipher) {
  return static_cast<std::uint16_t>(((cipher + std::uint32_t(state)) * 52u + 22u) & 0xFFFFu);
}

// The byte two hexadecimal digits (either case) stand for, indexed by the
// first digit's byte times 256 plus the second's; kNotHex when either is no
// digit. Built once: a pair costs one look-up.
constexpr std::uint16_t kNotHex = 0x100;
const std::vector<std::uint16_t>& HexPairs() {
  static const std::vector<std::uint16_t> table = [] {
    auto digit = [](int c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    std::vector<std::uint16_t> t(65536, kNotHex);
    for (int hi = 0; hi < 256; ++hi)
      for (int lo = 0; lo < 256; ++lo)
        if (digit(hi) >= 0 && digit(lo) >= 0) t[hi * 256 + lo] = static_cast<std::uint16_t>(digit(hi) * 16 + digit(lo));
    return t;
  }();
  return table;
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
  const size_t n = hex.size() / 2;
  std::string out(n, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(hex.data());
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  std::uint32_t state = key;
  // A bad digit is only noted here and answered once at the end, so the
  // loops carry no branch on the digits.
  std::uint16_t bad = 0;
  const std::uint16_t* pairs = HexPairs().data();
  auto cipherAt = [&](size_t i) -> std::uint32_t {
    const std::uint16_t v = pairs[in[2 * i] * 256u + in[2 * i + 1]];
    bad |= v;
    return v & 0xFFu;
  };
  // The state moves linearly (s' = 52 s + 52 c + 22, modulo 2^16), so the
  // next four states are one multiple of this one plus sums of the ciphers
  // alone: the chain from block to block is a single multiply-add.
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const std::uint32_t c0 = cipherAt(i), c1 = cipherAt(i + 1), c2 = cipherAt(i + 2), c3 = cipherAt(i + 3);
    const std::uint32_t a0 = c0 * 52u + 22u, a1 = c1 * 52u + 22u, a2 = c2 * 52u + 22u, a3 = c3 * 52u + 22u;
    const std::uint32_t s1 = state * 52u + a0;
    const std::uint32_t s2 = state * 2704u + a0 * 52u + a1;
    const std::uint32_t s3 = state * 140608u + a0 * 2704u + a1 * 52u + a2;
    to[i] = static_cast<unsigned char>(c0 ^ (state >> 8));
    to[i + 1] = static_cast<unsigned char>(c1 ^ ((s1 >> 8) & 0xFFu));
    to[i + 2] = static_cast<unsigned char>(c2 ^ ((s2 >> 8) & 0xFFu));
    to[i + 3] = static_cast<unsigned char>(c3 ^ ((s3 >> 8) & 0xFFu));
    state = (state * 7311616u + a0 * 140608u + a1 * 2704u + a2 * 52u + a3) & 0xFFFFu;
  }
  for (; i < n; ++i) {
    const std::uint32_t cipher = cipherAt(i);
    to[i] = static_cast<unsigned char>(cipher ^ (state >> 8));
    state = Advance(static_cast<std::uint16_t>(state), static_cast<std::uint8_t>(cipher));
  }
  if (bad & kNotHex) throw MalformedHexError("scrambled value is not hexadecimal");
  return out;
}

}  // namespace dorvan
