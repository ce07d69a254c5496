// The lean way of TWinHttpX: plain HTTP/1.1 without a proxy through
// cpp-httplib's client, which needs none of libcurl's libraries. It sends the
// same request line, header fields and body bytes as the libcurl way.
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "gateway_client/win_http_x.h"
#include "util/text.h"

namespace dorvan {

namespace {

// httplib waits forever only in whole seconds: about 24 days is "unlimited".
constexpr time_t kUnlimitedSeconds = 2147483;

// A bound in milliseconds as httplib takes it; 0 is unlimited.
void SetBound(int ms, const std::function<void(time_t, time_t)>& set) {
  if (ms <= 0) {
    set(kUnlimitedSeconds, 0);
  } else {
    set(ms / 1000, static_cast<time_t>(ms % 1000) * 1000);
  }
}

// The cookie's name and value of a Set-Cookie field.
std::pair<std::string, std::string> CookieNameValue(std::string_view field) {
  std::string_view pair = field.substr(0, field.find(';'));
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return {Trim(pair), std::string()};
  return {Trim(pair.substr(0, eq)), Trim(pair.substr(eq + 1))};
}

}  // namespace

void TWinHttpX::TLeanClientDelete::operator()(httplib::Client* client) const { delete client; }

void TWinHttpX::CancelFromOtherThread() {
  SoftCanceled = true;
  std::lock_guard lock(activeLeanMutex_);
  if (activeLean_) activeLean_->stop();
}

bool TWinHttpX::LeanRequestFits() const {
  if (FAlwaysLibCurl) return false;
  if (FURLScheme != 1 || (FInternetOptions & wHttpIo_SECURE)) return false;
  if (FProtocolVersion != TWinHTTPProtocolVersion::HTTPpv_1_1) return false;
  // The limits of the whole transfer and of a stall are libcurl's.
  if (FTotalTimeout > 0 || FStallTimeout > 0) return false;
  switch (FAccessType) {
    case TWinHttpClientInternetOpenAccessType::wHttpAt_NO_PROXY: return true;
    case TWinHttpClientInternetOpenAccessType::wHttpAt_DEFAULT_PROXY: return false;
    case TWinHttpClientInternetOpenAccessType::wHttpAt_NAMED_PROXY: return FProxyParams.ProxyServer().empty();
  }
  return false;
}

bool TWinHttpX::SendAndReceiveLean(const std::string& bodyIn) {
  const bool post = FRequestMethod == TWinHTTPRequestMethod::HTTPrm_Post;
  // An empty body goes out as one space.
  const std::string spaceBody = " ";
  const std::string& body = post && bodyIn.empty() ? spaceBody : bodyIn;
  if (post && FUploadBufferSize == 0) {
    Disconnect();
    throw EWinHttpClientException("Invalid HTTP Request: Length is 0");
  }
  if (!lean_) {
    std::string host = FURLHost;
    if (StartsWith(host, "[") && EndsWith(host, "]")) host = host.substr(1, host.size() - 2);
    lean_.reset(new httplib::Client(host, FURLPort));
    lean_->set_decompress(false);  // answers are undone by DecodeAnswer
    lean_->set_follow_location(false);
    // A cancel that comes while the socket is being made finds no socket to
    // stop: the new socket is shut at once instead.
    lean_->set_socket_options([this](socket_t sock) {
      if (SoftCanceled) ::shutdown(sock, SHUT_RDWR);
    });
  }
  httplib::Client& client = *lean_;
  client.set_keep_alive((FInternetOptions & wHttpIo_Keep_connection) != 0);
  if (FConnectTimeout > 0) SetBound(FConnectTimeout, [&](time_t s, time_t us) { client.set_connection_timeout(s, us); });
  // Send and receive time-outs bound the wait for the next bytes, as on the libcurl way.
  const int stall = std::max(FSendTimeout, FReceiveTimeout);
  const int stallMs = stall > 0 ? (stall + 999) / 1000 * 1000 : 0;
  SetBound(stallMs, [&](time_t s, time_t us) { client.set_read_timeout(s, us); });
  SetBound(stallMs, [&](time_t s, time_t us) { client.set_write_timeout(s, us); });

  httplib::Request req;
  req.method = post ? "POST" : "GET";
  req.path = FURLSite;
  bool hasCookieHeader = false;
  for (const auto& line : FRequestHeader.HeaderLines()) {
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    if (IEquals(name, "Content-Length")) continue;  // the library computes it
    if (IEquals(name, "Cookie")) hasCookieHeader = true;
    req.headers.emplace(name, Trim(line.substr(colon + 1)));
  }
  if (FInternetOptions & (wHttpIo_BYPASS_PROXY_CACHE | wHttpIo_REFRESH)) req.headers.emplace("Pragma", "no-cache");
  if (!leanCookies_.empty() && !hasCookieHeader && !(FInternetOptions & wHttpIo_No_cookies)) {
    std::string cookies;
    for (const auto& [name, value] : leanCookies_) cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
    req.headers.emplace("Cookie", cookies);
  }

  // No exception may cross the library: a callback keeps it and stops the transfer.
  std::exception_ptr error;
  auto guarded = [&](auto work) noexcept -> bool {
    if (error) return false;
    try {
      return work();
    } catch (...) {
      error = std::current_exception();
      return false;
    }
  };
  const size_t pieceSize = FUploadBufferSize > 0 ? static_cast<size_t>(FUploadBufferSize) : body.size();
  const bool inPieces = post && body.size() > pieceSize;
  if (post) {
    req.content_length_ = body.size();
    req.content_provider_ = [&](size_t offset, size_t length, httplib::DataSink& sink) {
      return guarded([&] {
        if (SoftCanceled) return false;
        size_t n = std::min(length, pieceSize);
        if (!sink.write(body.data() + offset, n)) return false;
        if (inPieces && FOnUploadProgress) {
          FOnUploadProgress(*this, static_cast<std::int64_t>(offset + n), static_cast<std::int64_t>(body.size()));
        }
        return true;
      });
    };
  }
  std::string rawHeaders;
  std::int64_t announced = 0;
  req.response_handler = [&](const httplib::Response& res) {
    return guarded([&] {
      if (SoftCanceled) return false;
      rawHeaders = "HTTP/1.1 " + std::to_string(res.status) + (res.reason.empty() ? "" : " " + res.reason) + "\r\n";
      for (const auto& [name, value] : res.headers) rawHeaders += name + ": " + value + "\r\n";
      rawHeaders += "\r\n";
      long long length = 0;
      if (TryParseInt64(res.get_header_value("Content-Length"), length) && length > 0) {
        announced = length;
        // Room made once; an implausible length (beyond 1 GB) is not trusted with the memory.
        if (length <= (std::int64_t{1} << 30)) ResponseStream.reserve(static_cast<size_t>(length));
      }
      ContentSize = announced;
      return true;
    });
  };
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    return guarded([&] {
      if (SoftCanceled) return false;
      ResponseStream.append(data, n);
      BytesReadTotal = static_cast<std::int64_t>(ResponseStream.size());
      if (FOnDownloadProgress) FOnDownloadProgress(*this, BytesReadTotal, ContentSize);
      return true;
    });
  };

  httplib::Response res;
  httplib::Error outcome = httplib::Error::Success;
  bool ok = false;
  {
    // While the request runs, a cancel from another thread stops the client
    // (the wait for the server's answer has no callback to see the flag).
    struct TActive {
      TWinHttpX& self;
      TActive(TWinHttpX& s, httplib::Client& c) : self(s) {
        std::lock_guard lock(self.activeLeanMutex_);
        self.activeLean_ = &c;
      }
      ~TActive() {
        std::lock_guard lock(self.activeLeanMutex_);
        self.activeLean_ = nullptr;
      }
    } active(*this, client);
    if (!SoftCanceled) ok = client.send(req, res, outcome);
  }
  aResponseContentHeader.SetRawHeaderText(rawHeaders);
  if (error) {
    Disconnect();
    std::rethrow_exception(error);
  }
  if (!ok) {
    if (SoftCanceled) {
      Disconnect();
      return true;
    }
    RaiseTransportError(httplib::to_string(outcome));
  }
  errorCode = 0;
  errorMessage.clear();
  if (res.status >= 300) {
    if (res.status < 400 && res.has_header("Location") && !(FInternetOptions & wHttpIo_No_auto_redirect)) {
      return false;  // libcurl follows the redirect
    }
    errorCode = res.status;
    errorMessage = aResponseContentHeader.FReasonPhrase;
  }
  if (!(FInternetOptions & wHttpIo_No_cookies)) {
    for (size_t i = 0, n = res.get_header_value_count("Set-Cookie"); i < n; ++i) {
      auto cookie = CookieNameValue(res.get_header_value("Set-Cookie", i));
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
