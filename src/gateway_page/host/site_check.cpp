#include "gateway_page/host/site_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

#include "gateway_page/request/answer_buffer.h"
#include "gateway_page/request/request_context.h"
#include "gateway_page/host/web_config.h"
#include "util/scramble.h"
#include "util/sections.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

// The password of the credentials file gateway folders are set up with (the
// local account).
constexpr std::string_view kShippedPassword = "tulip9";

bool IsLoopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    auto a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    return (a >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

// Host and port of an authority ("host", "host:port", "[v6]:port"); false
// when it is malformed. The port may be empty.
bool SplitAuthority(std::string_view authority, std::string_view& host, std::string_view& port) {
  if (authority.empty()) return false;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (rest.empty()) {
      port = {};
      return true;
    }
    if (rest.front() != ':') return false;
    port = rest.substr(1);
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    if (colon != std::string_view::npos && port.empty()) return false;
  }
  return !host.empty() && port.size() <= 5 && (port.empty() || IsDigits(port));
}

// The names a browser on this machine uses for a loopback gateway.
bool IsLoopbackName(std::string_view host, std::string_view bindAddress) {
  if (IEquals(host, "127.0.0.1") || IEquals(host, "localhost") || host == "[::1]") return true;
  if (bindAddress.empty()) return false;
  if (bindAddress.find(':') != std::string_view::npos)  // IPv6: written in brackets
    return host.size() == bindAddress.size() + 2 && host.front() == '[' && IEquals(host.substr(1, bindAddress.size()), bindAddress);
  return IEquals(host, bindAddress);
}

// The host:port of an origin ("scheme://host[:port]"), or empty.
std::string_view OriginAuthority(std::string_view origin) {
  size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return {};
  std::string_view scheme = origin.substr(0, sep);
  if (!IEquals(scheme, "http") && !IEquals(scheme, "https")) return {};
  return origin.substr(sep + 3);
}

// The credentials file as the pages read it, under the same spellings.
std::string ReadCredentials(const std::filesystem::path& folder) {
  PageRequest request;
  request.folder = folder;
  request.settings = LoadWebConfig(folder / "web.config");
  PageAnswer answer;
  AnswerBuffer buffer(answer, *request.settings);
  RequestContext common(request, buffer);
  return common.ReadCredentialsFile();
}

// The password is compared in its scrambled form, so the shipped password
// scrambled with any of the 65536 keys is as good as known.
bool IsShippedPassword(std::string_view scrambled) {
  if (scrambled.size() != kShippedPassword.size() * 2) return false;
  for (std::uint32_t key = 0; key <= 0xFFFF; ++key) {
    try {
      if (DecryptX(scrambled, static_cast<std::uint16_t>(key)) == kShippedPassword) return true;
    } catch (const MalformedHexError&) {
      return false;
    }
  }
  return false;
}

}  // namespace

bool IsLoopbackAddress(std::string_view address) {
  std::string host(address);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  bool loopback = true;
  for (addrinfo* p = found; p; p = p->ai_next) loopback = loopback && IsLoopback(p->ai_addr);
  freeaddrinfo(found);
  return loopback;
}

std::optional<HttpError> CheckRequestSite(const RequestHead& head, std::string_view loopbackBindAddress) {
  const std::string* hostField = head.Header("Host");
  std::string_view host, port;
  const bool hostOk = hostField && SplitAuthority(*hostField, host, port);
  if (!loopbackBindAddress.empty() && hostField && !(hostOk && IsLoopbackName(host, loopbackBindAddress)))
    return MakeHttpError(403, "the gateway on this machine answers only requests addressed to 127.0.0.1, localhost or [::1]");

  static const HttpError kOtherSite =
      MakeHttpError(403, "requests made by web pages of other sites are refused");
  if (const std::string* fetchSite = head.Header("Sec-Fetch-Site")) {
    if (!IEquals(*fetchSite, "same-origin") && !IEquals(*fetchSite, "none")) return kOtherSite;
  }
  if (const std::string* origin = head.Header("Origin")) {
    std::string_view originHost, originPort;
    if (!SplitAuthority(OriginAuthority(*origin), originHost, originPort)) return kOtherSite;  // "null" too
    const bool loopbackOrigin = !loopbackBindAddress.empty() && IsLoopbackName(originHost, loopbackBindAddress);
    const bool sameOrigin = hostOk && IEquals(originHost, host) && originPort == port;
    if (!loopbackOrigin && !sameOrigin) return kOtherSite;
  }
  return std::nullopt;
}

std::string CheckBindAllowed(const std::filesystem::path& folder, std::string_view bindAddress) {
  if (IsLoopbackAddress(bindAddress) || !HoldsShippedPassword(folder)) return {};
  return "the credentials file in " + folder.string() +
         " holds the password every gateway folder is set up with; a gateway listening on " +
         std::string(bindAddress) +
         " would let anyone who can reach it in. Make new credentials with "
         "\"DORVAN_PASSWORD=... dorvan-cli make-credentials USER > " +
         (folder / "dorvan.ini").string() + "\" (see README.md), or listen on 127.0.0.1.";
}

bool HoldsShippedPassword(const std::filesystem::path& folder) {
  return IsShippedPassword(Trim(GetIniSectionStr("[dorvan_password]", SplitLines(ReadCredentials(folder)))));
}

}  // namespace dorvan::gateway
