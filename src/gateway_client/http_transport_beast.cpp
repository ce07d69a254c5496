// The lean way of THttpTransport: plain HTTP/1.1 without a proxy through Beast
// over a TCP connection kept between requests, which loads none of libcurl's
// libraries (TLS among them). It sends the same request line, header fields
// and body bytes as the libcurl way. The only translation unit of the client
// that includes Beast.
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>

#include "gateway_client/http_transport.h"
#include "util/text.h"

namespace dorvan {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

struct THttpTransport::TLeanConnection {
  asio::io_context io{1};
  beast::tcp_stream stream{io};
  beast::flat_buffer buffer;  // answer bytes read beyond the last answer's head
  bool open = false;
  bool used = false;  // a request has gone over it: the server may have closed it since
};

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;
// An answer's head beyond this is no gateway's.
constexpr std::uint32_t kAnswerHeadLimit = 1 << 20;

// The cookie's name and value of a Set-Cookie field.
std::pair<std::string, std::string> CookieNameValue(std::string_view field) {
  std::string_view pair = field.substr(0, field.find(';'));
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return {Trim(pair), std::string()};
  return {Trim(pair.substr(0, eq)), Trim(pair.substr(eq + 1))};
}

// Runs one asynchronous step on the connection's own io_context: done when
// it ends, or with beast::error::timeout when limit (0: none) passes first.
template <class Start>
error_code Step(asio::io_context& io, beast::tcp_stream& stream, std::chrono::milliseconds limit, Start start) {
  error_code result = asio::error::would_block;
  if (limit.count() > 0) stream.expires_after(limit);
  else stream.expires_never();
  start([&](const error_code& ec, auto&&...) { result = ec; });
  io.restart();
  io.run();
  return result;
}

std::string TransportMessage(const error_code& ec, std::string_view step) {
  if (ec == beast::error::timeout) return std::string("The operation timed out while ") + std::string(step);
  return std::string("Failed while ") + std::string(step) + ": " + ec.message();
}

}  // namespace

void THttpTransport::TLeanConnectionDelete::operator()(TLeanConnection* connection) const { delete connection; }

void THttpTransport::CancelFromOtherThread() {
  SoftCanceled = true;
  std::lock_guard lock(activeLeanMutex_);
  // A shut socket ends the wait for the server at once; the connection is
  // dropped when the request ends.
  if (activeLean_ && activeLeanFd_ >= 0) ::shutdown(activeLeanFd_, SHUT_RDWR);
}

bool THttpTransport::LeanRequestFits() const {
  if (FAlwaysLibCurl) return false;
  if (FURLScheme != 1 || (FRequestOptions & kHttpForceTls)) return false;
  if (FProtocolVersion != THttpProtocolVersion::Http11) return false;
  // The limits of the whole transfer and of a stall are libcurl's.
  if (FTotalTimeout > 0 || FStallTimeout > 0) return false;
  switch (FAccessType) {
    case THttpProxyAccess::NoProxy: return true;
    case THttpProxyAccess::DefaultProxy: return false;
    case THttpProxyAccess::NamedProxy: return FProxyParams.ProxyServer().empty();
  }
  return false;
}

bool THttpTransport::SendAndReceiveLean(const std::string& bodyIn) {
  const bool post = FRequestMethod == THttpRequestMethod::Post;
  // An empty body goes out as one space.
  const std::string spaceBody = " ";
  const std::string& body = post && bodyIn.empty() ? spaceBody : bodyIn;
  if (post && FUploadBufferSize == 0) {
    Disconnect();
    throw THttpClientError("Invalid HTTP Request: Length is 0");
  }
  if (!lean_) lean_.reset(new TLeanConnection);
  TLeanConnection& c = *lean_;
  // Send and receive time-outs bound the wait for the next bytes, as on the libcurl way.
  const int stall = std::max(FSendTimeout, FReceiveTimeout);
  const std::chrono::milliseconds stallLimit(stall > 0 ? (stall + 999) / 1000 * 1000 : 0);
  const std::chrono::milliseconds connectLimit(std::max(FConnectTimeout, 0));

  http::request<http::empty_body> req(post ? http::verb::post : http::verb::get, FURLSite, 11);
  bool hasCookieHeader = false, hasHost = false, hasAccept = false;
  for (const auto& line : FRequestHeader.HeaderLines()) {
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    if (IEquals(name, "Content-Length")) continue;  // from the body
    hasCookieHeader = hasCookieHeader || IEquals(name, "Cookie");
    hasHost = hasHost || IEquals(name, "Host");
    hasAccept = hasAccept || IEquals(name, "Accept");
    req.insert(name, Trim(line.substr(colon + 1)));
  }
  if (!hasHost) req.set(http::field::host, FURLPort == 80 ? FURLHost : FURLHost + ":" + std::to_string(FURLPort));
  if (!hasAccept) req.set(http::field::accept, "*/*");
  if (FRequestOptions & kHttpNoCache) req.insert(http::field::pragma, "no-cache");
  if (!leanCookies_.empty() && !hasCookieHeader && !(FRequestOptions & kHttpNoCookies)) {
    std::string cookies;
    for (const auto& [name, value] : leanCookies_) cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
    req.insert(http::field::cookie, cookies);
  }
  if (post) req.content_length(body.size());

  // While the request runs, a cancel from another thread shuts its socket.
  struct TActive {
    THttpTransport& self;
    TActive(THttpTransport& s, TLeanConnection& connection) : self(s) {
      const int fd = connection.open ? connection.stream.socket().native_handle() : -1;
      std::lock_guard lock(self.activeLeanMutex_);
      self.activeLean_ = &connection;
      self.activeLeanFd_ = fd;
    }
    // Called on the worker once a new connection is open.
    void Opened(TLeanConnection& connection) {
      const int fd = connection.stream.socket().native_handle();
      std::lock_guard lock(self.activeLeanMutex_);
      self.activeLeanFd_ = fd;
    }
    ~TActive() {
      std::lock_guard lock(self.activeLeanMutex_);
      self.activeLean_ = nullptr;
      self.activeLeanFd_ = -1;
    }
  } active(*this, c);
  auto canceled = [&] {
    Disconnect();
    return true;
  };
  // A handler that throws leaves the answer half read: the connection goes
  // with the exception.
  auto report = [&](const auto& handler, std::int64_t done, std::int64_t total) {
    try {
      handler(*this, done, total);
    } catch (...) {
      Disconnect();
      throw;
    }
  };

  std::string rawHeaders;
  std::optional<http::response_parser<http::buffer_body>> answer;
  // A kept connection the server has closed meanwhile fails before any
  // answer byte: the request goes once more on a new one.
  for (int attempt = 0;; ++attempt) {
    if (SoftCanceled) return canceled();
    if (!c.open) {
      error_code ec;
      std::string host = FURLHost;
      if (StartsWith(host, "[") && EndsWith(host, "]")) host = host.substr(1, host.size() - 2);
      tcp::resolver resolver(c.io);
      auto endpoints = resolver.resolve(host, std::to_string(FURLPort), ec);
      if (ec) RaiseTransportError("Could not resolve " + host + ": " + ec.message());
      ec = Step(c.io, c.stream, connectLimit, [&](auto done) { c.stream.async_connect(endpoints, done); });
      if (SoftCanceled) return canceled();
      if (ec) RaiseTransportError(TransportMessage(ec, "connecting"));
      c.stream.socket().set_option(tcp::no_delay(true), ec);
      c.open = true;
      active.Opened(c);
      if (SoftCanceled) return canceled();
      c.used = false;
      c.buffer.clear();
    }
    const bool reused = c.used;
    c.used = true;
    answer.emplace();
    auto& parser = *answer;

    http::request_serializer<http::empty_body> head(req);
    error_code ec = Step(c.io, c.stream, stallLimit, [&](auto done) { http::async_write_header(c.stream, head, done); });
    const size_t pieceSize = FUploadBufferSize > 0 ? static_cast<size_t>(FUploadBufferSize) : body.size();
    const bool inPieces = post && body.size() > pieceSize;
    for (size_t offset = 0; !ec && post && offset < body.size();) {
      if (SoftCanceled) return canceled();
      const size_t n = std::min(pieceSize, body.size() - offset);
      ec = Step(c.io, c.stream, stallLimit, [&](auto done) { asio::async_write(c.stream, asio::buffer(body.data() + offset, n), done); });
      offset += n;
      if (!ec && inPieces && FOnUploadProgress) {
        report(FOnUploadProgress, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(body.size()));
      }
    }
    if (!ec) {
      parser.header_limit(kAnswerHeadLimit);
      // No limit on the answer's size (boost::none would refuse every body here).
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      ec = Step(c.io, c.stream, stallLimit, [&](auto done) { http::async_read_header(c.stream, c.buffer, parser, done); });
    }
    if (SoftCanceled) return canceled();
    if (!ec) break;
    c.stream.close();
    c.open = false;
    const bool stale = reused && attempt == 0 && !parser.got_some() && ec != beast::error::timeout;
    if (!stale) RaiseTransportError(TransportMessage(ec, "waiting for the answer"));
  }
  auto& parser = *answer;

  const auto& res = parser.get();
  rawHeaders = "HTTP/1.1 " + std::to_string(res.result_int()) +
               (res.reason().empty() ? "" : " " + std::string(res.reason())) + "\r\n";
  for (const auto& field : res) {
    rawHeaders.append(field.name_string().data(), field.name_string().size()).append(": ");
    rawHeaders.append(field.value().data(), field.value().size()).append("\r\n");
  }
  rawHeaders += "\r\n";
  aResponseContentHeader.SetRawHeaderText(rawHeaders);
  std::int64_t announced = 0;
  if (parser.content_length() && *parser.content_length() > 0) {
    announced = static_cast<std::int64_t>(*parser.content_length());
    // Room made once; an implausible length (beyond 1 GB) is not trusted with the memory.
    if (announced <= (std::int64_t{1} << 30)) ResponseStream.reserve(static_cast<size_t>(announced));
  }
  ContentSize = announced;

  std::unique_ptr<char[]> piece(new char[kReadPiece]);
  while (!parser.is_done()) {
    parser.get().body().data = piece.get();
    parser.get().body().size = kReadPiece;
    error_code ec = Step(c.io, c.stream, stallLimit, [&](auto done) { http::async_read_some(c.stream, c.buffer, parser, done); });
    if (ec == http::error::need_buffer) ec = {};
    if (SoftCanceled) return canceled();
    if (ec) RaiseTransportError(TransportMessage(ec, "reading the answer"));
    ResponseStream.append(piece.get(), kReadPiece - parser.get().body().size);
    BytesReadTotal = static_cast<std::int64_t>(ResponseStream.size());
    if (FOnDownloadProgress) report(FOnDownloadProgress, BytesReadTotal, ContentSize);
    if (SoftCanceled) return canceled();
  }
  if (!parser.keep_alive() || !(FRequestOptions & kHttpKeepConnection)) {
    c.stream.close();
    c.open = false;
  }

  const int status = static_cast<int>(res.result_int());
  errorCode = 0;
  errorMessage.clear();
  if (status >= 300) {
    if (status < 400 && res.count(http::field::location) && !(FRequestOptions & kHttpNoRedirects)) {
      return false;  // libcurl follows the redirect
    }
    errorCode = status;
    errorMessage = aResponseContentHeader.FReasonPhrase;
  }
  if (!(FRequestOptions & kHttpNoCookies)) {
    const auto cookies = res.equal_range(http::field::set_cookie);
    for (auto field = cookies.first; field != cookies.second; ++field) {
      auto cookie = CookieNameValue(std::string_view(field->value().data(), field->value().size()));
      if (cookie.first.empty()) continue;
      auto same = std::find_if(leanCookies_.begin(), leanCookies_.end(),
                               [&](const auto& c) { return c.first == cookie.first; });
      if (same != leanCookies_.end()) same->second = cookie.second;
      else leanCookies_.push_back(std::move(cookie));
    }
  }
  return true;
}

}  // namespace dorvan
