// DecryptX on any text: a clear error or the plain text; EncryptX of that
// plain text gives the digits back (in upper case).
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/scramble.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t key = static_cast<uint16_t>(data[0] | (data[1] << 8));
  std::string hex(reinterpret_cast<const char*>(data) + 2, size - 2);
  try {
    std::string plain = dorvan::DecryptX(hex, key);
    if (dorvan::EncryptX(plain, key) != dorvan::ToUpper(hex)) __builtin_trap();
  } catch (const dorvan::MalformedHexError&) {
  }
  return 0;
}
