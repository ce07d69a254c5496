// Reading HTTP/1.1 requests from the bytes a connection received: Beast's
// request parser, with the limits it does not have of its own (the length
// of the request line, the number of header fields) checked while the head
// arrives. Nothing here touches a socket; the server feeds the bytes in as
// they arrive, and nothing outside this file sees Beast's types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  std::string client;  // the peer's address; set by the server for the handler, never from the request

  // Framing and connection handling, taken from the header fields.
  bool chunked = false;
  std::uint64_t contentLength = 0;
  bool keepAlive = true;
  bool expectContinue = false;

  bool HasBody() const { return chunked || contentLength > 0; }
  // The first field of that name (any case); nullptr when there is none.
  const std::string* Header(std::string_view name) const;
};

// One request at a time off one connection. Feed takes bytes from the front
// of what was received (consumed says how many); the rest must be offered
// again, with what arrives next behind it. Anything ambiguous about the
// framing is refused, so that this server and any proxy in front of it read
// the same body.
class RequestReader {
 public:
  enum class Result {
    kNeedMore,  // everything offered was taken or must come again with more
    kHead,      // the head is complete and the request has a body: Feed again to read it
    kDone,      // the request is complete; the bytes after it belong to the next one
    kError,     // refused: error says how to answer
  };

  explicit RequestReader(const HttpLimits& limits);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  Result Feed(std::string_view in, std::size_t& consumed, HttpError& error);
  const RequestHead& head() const;
  RequestHead& head();
  std::string& body();
  bool headDone() const;
  // Forgets the request: the next Feed starts a new one.
  void Reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "%XX" becomes the byte; anything else stays as written ("+" included).
std::string PercentDecode(std::string_view s);

}  // namespace dorvan::gateway
