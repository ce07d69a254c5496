// The request reader on Beast's parser. The only translation unit of the host
// that includes Beast's HTTP parser.
#include "gateway_page/http/http_request.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <optional>

#include "util/text.h"

namespace dorvan::gateway {

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

namespace {

std::string_view View(string_view s) { return {s.data(), s.size()}; }

std::string LargeBodyReason(const HttpLimits& limits) {
  return "the request body is larger than the gateway accepts (" + std::to_string(limits.maxBodyBytes >> 20) + " MB)";
}

// Beast's parser, handing the head to a RequestHead and the body to a string,
// and refusing what the gateway does not serve. A refusal of ours stops the
// parser with an error code and leaves its answer in refusal.
class Parser : public http::basic_parser<true> {
 public:
  Parser(const HttpLimits& limits, RequestHead& head, std::string& body)
      : limits_(limits), head_(head), body_(body) {
    // The head's own limits are checked before it reaches the parser; this
    // one only keeps the parser from looking further.
    header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes + 4));
    body_limit(limits.maxBodyBytes);
  }

  std::optional<HttpError> refusal;
  bool sawRequestLine = false;

 private:
  void Refuse(error_code& ec, int status, std::string_view reason) {
    refusal = MakeHttpError(status, reason);
    ec = http::error::bad_value;
  }

  void on_request_impl(http::verb, string_view method, string_view target, int version, error_code& ec) override {
    sawRequestLine = true;
    head_.method = std::string(View(method));
    head_.target = std::string(View(target));
    head_.minorVersion = version % 10;
    if (target.empty() || target.front() != '/') return Refuse(ec, 400, "the request target must be a path");
    head_.path = PercentDecode(View(target).substr(0, View(target).find('?')));
  }

  void on_response_impl(int, string_view, int, error_code&) override {}

  void on_field_impl(http::field, string_view name, string_view value, error_code& ec) override {
    if (headDone_) return;  // a trailer after a chunked body: read and dropped
    const std::string_view n = View(name), v = View(value);
    for (unsigned char c : v)
      if ((c < 0x20 && c != '\t') || c == 0x7F) return Refuse(ec, 400, "control character in a header field");
    if (IEquals(n, "Host")) {
      ++hosts_;
    } else if (IEquals(n, "Transfer-Encoding")) {
      if (!IEquals(v, "chunked")) return Refuse(ec, 501, "transfer coding not supported");
    } else if (IEquals(n, "Content-Length")) {
      // Digits only: no sign, no list; more than 18 digits is no real length.
      if (v.empty() || v.size() > 18 || !IsDigits(v)) return Refuse(ec, 400, "invalid Content-Length");
    } else if (IEquals(n, "Expect")) {
      if (!IEquals(v, "100-continue")) return Refuse(ec, 417, "expectation not supported");
      head_.expectContinue = head_.minorVersion >= 1;
    }
    head_.headers.emplace_back(std::string(n), std::string(v));
  }

  void on_header_impl(error_code& ec) override {
    headDone_ = true;
    if (hosts_ > 1 || (hosts_ == 0 && head_.minorVersion >= 1))
      return Refuse(ec, 400, "exactly one Host header field is required");
    if (chunked() && head_.minorVersion == 0) return Refuse(ec, 400, "chunked body in an HTTP/1.0 request");
    head_.chunked = chunked();
    head_.contentLength = content_length().value_or(0);
    // HTTP/1.1 keeps the connection unless asked not to; HTTP/1.0 only when asked.
    head_.keepAlive = keep_alive();
  }

  void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}

  std::size_t on_body_impl(string_view s, error_code&) override {
    body_.append(s.data(), s.size());
    return s.size();
  }

  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}

  std::size_t on_chunk_body_impl(std::uint64_t, string_view s, error_code&) override {
    body_.append(s.data(), s.size());
    return s.size();
  }

  void on_finish_impl(error_code&) override {}

  const HttpLimits& limits_;
  RequestHead& head_;
  std::string& body_;
  int hosts_ = 0;
  bool headDone_ = false;
};

// Beast's verdict as the gateway answers it.
HttpError Translate(const error_code& ec, const Parser& parser, std::string_view requestLine,
                    const HttpLimits& limits) {
  if (parser.refusal) return *parser.refusal;
  if (ec == http::error::body_limit) return MakeHttpError(413, LargeBodyReason(limits));
  if (ec == http::error::header_limit)
    return MakeHttpError(431, "the request header is larger than the gateway accepts");
  if (ec == http::error::bad_content_length) return MakeHttpError(400, "invalid Content-Length");
  if (ec == http::error::bad_transfer_encoding)
    return MakeHttpError(400, "Content-Length and Transfer-Encoding together, or Transfer-Encoding twice");
  if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension)
    return MakeHttpError(400, "malformed chunked body");
  if (ec == http::error::bad_version) {
    // "HTTP/2.0" is a version this server does not speak; anything else is no version.
    const std::size_t sp = requestLine.rfind(' ');
    const std::string_view version = sp == std::string_view::npos ? std::string_view() : requestLine.substr(sp + 1);
    if (StartsWith(version, "HTTP/") && version.size() > 5 && version[5] >= '0' && version[5] <= '9' &&
        version != "HTTP/1.0" && version != "HTTP/1.1")
      return MakeHttpError(505, "only HTTP/1.0 and HTTP/1.1 are served");
  }
  if (!parser.sawRequestLine) return MakeHttpError(400, "malformed request line");
  if (parser.is_header_done()) return MakeHttpError(400, "malformed chunked body");
  return MakeHttpError(400, "malformed header field");
}

}  // namespace

HttpError MakeHttpError(int status, std::string_view reason) {
  return {status, "HTTP Error " + std::to_string(status) + ": " + std::string(reason)};
}

const std::string* RequestHead::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (IEquals(k, name)) return &v;
  return nullptr;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct RequestReader::Impl {
  HttpLimits limits;
  RequestHead head;
  std::string body;
  std::optional<Parser> parser;
  // The head's lines as they arrive, before the parser sees the whole head:
  // bytes looked at, the start of the line being scanned, complete lines.
  std::size_t scanned = 0;
  std::size_t lineStart = 0;
  std::size_t lines = 0;
  std::size_t requestLineLength = 0;
  bool headDone = false;

  explicit Impl(const HttpLimits& l) : limits(l) { parser.emplace(limits, head, body); }

  void Reset() {
    head = RequestHead();
    body = std::string();
    parser.emplace(limits, head, body);
    scanned = lineStart = lines = requestLineLength = 0;
    headDone = false;
  }

  static Result Fail(HttpError& error, int status, std::string_view reason) {
    error = MakeHttpError(status, reason);
    return Result::kError;
  }

  // The limits Beast's parser has not: the request line's length and the
  // number of header fields, seen as the head's lines arrive (each byte is
  // looked at once, however the head is cut into pieces), and folded fields.
  // kDone once the head's empty line has arrived (headSize is then its size).
  Result ScanHead(std::string_view in, std::size_t& headSize, HttpError& error) {
    std::size_t pos = scanned;
    while (pos < in.size()) {
      const void* hit = std::memchr(in.data() + pos, '\n', in.size() - pos);
      if (!hit) break;
      const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - in.data());
      std::size_t length = nl - lineStart;
      if (length > 0 && in[nl - 1] == '\r') --length;
      pos = nl + 1;
      // In the order a head arriving in pieces meets them: a long request
      // line is seen before the head's end.
      if (lines == 0 && length > limits.maxRequestLineBytes) return Fail(error, 414, "the request target is too long");
      if (pos > limits.maxHeadBytes) return Fail(error, 431, "the request header is larger than the gateway accepts");
      if (length == 0) {
        headSize = pos;
        scanned = pos;
        return Result::kDone;
      }
      if (lines == 0) {
        requestLineLength = length;
      } else if (in[lineStart] == ' ' || in[lineStart] == '\t') {
        return Fail(error, 400, "folded header fields are not accepted");
      }
      if (++lines > limits.maxHeaderCount + 1)
        return Fail(error, 431, "the request has more header fields than the gateway accepts");
      lineStart = pos;
    }
    scanned = in.size();
    // The line so far may end in the CR of its line end.
    if (lines == 0 && in.size() - lineStart > limits.maxRequestLineBytes + 1)
      return Fail(error, 414, "the request target is too long");
    if (in.size() > limits.maxHeadBytes)
      return Fail(error, 431, "the request header is larger than the gateway accepts");
    return Result::kNeedMore;
  }

  Result Feed(std::string_view in, std::size_t& consumed, HttpError& error) {
    consumed = 0;
    if (!headDone) {
      // Empty lines before a request line are skipped.
      if (scanned == 0) {
        while (consumed < in.size() && (in[consumed] == '\n' || in.substr(consumed, 2) == "\r\n"))
          consumed += in[consumed] == '\n' ? 1 : 2;
        in.remove_prefix(consumed);
        if (in.empty() || in == "\r") return Result::kNeedMore;
      }
      std::size_t headSize = 0;
      Result r = ScanHead(in, headSize, error);
      if (r != Result::kDone) return r;
      error_code ec;
      const std::size_t used = parser->put(boost::asio::const_buffer(in.data(), headSize), ec);
      if (ec || !parser->is_header_done() || used != headSize) {
        if (!ec) ec = http::error::bad_line_ending;
        error = Translate(ec, *parser, in.substr(0, requestLineLength), limits);
        return Result::kError;
      }
      headDone = true;
      consumed += used;
      if (parser->is_done()) return Result::kDone;
      parser->eager(true);
      return Result::kHead;
    }
    // The body goes to the parser a head's worth at a time: a chunk's size
    // line, or the last chunk with its trailer, must fit in one such window,
    // however the bytes arrive.
    while (!parser->is_done() && consumed < in.size()) {
      const std::string_view window = in.substr(consumed, limits.maxHeadBytes);
      // The end of a chunked body ("0" CRLF CRLF, after the previous
      // chunk's CRLF) is never fewer than five bytes, and Beast's parser
      // must not be shown fewer once it has seen the last chunk's size line.
      if (head.chunked && window.size() < 5) break;
      error_code ec;
      const std::size_t used = parser->put(boost::asio::const_buffer(window.data(), window.size()), ec);
      consumed += used;
      if (ec == http::error::need_more) ec = {};
      if (ec) {
        error = Translate(ec, *parser, {}, limits);
        return Result::kError;
      }
      if (used == 0) {
        if (window.size() == limits.maxHeadBytes) return Fail(error, 400, "malformed chunked body");
        break;
      }
    }
    if (parser->is_done()) return Result::kDone;
    return Result::kNeedMore;
  }
};

RequestReader::RequestReader(const HttpLimits& limits) : impl_(std::make_unique<Impl>(limits)) {}
RequestReader::~RequestReader() = default;

RequestReader::Result RequestReader::Feed(std::string_view in, std::size_t& consumed, HttpError& error) {
  return impl_->Feed(in, consumed, error);
}
const RequestHead& RequestReader::head() const { return impl_->head; }
RequestHead& RequestReader::head() { return impl_->head; }
std::string& RequestReader::body() { return impl_->body; }
bool RequestReader::headDone() const { return impl_->headDone; }
void RequestReader::Reset() { impl_->Reset(); }

}  // namespace dorvan::gateway
