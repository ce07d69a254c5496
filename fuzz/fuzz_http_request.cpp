// Requests as the gateway host reads them off a connection: the request
// reader (Beast's parser with the host's own head limits), with small limits
// so they are reached. The first byte chooses the size of the pieces the
// bytes arrive in; the result must be the same as when everything arrives at
// once, and never beyond the limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway_page/http/http_request.h"

using namespace dorvan::gateway;

namespace {

struct Outcome {
  RequestReader::Result result = RequestReader::Result::kNeedMore;
  int status = 0;
  std::string method, path;
  std::size_t fields = 0;
  bool chunked = false;
  std::uint64_t contentLength = 0;
  std::string body;
  std::size_t end = 0;  // bytes of the input the request took
};

// The bytes arrive piece bytes at a time; what the reader leaves is offered
// again with the next piece behind it, as the server does.
Outcome Read(std::string_view in, std::size_t piece, const HttpLimits& limits) {
  Outcome o;
  RequestReader reader(limits);
  HttpError error;
  std::size_t taken = 0, have = 0;
  while (have < in.size()) {
    have = std::min(in.size(), have + piece);
    std::size_t used = 0;
    o.result = reader.Feed(in.substr(taken, have - taken), used, error);
    if (used > have - taken) __builtin_trap();
    taken += used;
    if (o.result == RequestReader::Result::kHead) {
      o.result = reader.Feed(in.substr(taken, have - taken), used, error);
      if (used > have - taken) __builtin_trap();
      taken += used;
    }
    if (o.result == RequestReader::Result::kError || o.result == RequestReader::Result::kDone) break;
  }
  if (o.result == RequestReader::Result::kError) {
    // A line found too long may be noticed before its end arrives.
    o.status = error.status;
    o.chunked = reader.headDone() && reader.head().chunked;
    return o;
  }
  if (!reader.headDone()) return o;
  const RequestHead& head = reader.head();
  if (head.headers.size() > limits.maxHeaderCount) __builtin_trap();
  if (head.contentLength > limits.maxBodyBytes) __builtin_trap();
  if (reader.body().size() > limits.maxBodyBytes) __builtin_trap();
  o.method = head.method;
  o.path = head.path;
  o.fields = head.headers.size();
  o.chunked = head.chunked;
  o.contentLength = head.contentLength;
  o.body = reader.body();
  if (o.result == RequestReader::Result::kDone) {
    o.end = taken;
    if (!head.chunked && o.body.size() != head.contentLength) __builtin_trap();
  }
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
  // A request read whole is read the same in pieces: the same head, body and
  // end, so no cut of the bytes changes where a request ends. One refused
  // whole is never taken in pieces: it is refused too, or (a chunked body's
  // last few bytes held back until its end can be there) still waits. Beast's
  // parser may find a different fault first in a malformed chunk line,
  // depending on how much of it it has seen.
  if (whole.result == RequestReader::Result::kDone &&
      (pieces.result != whole.result || whole.method != pieces.method || whole.path != pieces.path ||
       whole.fields != pieces.fields || whole.chunked != pieces.chunked || whole.contentLength != pieces.contentLength ||
       whole.body != pieces.body || whole.end != pieces.end))
    __builtin_trap();
  if (whole.result == RequestReader::Result::kError) {
    if (pieces.result == RequestReader::Result::kDone || pieces.result == RequestReader::Result::kHead) __builtin_trap();
    if (!whole.chunked && pieces.result != whole.result) __builtin_trap();
    // The head's own limits are met in the same order however the bytes arrive.
    if (!whole.chunked && whole.status != pieces.status) __builtin_trap();
  }
  return 0;
}
