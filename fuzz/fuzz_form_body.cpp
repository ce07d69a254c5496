// POST bodies as the host receives them: the first line is the Content-Type
// header (so the boundary extraction is fuzzed too), the rest the body. Both
// parsers run on every input; a bad body may only raise MalformedBody, and
// never more fields than the cap come back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway_page/http/form_body.h"

using namespace dorvan::gateway;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view contentType = nl == std::string_view::npos ? in : in.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

  // A small cap, so that inputs reach it.
  constexpr size_t kCap = 16;
  size_t pieces = 1;
  for (char c : body) pieces += c == '&';
  try {
    FormFields url = ParseUrlEncoded(body, kCap);
    // Every field comes from one "&"-separated piece, and decoding never grows.
    size_t decoded = 0;
    for (const auto& [k, v] : url) decoded += k.size() + v.size();
    if (url.size() > pieces || url.size() > kCap || decoded > body.size()) __builtin_trap();
  } catch (const MalformedBody&) {
    if (pieces <= kCap) __builtin_trap();  // only too many fields is malformed here
  }

  std::string boundary = MultipartBoundary(contentType);
  if (boundary.size() > contentType.size()) __builtin_trap();
  try {
    FormFields parts = ParseMultipart(body, boundary, kCap);
    size_t total = 0;
    for (const auto& [k, v] : parts) total += v.size();
    if (total > body.size() || parts.size() > kCap) __builtin_trap();
  } catch (const MalformedBody&) {
  }
  try {
    if (ParseFormBody(contentType, body).size() > kMaxFormFields) __builtin_trap();
  } catch (const MalformedBody&) {
  }
  return 0;
}
