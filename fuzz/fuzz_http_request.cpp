// Requests as the gateway host reads them off a connection: the head parser
// and the chunked body decoder, with small limits so they are reached. The
// first byte chooses the size of the pieces the bytes arrive in; the result
// must be the same as when everything arrives at once, and never beyond the
// limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway_page/host/http_request.h"

using namespace dorvan::gateway;

namespace {

struct Outcome {
  HeadParser::Result head = HeadParser::Result::kIncomplete;
  int status = 0;
  std::size_t headSize = 0;
  std::string method, path;
  std::size_t fields = 0;
  bool chunked = false;
  std::uint64_t contentLength = 0;
  ChunkedDecoder::Result body = ChunkedDecoder::Result::kNeedMore;
  std::string bodyBytes;
  std::size_t bodyEnd = 0;  // bytes of the input used by head and body
};

Outcome Read(std::string_view in, std::size_t piece, const HttpLimits& limits) {
  Outcome o;
  HeadParser parser;
  RequestHead head;
  HttpError error;
  std::size_t have = 0;
  while (o.head == HeadParser::Result::kIncomplete && have < in.size()) {
    have = std::min(in.size(), have + piece);
    o.head = parser.Parse(in.substr(0, have), limits, head, o.headSize, error);
  }
  if (o.head == HeadParser::Result::kError) o.status = error.status;
  if (o.head != HeadParser::Result::kDone) return o;
  if (o.headSize > have) __builtin_trap();
  if (head.headers.size() > limits.maxHeaderCount) __builtin_trap();
  if (head.contentLength > limits.maxBodyBytes) __builtin_trap();
  o.method = head.method;
  o.path = head.path;
  o.fields = head.headers.size();
  o.chunked = head.chunked;
  o.contentLength = head.contentLength;
  if (!head.chunked) return o;
  ChunkedDecoder decoder;
  std::size_t at = o.headSize;
  while (o.body == ChunkedDecoder::Result::kNeedMore && at < in.size()) {
    std::string_view part = in.substr(at, piece);
    std::size_t used = 0;
    o.body = decoder.Feed(part, used, o.bodyBytes, limits, error);
    if (used > part.size()) __builtin_trap();
    at += used;
    if (o.body == ChunkedDecoder::Result::kNeedMore && used != part.size()) __builtin_trap();
  }
  if (o.bodyBytes.size() > limits.maxBodyBytes) __builtin_trap();
  if (o.body == ChunkedDecoder::Result::kError) {
    // A line found too long may be noticed before its end arrives.
    o.status = error.status;
    o.bodyBytes.clear();
  }
  if (o.body == ChunkedDecoder::Result::kDone) o.bodyEnd = at;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  HttpLimits limits;
  limits.maxRequestLineBytes = 128;
  limits.maxHeadBytes = 512;
  limits.maxHeaderCount = 8;
  limits.maxBodyBytes = 256;

  const Outcome whole = Read(in, in.size() + 1, limits);
  const Outcome pieces = Read(in, piece, limits);
  if (whole.head != pieces.head || whole.status != pieces.status || whole.headSize != pieces.headSize ||
      whole.method != pieces.method || whole.path != pieces.path || whole.fields != pieces.fields ||
      whole.chunked != pieces.chunked || whole.contentLength != pieces.contentLength || whole.body != pieces.body ||
      whole.bodyBytes != pieces.bodyBytes || whole.bodyEnd != pieces.bodyEnd)
    __builtin_trap();
  return 0;
}
