// Reading HTTP/1.1 requests from the bytes a connection received: the head
// (request line and header fields) within fixed limits, and the body framed
// by Content-Length or by the chunked transfer coding. Nothing here touches a
// socket; the server feeds the bytes in as they arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvan::gateway {

struct HttpLimits {
  std::size_t maxRequestLineBytes = 8 * 1024;
  std::size_t maxHeadBytes = 32 * 1024;  // request line and all header fields
  std::size_t maxHeaderCount = 100;
  std::uint64_t maxBodyBytes = std::uint64_t{64} << 20;
};

// A request refused while it is read: the status and the text sent back.
struct HttpError {
  int status = 400;
  std::string text;  // "HTTP Error NNN: ..."
};

// "HTTP Error NNN: " + reason.
HttpError MakeHttpError(int status, std::string_view reason);

struct RequestHead {
  std::string method;
  std::string target;  // as sent
  std::string path;    // the target up to "?", percent-decoded
  int minorVersion = 1;  // HTTP/1.minorVersion
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, values trimmed

  // Framing and connection handling, taken from the header fields.
  bool chunked = false;
  std::uint64_t contentLength = 0;
  bool keepAlive = true;
  bool expectContinue = false;

  bool HasBody() const { return chunked || contentLength > 0; }
  // The first field of that name (any case); nullptr when there is none.
  const std::string* Header(std::string_view name) const;
};

// Finds the end of a head in the bytes received so far and parses it. Called
// again with more bytes (the same bytes first) until it is done; it does not
// look at bytes it has already scanned, so a head that arrives a byte at a
// time costs no more than one that arrives whole.
class HeadParser {
 public:
  enum class Result { kIncomplete, kDone, kError };

  // On kDone, headSize is the number of bytes of the head (empty lines before
  // the request line included); what follows is the body.
  Result Parse(std::string_view received, const HttpLimits& limits, RequestHead& head, std::size_t& headSize,
               HttpError& error);
  void Reset() { *this = HeadParser(); }

 private:
  std::size_t scanned_ = 0;    // bytes looked at
  std::size_t start_ = 0;      // start of the request line (after empty lines)
  std::size_t lineStart_ = 0;  // start of the line being scanned
  std::size_t lines_ = 0;      // complete lines of the head so far
};

// Decodes a chunked body as its bytes arrive. Chunk extensions and trailer
// fields are read and dropped.
class ChunkedDecoder {
 public:
  enum class Result { kNeedMore, kDone, kError };

  // Takes bytes from the front of in (consumed says how many) and appends
  // the data to body. Stops after the last chunk's trailer: bytes after it
  // belong to the next request.
  Result Feed(std::string_view in, std::size_t& consumed, std::string& body, const HttpLimits& limits,
              HttpError& error);

 private:
  enum class State { kSize, kData, kDataEnd, kTrailer, kDone };
  Result Line(std::string_view in, std::size_t& pos, std::string_view& line, std::size_t maxLine, HttpError& error);
  State state_ = State::kSize;
  std::uint64_t left_ = 0;     // data bytes of the current chunk still to come
  std::string line_;           // a size or trailer line that arrived in pieces
  std::size_t trailerBytes_ = 0;
  std::size_t trailerLines_ = 0;
};

// "%XX" becomes the byte; anything else stays as written ("+" included).
std::string PercentDecode(std::string_view s);

}  // namespace dorvan::gateway
