// Header, cookie and proxy classes of the HTTP client, and its error class.
#pragma once

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway_client/gateway_errors.h"

namespace dorvan {

// A transport failure: "<library message> - URL:<url>", or one of the client's
// own texts ("Empty URL", the scheme error, ...).
class THttpClientError : public TGatewayTransportError {
 public:
  using TGatewayTransportError::TGatewayTransportError;
};

// Fired with the index of the changed field, -1 for a whole assignment.
using THttpPropertyChangeEvent = std::function<void(int propertyIndex)>;

// The request header fields, in the order their index refers to.
class THttpRequestHeader {
 public:
  static constexpr int kFieldCount = 38;
  static constexpr int kContentLength = 10;
  static constexpr int kContentType = 14;
  static constexpr int kUserAgent = 35;

  static std::string_view FieldName(int index);

  const std::string& GetByIndex(int index) const { return fields_.at(index); }
  void SetByIndex(int index, std::string value);
  // Replaces every field, the custom headers and the cookies.
  void Assign(const THttpRequestHeader& other);

  const std::string& ContentType() const { return fields_[kContentType]; }
  void SetContentType(std::string value) { SetByIndex(kContentType, std::move(value)); }
  const std::string& UserAgent() const { return fields_[kUserAgent]; }
  void SetUserAgent(std::string value) { SetByIndex(kUserAgent, std::move(value)); }

  // The header lines sent with a request ("Name: value", no line ends): the
  // fields in index order whose trimmed value is not empty, then each custom
  // header with a name and a value, then one "Cookie" line when there are cookies.
  std::vector<std::string> HeaderLines() const;

  std::vector<std::pair<std::string, std::string>> FCustomHeaders;
  std::vector<std::string> FCookies;
  THttpPropertyChangeEvent OnChange;

 private:
  std::array<std::string, kFieldCount> fields_{};
};

struct THttpResponseCookie {
  std::string FName;
  std::string FValue;
  std::string FPath;
  std::string FDomain;
  std::string FExpires;  // as sent; the client does not interpret the date
  bool FSecure = false;
};

class THttpResponseCookies {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const THttpResponseCookie& Item(int index) const { return items_.at(index); }
  THttpResponseCookie& Add() { return items_.emplace_back(); }
  void Clear() { items_.clear(); }
  // The first cookie of that name (exact case), or null.
  const THttpResponseCookie* Find(std::string_view name) const;

 private:
  std::vector<THttpResponseCookie> items_;
};

// The headers of one answer.
class THttpResponseHeader {
 public:
  static constexpr int kFieldCount = 28;
  static std::string_view FieldName(int index);

  // Splits the raw header block (CR LF separated lines) into the named fields,
  // cookies, status line and custom headers; keeps the whole text.
  void SetRawHeaderText(std::string_view text);
  void Clear();

  // The value of a named field, matched without regard to case; empty when the
  // name is not one of the named fields or the answer did not carry it.
  const std::string& Get(std::string_view name) const;
  const std::string& ContentType() const { return Get("Content-Type"); }
  const std::string& ContentEncoding() const { return Get("Content-Encoding"); }
  const std::string& ContentLength() const { return Get("Content-Length"); }

  std::string FRawHeaderText;
  std::vector<std::string> FCustomHeaders;
  THttpResponseCookies FCookies;
  int FStatusCode = 0;
  std::string FHttpProtocolVersion;
  std::string FReasonPhrase;

 private:
  std::array<std::string, kFieldCount> fields_{};
};

class THttpProxyParams {
 public:
  static constexpr int kProxyBypass = 0;
  static constexpr int kProxyServer = 1;
  static constexpr int kProxyPort = 2;
  static constexpr int kProxyUserName = 3;
  static constexpr int kProxyPassword = 4;

  const std::string& ProxyBypass() const { return FProxyBypass; }
  const std::string& ProxyServer() const { return FproxyServer; }
  int ProxyPort() const { return FproxyPort; }
  const std::string& ProxyUserName() const { return FProxyUserName; }
  const std::string& ProxyPassword() const { return FProxyPassword; }

  void SetProxyBypass(std::string v) { FProxyBypass = std::move(v); Changed(kProxyBypass); }
  void SetProxyServer(std::string v) { FproxyServer = std::move(v); Changed(kProxyServer); }
  void SetProxyPort(int v) { FproxyPort = v; Changed(kProxyPort); }
  void SetProxyUserName(std::string v) { FProxyUserName = std::move(v); Changed(kProxyUserName); }
  void SetProxyPassword(std::string v) { FProxyPassword = std::move(v); Changed(kProxyPassword); }
  void Assign(const THttpProxyParams& other);

  THttpPropertyChangeEvent OnChange;

 private:
  void Changed(int index) {
    if (OnChange) OnChange(index);
  }
  std::string FProxyBypass;
  std::string FproxyServer;
  std::string FProxyUserName;
  std::string FProxyPassword;
  int FproxyPort = 0;
};

}  // namespace dorvan
