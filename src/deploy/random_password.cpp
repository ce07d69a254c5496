/*
 * Draws bytes from getrandom and maps each accepted byte onto 62 letters and digits until 20
 * characters are gathered.
 */
#include "deploy/random_password.h"

#include <sys/random.h>

#include <stdexcept>
#include <string_view>

namespace dorvan {

std::string NewRandomPassword() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  // Bytes rejected by the bias check can leave fewer than 20 characters, so more bytes are
  // fetched.
  while (out.size() < 20) {
    unsigned char buffer[64];
    ssize_t got = ::getrandom(buffer, sizeof buffer, 0);
    if (got <= 0) throw std::runtime_error("no random source");
    for (ssize_t i = 0; i < got && out.size() < 20; ++i) {
      // 62 * 4 = 248: bytes from 248 up would favour the first letters.
      if (buffer[i] < 248) out += kAlphabet[buffer[i] % kAlphabet.size()];
    }
  }
  return out;
}

}  // namespace dorvan
