// THttpTransport: the HTTP client that carries every gateway request. It builds a
// form body from name/value fields, POSTs it (or sends a GET) to one URL, reads
// the whole answer into memory, undoes a compressed answer, decodes the text and
// offers it as lines. A plain http:// request without a proxy goes through
// Beast over a kept TCP connection; HTTPS, proxies, HTTP/1.0, redirects, cookies and the
// transfer limits go through libcurl, loaded on first use (curl_library.h).
// One connection of either kind is kept so that keep-alive reuses it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway_client/http_transport_types.h"

namespace dorvan {

enum class THttpProxyAccess { NoProxy, DefaultProxy, NamedProxy };

// Per-request choices of both ways (Beast and libcurl).
enum THttpOption : unsigned {
  kHttpNoCache = 1u << 0,         // "Pragma: no-cache"
  kHttpForceTls = 1u << 1,        // TLS also for an http:// URL
  kHttpKeepConnection = 1u << 2,  // keep-alive between requests
  kHttpNoCookies = 1u << 3,
  kHttpNoRedirects = 1u << 4,
};
using THttpOptionSet = unsigned;

enum class THttpProtocolVersion { Http10, Http11 };
enum class THttpRequestMethod { Get, Post };

class THttpTransport;
using THttpStatusChangeEvent =
    std::function<void(THttpTransport& sender, std::uint32_t internetStatus,
                       const void* statusInformation, std::uint32_t statusInformationLength)>;
using THttpRedirectEvent = std::function<void(THttpTransport& sender, const std::string& newUrl)>;
using THttpUploadProgressEvent =
    std::function<void(THttpTransport& sender, std::int64_t bytesSent, std::int64_t totalBytes)>;
// Content length is 0 when the answer did not announce one.
using THttpDownloadProgressEvent =
    std::function<void(THttpTransport& sender, std::int64_t bytesReceived, std::int64_t contentLength)>;

struct TPostBinaryVariable {
  std::string name;
  std::string fileName;
  std::string bytes;
};

class THttpTransport {
 public:
  static constexpr const char* kMultipartBoundary = "-----------------------------7cf87224d2020a";
  static const char* const kDefaultUserAgent;

  THttpTransport();
  ~THttpTransport();
  THttpTransport(const THttpTransport&) = delete;
  THttpTransport& operator=(const THttpTransport&) = delete;

  // --- form fields -------------------------------------------------------
  // Adds a text field, or replaces the value of the field of that name in place.
  void AddMultipartVar(const std::string& name, const std::string& value);
  void AddVariable(const std::string& name, const std::string& value) { AddMultipartVar(name, value); }
  // A binary part without a file name.
  void AddMultipartVarA(const std::string& name, const std::string& bytes);
  // A binary part named by the file's name without folder.
  void AddMultipartFormFile(const std::string& name, const std::string& fileName, const std::string& bytes);
  void AddMultipartFormFile_2(const std::string& name, const std::string& filePath);
  // Text fields holding Base64 text with a CR after every 64 characters.
  void AddMultipartVar_B64(const std::string& name, const std::string& bytes);
  void AddMultipartFile(const std::string& name, const std::string& filePath);
  // Adds or replaces a binary part; raises "TWinHttpX not in multipart mode"
  // when MultipartPost is clear.
  void AddMultipartVarBin(const std::string& name, const std::string& fileName, const std::string& bytes);

  // The bodies exactly as they are sent.
  std::string BuildUrlEncodedBody() const;
  std::string BuildMultipartBody() const;
  static std::string UrlEncodeValue(std::string_view value);

  // --- requests ----------------------------------------------------------
  void Post(const std::string& url);
  void Get(const std::string& url);
  void ExecuteUrl(const std::string& url);
  void Execute();

  // The lines of ResultLines joined by CR LF (built from the answer text).
  std::string ResponseText() const;
  // The decoded answer as UTF-8 text: a view of the received bytes unless
  // they had to be expanded or converted.
  std::string_view ResultText() const { return text_; }
  // The decoded answer, one entry per line; split on first use.
  const std::vector<std::string>& ResultLines() const;

  // --- settings ----------------------------------------------------------
  const std::string& URL() const { return url_; }
  void SetURL(const std::string& url);
  // Sets every time limit (connect, send, receive, total, stall) to none.
  void RemoveTimeLimits();
  void SetUploadBufferSize(int value);
  int UploadBufferSize() const { return FUploadBufferSize; }
  void SetAccessType(THttpProxyAccess type);
  THttpProxyAccess AccessType() const { return FAccessType; }
  void SetUserName(const std::string& value);
  void SetPassword(const std::string& value);

  void Connect();
  void Disconnect();
  bool Connected() const { return curl_ != nullptr || lean_ != nullptr; }
  // Sets SoftCanceled and wakes a lean request that waits for the server;
  // safe from any thread.
  void CancelFromOtherThread();

  THttpProxyParams FProxyParams;
  THttpRequestHeader FRequestHeader;
  THttpProtocolVersion FProtocolVersion = THttpProtocolVersion::Http11;
  THttpRequestMethod FRequestMethod = THttpRequestMethod::Get;
  int FConnectTimeout = 0;  // milliseconds; 0 = library default
  int FSendTimeout = 0;     // milliseconds; 0 = unlimited
  int FReceiveTimeout = 0;  // milliseconds; 0 = unlimited
  // Milliseconds the whole request may take; 0 = unlimited.
  int FTotalTimeout = 0;
  // Milliseconds without a byte moving, while the body is being sent or the
  // answer received, after which the request fails; 0 = unlimited. The wait
  // between the last byte sent and the first byte of the answer is the
  // server's working time and does not count.
  int FStallTimeout = 0;
  THttpUploadProgressEvent FOnUploadProgress;
  THttpDownloadProgressEvent FOnDownloadProgress;
  THttpRedirectEvent FOnRedirect;
  THttpStatusChangeEvent FOnStatusChange;
  THttpOptionSet FRequestOptions = kHttpKeepConnection;
  // Set, every request goes through libcurl (to compare the two ways).
  bool FAlwaysLibCurl = false;
  // Whether the last request went through libcurl.
  bool LastRequestUsedLibCurl = false;

  std::string FURLHost;
  std::string FURLSite;
  int FURLPort = 80;
  int FURLScheme = 1;  // 1 = http, 2 = https

  std::string ResponseStream;  // raw body of the last answer, the one copy of its bytes
  std::string_view ResultBody;   // the (decompressed) body of the last answer
  THttpResponseHeader aResponseContentHeader;
  std::vector<std::pair<std::string, std::string>> PostVariables;
  std::vector<TPostBinaryVariable> PostBinaryVariables;
  bool MultipartPost = false;
  int errorCode = 0;
  std::string errorMessage;
  bool Canceled = false;
  std::atomic<std::int64_t> BytesReadTotal{0};
  std::atomic<std::int64_t> ContentSize{0};
  std::atomic<int> WorkingStatus{0};
  // Written by another thread; stops the answer reading at the next step.
  std::atomic<bool> SoftCanceled{false};

 private:
  // Frees the connection's libcurl easy handle.
  struct TCurlEasyCleanup {
    void operator()(void* handle) const;
  };
  // The lean way's connection (http_transport_beast.cpp).
  struct TLeanConnection;
  struct TLeanConnectionDelete {
    void operator()(TLeanConnection* connection) const;
  };

  void RunRequest();
  // One request on the connection: options, headers, body and callbacks are
  // set in named steps (http_transport.cpp), then the transfer runs and its
  // outcome is read.
  void SendAndReceive(const std::string& body);
  // True when the request needs nothing but plain HTTP/1.1 without a proxy.
  bool LeanRequestFits() const;
  // The lean way; answers false when the answer is a redirect to follow,
  // which libcurl then takes.
  bool SendAndReceiveLean(const std::string& body);
  void SendAndReceiveCurl(const std::string& body);
  void DecodeAnswer();
  [[noreturn]] void RaiseTransportError(const std::string& message);

  // The expanded body of a compressed answer, the converted text of one
  // not in UTF-8; empty when the received bytes serve as they are.
  std::string expanded_;
  std::string converted_;
  std::string_view text_;
  mutable std::vector<std::string> lines_;
  mutable bool linesReady_ = false;

  std::string url_;
  std::string FUserName;
  std::string FPassword;
  int FUploadBufferSize = 32768;
  THttpProxyAccess FAccessType = THttpProxyAccess::NoProxy;
  std::unique_ptr<void, TCurlEasyCleanup> curl_;  // CURL*, the connection
  std::unique_ptr<TLeanConnection, TLeanConnectionDelete> lean_;
  // The lean connection while a request runs on it, for a cancel from another thread.
  std::mutex activeLeanMutex_;
  TLeanConnection* activeLean_ = nullptr;
  // The socket of the running request as the worker last saw it open (-1:
  // none); a cancel shuts it without touching the connection's objects.
  int activeLeanFd_ = -1;
  // Cookies the lean way received on this connection, sent back by name.
  std::vector<std::pair<std::string, std::string>> leanCookies_;
  std::string connectedUserAgent_;
};

}  // namespace dorvan
