/*
 * Carries one form request end to end: fields added by the AddMultipart methods become a
 * URL-encoded or multipart body, SetURL splits the URL into scheme, host, port and path, and
 * RunRequest clears the last answer, sends the body and decodes the reply. SendAndReceive tries
 * the lean way first and otherwise runs libcurl on the kept easy handle. That handle is set up in
 * small steps (connection options, header list, body, callbacks), all pointing at one
 * TransferState on the stack. libcurl's callbacks use that state to fill ResponseStream and the
 * raw header text, report progress and watch for cancel and stalls. DecodeAnswer then expands a
 * compressed body and picks the text encoding, leaving ResultBody and the text as views into
 * ResponseStream or an expanded or converted copy.
 */
#include "gateway_client/http_transport.h"

#include "gateway_client/curl_library.h"


#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "gateway_client/result_page.h"
#include "util/compression.h"
#include "util/files.h"
#include "util/encoding.h"
#include "util/text.h"

namespace dorvan {

// Set as the request header's User-Agent by the constructor.
const char* const THttpTransport::kDefaultUserAgent =
    "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; Trident/4.0; Mozilla/4.0 (compatible; "
    "MSIE 6.0; Windows NT 5.1; SV1) ; InfoPath.2; .NET CLR 3.0.04506.648; .NET CLR 2.0.50727; "
    ".NET CLR 3.0.4506.2152; .NET CLR 3.5.30729; WWTClient2; .NET4.0C; .NET4.0E)";

namespace {

// DecodeAnswer compares the first eight answer bytes with this table to decide whether the body is
// compressed.
constexpr char kGzipHeader[8] = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0};
// Upper-case digits, so a byte 0xE9 is escaped as "%E9".
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Backslashes become slashes first, so a Windows-style path yields its last name on any platform:
// "C:\docs\a.txt" gives "a.txt".
std::string FileNameOnly(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return std::filesystem::path(p).filename().string();
}

// Any failure of the read, whatever its type, becomes THttpClientError naming the path.
std::string ReadWholeFile(const std::string& path) {
  try {
    return ReadFileBytes(path);
  } catch (const std::exception&) {
    throw THttpClientError("Cannot open file " + path);
  }
}

// Standard Base64 with padding, then cut into lines; three bytes make four characters, so "abcd"
// gives "YWJj" from the loop and "ZA==" from the tail.
std::string Base64Lines(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string plain;
  plain.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    plain += kAlphabet[(v >> 18) & 63];
    plain += kAlphabet[(v >> 12) & 63];
    plain += kAlphabet[(v >> 6) & 63];
    plain += kAlphabet[v & 63];
  }
  // One or two bytes are left: one byte gets two '=' pads, two bytes get one.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    plain += kAlphabet[(v >> 18) & 63];
    plain += kAlphabet[(v >> 12) & 63];
    plain += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    plain += '=';
  }
  std::string out;
  out.reserve(plain.size() + plain.size() / 64 + 1);
  // Lines of 64 characters, each full one followed by a CR and no LF: 130 characters give 64, CR,
  // 64, CR, 2, and exactly 64 give 64 and a CR.
  for (size_t p = 0; p < plain.size(); p += 64) {
    out.append(plain, p, 64);
    if (p + 64 <= plain.size()) out += '\r';
  }
  return out;
}

using THeaderList = std::unique_ptr<curl_slist, decltype([](curl_slist* l) { Curl().slist_free_all(l); })>;

// The pointer is released before reset because reset with the same head would free it; when the
// append fails, the old list stays owned and is freed by the THeaderList.
void AppendHeader(THeaderList& list, const char* line) {
  curl_slist* longer = Curl().slist_append(list.get(), line);
  if (!longer) throw std::bad_alloc();
  (void)list.release();
  list.reset(longer);
}

// State shared with libcurl's callbacks during one request. No exception may
// cross libcurl: a callback that catches one keeps it here and stops the
// transfer; SendAndReceive raises it again once curl_easy_perform returned.
struct TransferState {
  // The transport whose cancel flag, answer buffer, counters and events the callbacks use.
  THttpTransport* client = nullptr;
  CURL* curl = nullptr;
  // Views the body string owned by SendAndReceiveCurl, which outlives the transfer.
  std::string_view body;
  // Bytes already handed to libcurl by ReadBody; never more than body.size().
  size_t sent = 0;
  size_t pieceSize = 0;
  // The last response block's header lines, CR LF included, as libcurl delivered them.
  std::string rawHeaders;
  std::exception_ptr error;
  // The stall watch: when bytes last moved, and whether the limit ended the transfer.
  bool answerBegun = false;
  // Byte counts seen at the last progress call; a change in either counts as movement.
  curl_off_t lastDl = 0, lastUl = 0;
  std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
  bool stalled = false;

  // Runs a callback's work; an exception is kept and `stop` answered instead.
  template <class Result, class Work>
  Result Guarded(Result stop, Work work) noexcept {
    // Once an error is kept, no more work runs, so a later exception cannot replace the first.
    if (error) return stop;
    try {
      return work();
    } catch (...) {
      error = std::current_exception();
      return stop;
    }
  }
};

// Used only for bodies longer than the piece size. Example: 32768-byte pieces and a 100000-byte
// body give calls of 32768, 32768, 32768 and 3392 bytes, then 0, which tells libcurl the body is
// complete.
size_t ReadBody(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* st = static_cast<TransferState*>(userdata);
  return st->Guarded<size_t>(CURL_READFUNC_ABORT, [&]() -> size_t {
    // The abort ends the transfer with an error that SendAndReceiveCurl turns into a silent
    // return, because SoftCanceled is set.
    if (st->client->SoftCanceled) return CURL_READFUNC_ABORT;
    size_t n = std::min({size * nitems, st->pieceSize, st->body.size() - st->sent});
    std::memcpy(buffer, st->body.data() + st->sent, n);
    st->sent += n;
    if (n > 0 && st->client->FOnUploadProgress) {
      st->client->FOnUploadProgress(*st->client, static_cast<std::int64_t>(st->sent),
                                    static_cast<std::int64_t>(st->body.size()));
    }
    return n;
  });
}

// Called once per header line, the blank end line included; answering 0 instead of n makes libcurl
// abort.
size_t ReceiveHeader(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* st = static_cast<TransferState*>(userdata);
  return st->Guarded<size_t>(0, [&]() -> size_t {
    size_t n = size * nitems;
    if (st->client->SoftCanceled) return 0;
    std::string_view line(buffer, n);
    // From here Progress counts a wait as a stall, no longer as the server's working time.
    st->answerBegun = true;
    // Bytes arrived: the stall clock starts here, not at libcurl's last
    // progress call, which may be most of a second old.
    st->lastMove = std::chrono::steady_clock::now();
    // A new status line (an interim 100 answer, a redirect) starts a new block.
    if (StartsWith(line, "HTTP/")) st->rawHeaders.clear();
    st->rawHeaders.append(line);
    return n;
  });
}

// Appends each chunk to ResponseStream and publishes the running count through the atomic
// counters, which other threads may read.
size_t ReceiveBody(char* buffer, size_t size, size_t nmemb, void* userdata) {
  auto* st = static_cast<TransferState*>(userdata);
  return st->Guarded<size_t>(0, [&]() -> size_t {
    size_t n = size * nmemb;
    if (st->client->SoftCanceled) return 0;
    curl_off_t length = -1;
    // Stays -1 when the server announced no length.
    Curl().easy_getinfo(st->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::string& stream = st->client->ResponseStream;
    // An announced length is room made once, instead of growing by doubling;
    // an implausible one (beyond 1 GB) is not trusted with the memory.
    if (stream.empty() && length > 0 && length <= (curl_off_t{1} << 30)) stream.reserve(static_cast<size_t>(length));
    stream.append(buffer, n);
    st->client->BytesReadTotal = static_cast<std::int64_t>(stream.size());
    st->client->ContentSize = length > 0 ? length : 0;
    if (st->client->FOnDownloadProgress) {
      st->client->FOnDownloadProgress(*st->client, st->client->BytesReadTotal, st->client->ContentSize);
    }
    return n;
  });
}

// Stops the transfer on an error, a cancel, or a stall: bytes stopped moving
// while the body was being sent (after its first byte) or the answer received.
int Progress(void* userdata, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  // Example: with FStallTimeout 5000, once the answer began, five seconds of calls seeing the same
  // dlnow and ulnow set stalled and abort. Before the upload starts, and between its end and the
  // answer, every call resets the clock.
  auto* st = static_cast<TransferState*>(userdata);
  // A non-zero answer aborts the transfer, so a kept error or a cancel stops it even while no data
  // callback runs.
  if (st->error || st->client->SoftCanceled) return 1;
  const int stallMs = st->client->FStallTimeout;
  if (stallMs <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  const bool moving = st->answerBegun || (ulnow > 0 && ulnow < ultotal);
  if (!moving || dlnow != st->lastDl || ulnow != st->lastUl) {
    st->lastDl = dlnow;
    st->lastUl = ulnow;
    st->lastMove = now;
    return 0;
  }
  if (now - st->lastMove >= std::chrono::milliseconds(stallMs)) {
    st->stalled = true;
    return 1;
  }
  return 0;
}

// ---- the steps of one request ------------------------------------------------

std::string TransferUrl(const THttpTransport& c) {
  bool secure = c.FURLScheme == 2 || (c.FRequestOptions & kHttpForceTls);
  const std::string& host = c.FURLHost;
  return std::string(secure ? "https://" : "http://") +
         (Contains(host, ":") && !StartsWith(host, "[") ? "[" + host + "]" : host) + ":" +
         std::to_string(c.FURLPort) + c.FURLSite;
}

// Protocol, time-outs, proxy account, connection reuse, cookies, redirects.
void ApplyConnectionOptions(const THttpTransport& c, CURL* curl, const std::string& url, char* errorBuffer) {
  // The buffer lives on SendAndReceiveCurl's stack; TRequestMemoryReset clears this option before
  // that frame ends.
  Curl().easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  Curl().easy_setopt(curl, CURLOPT_URL, url.c_str());
  Curl().easy_setopt(curl, CURLOPT_HTTP_VERSION, c.FProtocolVersion == THttpProtocolVersion::Http10
                                                   ? CURL_HTTP_VERSION_1_0
                                                   : CURL_HTTP_VERSION_1_1);
  Curl().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Answers are undone by DecodeAnswer, never by the library.
  Curl().easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
  Curl().easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  Curl().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   c.FConnectTimeout > 0 ? static_cast<long>(c.FConnectTimeout) : 0L);
  Curl().easy_setopt(curl, CURLOPT_TIMEOUT_MS, c.FTotalTimeout > 0 ? static_cast<long>(c.FTotalTimeout) : 0L);
  // Send and receive time-outs bound the wait for the next bytes, not the whole transfer.
  int stall = std::max(c.FSendTimeout, c.FReceiveTimeout);
  // libcurl aborts when under 1 byte per second moves for LOW_SPEED_TIME seconds; the larger limit
  // is rounded up to whole seconds, so 1500 ms gives 2.
  Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, stall > 0 ? 1L : 0L);
  Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall > 0 ? static_cast<long>((stall + 999) / 1000) : 0L);
  // Proxy credentials are set only for a named proxy that has a user name.
  if (c.AccessType() == THttpProxyAccess::NamedProxy &&
      !c.FProxyParams.ProxyUserName().empty()) {
    Curl().easy_setopt(curl, CURLOPT_PROXYUSERNAME, c.FProxyParams.ProxyUserName().c_str());
    Curl().easy_setopt(curl, CURLOPT_PROXYPASSWORD, c.FProxyParams.ProxyPassword().c_str());
  }
  Curl().easy_setopt(curl, CURLOPT_FORBID_REUSE, (c.FRequestOptions & kHttpKeepConnection) ? 0L : 1L);
  // "ALL" erases the cookies held in the handle's memory; an empty cookie file name turns
  // libcurl's cookie engine on without reading a file, so cookies from earlier answers on this
  // handle go back out.
  if (c.FRequestOptions & kHttpNoCookies) {
    Curl().easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
  } else {
    Curl().easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  }
  Curl().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, (c.FRequestOptions & kHttpNoRedirects) ? 0L : 1L);
}

// The request header lines as the library sends them.
THeaderList HeaderList(const THttpTransport& c) {
  // The list must live until easy_perform returns. The empty Expect field stops libcurl from
  // sending "Expect: 100-continue" and waiting for an interim answer before the body.
  THeaderList headers;
  for (const auto& line : c.FRequestHeader.HeaderLines()) {
    if (IStartsWith(line, "Content-Length:")) continue;  // the library computes it
    AppendHeader(headers, line.c_str());
  }
  // Without an Accept field of the caller's, "Accept: */*" goes out either way
  // (the lean way sends it too).
  AppendHeader(headers, "Expect:");
  if (c.FRequestOptions & kHttpNoCache) {
    // Bypass-cache: ask proxies not to answer from their cache.
    AppendHeader(headers, "Pragma: no-cache");
  }
  return headers;
}

// Options persist on the kept handle, so a GET clears a body left by an earlier POST and resets
// the method.
void ApplyBody(const THttpTransport& c, CURL* curl, bool post, TransferState& st) {
  if (!post) {
    Curl().easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    Curl().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return;
  }
  const int pieceSize = c.UploadBufferSize();
  Curl().easy_setopt(curl, CURLOPT_POST, 1L);
  // With the size given, libcurl neither measures the data with strlen nor chunks it, so bodies
  // may hold zero bytes.
  Curl().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(st.body.size()));
  // With the default 32768, a 100000-byte body goes through ReadBody; a 20000-byte body is handed
  // over whole as POSTFIELDS.
  if (pieceSize > 0 && st.body.size() > static_cast<size_t>(pieceSize)) {
    // Long bodies go out in pieces, with progress after each.
    Curl().easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    Curl().easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
    Curl().easy_setopt(curl, CURLOPT_READDATA, &st);
    // The buffer is never below one piece, so each ReadBody call can deliver a whole piece;
    // smaller pieces still get 16384 bytes.
    Curl().easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, std::max(16384L, static_cast<long>(pieceSize)));
  } else {
    Curl().easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
    Curl().easy_setopt(curl, CURLOPT_READDATA, nullptr);
    Curl().easy_setopt(curl, CURLOPT_POSTFIELDS, st.body.data());
  }
}

// All data pointers target the same TransferState; progress calls are off by default in libcurl
// and are turned on so Progress can cancel and watch for stalls.
void ApplyCallbacks(CURL* curl, TransferState& st) {
  Curl().easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReceiveHeader);
  Curl().easy_setopt(curl, CURLOPT_HEADERDATA, &st);
  Curl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, ReceiveBody);
  Curl().easy_setopt(curl, CURLOPT_WRITEDATA, &st);
  Curl().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  Curl().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  Curl().easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
}

// The handle outlives the request: options pointing into the request's memory
// are cleared when it ends, however it ends.
struct TRequestMemoryReset {
  CURL* curl;
  // Runs at the end of SendAndReceiveCurl's block, also when a setup step throws, so the kept
  // handle never keeps pointers to that request's buffer, body, header list or state.
  ~TRequestMemoryReset() {
    Curl().easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    Curl().easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    Curl().easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    Curl().easy_setopt(curl, CURLOPT_READDATA, nullptr);
    Curl().easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    Curl().easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    Curl().easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
  }
};

// Redirect event, status code and reason of a finished transfer.
void ReadOutcome(THttpTransport& c, CURL* curl) {
  // Must run after SetRawHeaderText, since the reason phrase comes from the parsed headers; the
  // redirect event fires once with the final URL, however many redirects were followed.
  long redirects = 0;
  Curl().easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
  if (redirects > 0 && c.FOnRedirect) {
    char* effective = nullptr;
    Curl().easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    c.FOnRedirect(c, effective ? effective : "");
  }
  long status = 0;
  Curl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Each completed transfer resets the error fields; a status of 300 or more, such as 404, is
  // stored with its reason phrase, and no exception is raised for it.
  c.errorCode = 0;
  c.errorMessage.clear();
  if (status >= 300) {
    c.errorCode = static_cast<int>(status);
    c.errorMessage = c.aResponseContentHeader.FReasonPhrase;
  }
}

}  // namespace

THttpTransport::THttpTransport() {
  FRequestHeader.SetUserAgent(kDefaultUserAgent);
  // A change of the User-Agent, or of the header as a whole (negative index), drops the kept
  // connection so the next request opens a new one.
  FRequestHeader.OnChange = [this](int index) {
    if (index == THttpRequestHeader::kUserAgent || index < 0) Disconnect();
  };
  FProxyParams.OnChange = [this](int index) {
    // Proxy parameter changes with an index below 3 drop the connection; others keep it.
    if (index < 3) Disconnect();
  };
}

THttpTransport::~THttpTransport() {
  // The hooks capture this; they are cleared first so no member change from here on calls back
  // into the object.
  FRequestHeader.OnChange = nullptr;
  FProxyParams.OnChange = nullptr;
  Disconnect();
}

// ---------------------------------------------------------------- fields

void THttpTransport::AddMultipartVar(const std::string& name, const std::string& value) {
  // A repeated name overwrites in place and keeps its position in the body; names compare exactly,
  // case included.
  for (auto& field : PostVariables) {
    if (field.first == name) {
      field.second = value;
      return;
    }
  }
  PostVariables.emplace_back(name, value);
}

void THttpTransport::AddMultipartVarA(const std::string& name, const std::string& bytes) {
  // Always appends, so one name can appear in several parts.
  PostBinaryVariables.push_back({name, "", bytes});
}

void THttpTransport::AddMultipartFormFile(const std::string& name, const std::string& fileName,
                                     const std::string& bytes) {
  PostBinaryVariables.push_back({name, FileNameOnly(fileName), bytes});
}

void THttpTransport::AddMultipartFormFile_2(const std::string& name, const std::string& filePath) {
  // The whole file is read into memory; a missing file raises THttpClientError naming the path.
  AddMultipartFormFile(name, filePath, ReadWholeFile(filePath));
}

void THttpTransport::AddMultipartVar_B64(const std::string& name, const std::string& bytes) {
  // Being a text field, the Base64 text is escaped in a URL-encoded body ('+', '/', '=' and the
  // CRs become %XX) and sent as it is in a multipart one.
  AddMultipartVar(name, Base64Lines(bytes));
}

void THttpTransport::AddMultipartFile(const std::string& name, const std::string& filePath) {
  AddMultipartVar_B64(name, ReadWholeFile(filePath));
}

void THttpTransport::AddMultipartVarBin(const std::string& name, const std::string& fileName,
                                   const std::string& bytes) {
  if (!MultipartPost) throw THttpClientError("TWinHttpX not in multipart mode");
  for (auto& part : PostBinaryVariables) {
    if (part.name == name) {
      part.fileName = fileName;
      part.bytes = bytes;
      return;
    }
  }
  PostBinaryVariables.push_back({name, fileName, bytes});
}

namespace {

// The unreserved characters of RFC 3986; every other byte, space included, is escaped.
bool UrlPlain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Appends the value, escaped; runs of plain characters (a scrambled field is
// nothing else) are copied whole.
void AppendUrlEncoded(std::string& out, std::string_view value) {
  // Example: "a b/c" copies "a", writes "%20", copies "b", writes "%2F", copies "c"; bytes above
  // 127 are escaped one by one, so UTF-8 "é" becomes "%C3%A9".
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t run = i;
    while (run < value.size() && UrlPlain(static_cast<unsigned char>(value[run]))) ++run;
    out.append(value.data() + i, run - i);
    if (run == value.size()) break;
    const auto c = static_cast<unsigned char>(value[run]);
    out += '%';
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
    i = run + 1;
  }
}

}  // namespace

std::string THttpTransport::UrlEncodeValue(std::string_view value) {
  std::string out;
  // A quarter extra as a guess for escapes; the string grows past it when needed.
  out.reserve(value.size() + value.size() / 4);
  AppendUrlEncoded(out, value);
  return out;
}

std::string THttpTransport::BuildUrlEncodedBody() const {
  std::size_t size = 0;
  // Two extra bytes per field for '=' and '&'; the eighth added below is room for escapes.
  for (const auto& [name, value] : PostVariables) size += name.size() + value.size() + 2;
  std::string body;
  body.reserve(size + size / 8);
  // Names go out unescaped, only values are escaped: ("a","1 2") and ("b","x") give "a=1%202&b=x".
  for (const auto& [name, value] : PostVariables) {
    if (!body.empty()) body += '&';
    body += name;
    body += '=';
    AppendUrlEncoded(body, value);
  }
  return body;
}

std::string THttpTransport::BuildMultipartBody() const {
  if (PostVariables.empty() && PostBinaryVariables.empty()) {
    throw THttpClientError("multipart error: no variables to post");
  }
  const std::string boundary = kMultipartBoundary;
  // The per-part extras estimate boundary and header lines, only to size the reservation.
  size_t size = 64;
  for (const auto& [name, value] : PostVariables) size += name.size() + value.size() + 100;
  for (const auto& part : PostBinaryVariables) size += part.name.size() + part.fileName.size() + part.bytes.size() + 150;
  std::string body;
  body.reserve(size);
  // All text fields come first, then all binary parts, whatever order they were added in.
  for (const auto& [name, value] : PostVariables) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += value;
    body += "\r\n";
  }
  for (const auto& part : PostBinaryVariables) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + part.name + "\"; filename=\"" + part.fileName + "\"\r\n";
    body += "Content-Transfer-Encoding: binary\r\n\r\n";
    body += part.bytes;
    body += "\r\n";
  }
  // The closing boundary ends with two dashes.
  body += "--" + boundary + "--\r\n";
  return body;
}

// ---------------------------------------------------------------- settings

void THttpTransport::SetURL(const std::string& url) {
  std::string full = url.empty() || Contains(url, "://") ? url : "http://" + url;
  // The stored URL is the completed one, so setting the same address again changes nothing and
  // keeps the connection.
  if (full == url_) return;
  if (full.empty()) {
    url_.clear();
    FURLPort = 80;
    FURLScheme = 1;
    FURLHost.clear();
    FURLSite.clear();
    return;
  }
  size_t sep = full.find("://");
  std::string scheme = ToLower(full.substr(0, sep));
  int newScheme;
  if (scheme == "http") {
    newScheme = 1;
  } else if (scheme == "https") {
    newScheme = 2;
  } else {
    throw THttpClientError("Invalid url '" + full + "' - only supports 'http' and 'https' schemes");
  }
  std::string rest = full.substr(sep + 3);
  // The path starts at the first '/', '?' or '#': "h?q=1" gives site "/?q=1", and no such
  // character gives "/".
  size_t pathStart = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, pathStart);
  std::string site = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
  if (site.empty() || site[0] != '/') site.insert(site.begin(), '/');
  // Text up to the last '@' is user information and is dropped.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = authority;
  int port = newScheme == 2 ? 443 : 80;
  size_t colon = authority.rfind(':');
  size_t bracket = authority.rfind(']');
  // A colon separates a port only after any ']', so "[::1]:8080" gives host "[::1]" and port 8080;
  // an empty port, as in "h:", keeps the scheme's default.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    int p = 0;
    std::string portText = authority.substr(colon + 1);
    if (!portText.empty()) {
      if (!TryParseInt(portText, p) || p <= 0 || p > 65535) {
        throw THttpClientError("Invalid url '" + full + "' - bad port");
      }
      port = p;
    }
  }
  // Only a new host, port or scheme drops the connection; a new path alone keeps it.
  if (host != FURLHost || port != FURLPort || newScheme != FURLScheme) Disconnect();
  url_ = full;
  FURLHost = host;
  FURLPort = port;
  FURLScheme = newScheme;
  FURLSite = site;
}

void THttpTransport::RemoveTimeLimits() {
  FConnectTimeout = 0;
  FSendTimeout = 0;
  FReceiveTimeout = 0;
  FTotalTimeout = 0;
  FStallTimeout = 0;
}

void THttpTransport::SetUploadBufferSize(int value) {
  // Negative values are ignored; 0 is stored and makes the next libcurl POST fail.
  if (value >= 0) FUploadBufferSize = value;
}

void THttpTransport::SetAccessType(THttpProxyAccess type) {
  // A change drops the kept connection, whose proxy was fixed when it was made.
  if (type != FAccessType) Disconnect();
  FAccessType = type;
}

void THttpTransport::SetUserName(const std::string& value) {
  // A change drops the kept connection, so the next request opens a new one.
  if (value != FUserName) Disconnect();
  FUserName = value;
}

void THttpTransport::SetPassword(const std::string& value) {
  if (value != FPassword) Disconnect();
  FPassword = value;
}

void THttpTransport::TCurlEasyCleanup::operator()(void* handle) const { Curl().easy_cleanup(static_cast<CURL*>(handle)); }

void THttpTransport::Connect() {
  // Does nothing while a handle exists, so proxy settings are read only when a new connection is
  // made.
  if (curl_) return;
  // Owned from the start, so the handle is freed if anything below leaves early.
  std::unique_ptr<void, TCurlEasyCleanup> handle(Curl().easy_init());
  if (!handle) throw THttpClientError("Cannot create an HTTP session - URL:" + url_);
  CURL* curl = handle.get();
  switch (FAccessType) {
    case THttpProxyAccess::NoProxy:
      // The environment's proxy settings are not used.
      Curl().easy_setopt(curl, CURLOPT_PROXY, "");
      // "*" exempts every host from any proxy.
      Curl().easy_setopt(curl, CURLOPT_NOPROXY, "*");
      break;
    case THttpProxyAccess::DefaultProxy:
      break;
    case THttpProxyAccess::NamedProxy:
      if (!FProxyParams.ProxyServer().empty()) {
        std::string proxy = FProxyParams.ProxyServer();
        // A port of 0 or less is left out of the proxy address.
        if (FProxyParams.ProxyPort() > 0) proxy += ":" + std::to_string(FProxyParams.ProxyPort());
        Curl().easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
        std::string bypass = FProxyParams.ProxyBypass();
        // The bypass list comes with ';' separators and goes to libcurl with ',': "a;b" becomes
        // "a,b".
        std::replace(bypass.begin(), bypass.end(), ';', ',');
        Curl().easy_setopt(curl, CURLOPT_NOPROXY, bypass.c_str());
      } else {
        // A named proxy without a server name means no proxy at all.
        Curl().easy_setopt(curl, CURLOPT_PROXY, "");
      }
      break;
  }
  curl_ = std::move(handle);
}

void THttpTransport::Disconnect() {
  curl_.reset();
  {
    // No cancel from another thread may reach the connection once it is gone.
    std::lock_guard lock(activeLeanMutex_);
    // Cleared before lean_ is destroyed below, so a cancel, which reads these under the same
    // mutex, never reaches a freed connection.
    activeLean_ = nullptr;
    activeLeanFd_ = -1;
  }
  lean_.reset();
  // Cookies belong to the lean connection and go with it.
  leanCookies_.clear();
}

// ---------------------------------------------------------------- requests

void THttpTransport::Post(const std::string& url) {
  SetURL(url);
  FRequestMethod = THttpRequestMethod::Post;
  // The content type is set anew on every Post to match the body kind.
  FRequestHeader.SetContentType(MultipartPost ? std::string("multipart/form-data; boundary=") + kMultipartBoundary
                                              : std::string("application/x-www-form-urlencoded"));
  // The caller's Content-Length value is saved and restored after the request, on success and
  // failure alike.
  std::string savedLength = FRequestHeader.GetByIndex(THttpRequestHeader::kContentLength);
  try {
    RunRequest();
  } catch (...) {
    FRequestHeader.SetByIndex(THttpRequestHeader::kContentLength, savedLength);
    throw;
  }
  FRequestHeader.SetByIndex(THttpRequestHeader::kContentLength, savedLength);
}

void THttpTransport::Get(const std::string& url) {
  SetURL(url);
  FRequestMethod = THttpRequestMethod::Get;
  RunRequest();
}

void THttpTransport::ExecuteUrl(const std::string& url) {
  // MultipartPost forces a POST whatever FRequestMethod says.
  if (MultipartPost || FRequestMethod == THttpRequestMethod::Post) {
    Post(url);
  } else {
    Get(url);
  }
}

void THttpTransport::Execute() { ExecuteUrl(url_); }

const std::vector<std::string>& THttpTransport::ResultLines() const {
  // The split is cached until RunRequest or DecodeAnswer clears linesReady_.
  if (!linesReady_) {
    lines_ = SplitAnswerLines(text_);
    linesReady_ = true;
  }
  return lines_;
}

std::string THttpTransport::ResponseText() const {
  // Line breaks that are all CR LF join back to the text itself, without a
  // last line break; any lone CR or LF takes the split and the join.
  const std::string_view t = text_;
  const char* data = t.data();
  const size_t n = t.size();
  bool plain = true;
  // First pass: every CR must precede an LF; second pass: every LF must follow a CR. "a\r\nb\r\n"
  // passes and returns "a\r\nb"; "a\nb" fails and goes through the split.
  for (size_t p = 0; plain && p < n;) {
    const void* hit = std::memchr(data + p, '\r', n - p);
    if (!hit) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data);
    plain = at + 1 < n && data[at + 1] == '\n';
    p = at + 2;
  }
  for (size_t p = 0; plain && p < n;) {
    const void* hit = std::memchr(data + p, '\n', n - p);
    if (!hit) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data);
    plain = at > 0 && data[at - 1] == '\r';
    p = at + 1;
  }
  if (!plain) return Join(ResultLines(), "\r\n");
  return std::string(t.ends_with("\r\n") ? t.substr(0, n - 2) : t);
}

void THttpTransport::RunRequest() {
  if (url_.empty()) throw THttpClientError("Empty URL");
  // WorkingStatus is 1 while the request runs and 0 again on any exit, exceptions included.
  struct WorkingGuard {
    std::atomic<int>& status;
    explicit WorkingGuard(std::atomic<int>& s) : status(s) { status = 1; }
    ~WorkingGuard() { status = 0; }
  } guard(WorkingStatus);
  // The views ResultBody and text_ are reset together with the buffers they point into.
  ResponseStream.clear();
  ResultBody = {};
  text_ = {};
  expanded_.clear();
  converted_.clear();
  lines_.clear();
  linesReady_ = false;
  BytesReadTotal = 0;
  ContentSize = 0;
  std::string body;
  if (MultipartPost) {
    if (FRequestMethod != THttpRequestMethod::Post) {
      throw THttpClientError("RequestMethod must be POST in MultipartPost");
    }
    body = BuildMultipartBody();
  } else {
    // A GET builds this body as well; on the libcurl way ApplyBody ignores it.
    body = BuildUrlEncodedBody();
  }
  SendAndReceive(body);
  // A canceled request stays undecoded: ResultBody and the text remain empty.
  if (SoftCanceled) return;
  DecodeAnswer();
}

void THttpTransport::RaiseTransportError(const std::string& message) {
  Disconnect();
  throw THttpClientError(message + " - URL:" + url_);
}

void THttpTransport::SendAndReceive(const std::string& body) {
  if (LeanRequestFits()) {
    LastRequestUsedLibCurl = false;
    if (SendAndReceiveLean(body)) return;
    // The lean way stopped at a redirect: what it received is dropped before libcurl sends the
    // request again and follows it.
    ResponseStream.clear();
    BytesReadTotal = 0;
    ContentSize = 0;
  }
  LastRequestUsedLibCurl = true;
  SendAndReceiveCurl(body);
}

void THttpTransport::SendAndReceiveCurl(const std::string& bodyIn) {
  Connect();
  CURL* curl = static_cast<CURL*>(curl_.get());
  const bool post = FRequestMethod == THttpRequestMethod::Post;
  // An empty body goes out as one space.
  const std::string body = post && bodyIn.empty() ? std::string(" ") : bodyIn;
  // A piece size of 0 would write the body in pieces that hold nothing.
  if (post && FUploadBufferSize == 0) {
    Disconnect();
    throw THttpClientError("Invalid HTTP Request: Length is 0");
  }

  // Every pointer libcurl holds to this state is cleared by TRequestMemoryReset before this frame
  // ends.
  TransferState st;
  st.client = this;
  st.curl = curl;
  st.body = body;
  st.pieceSize = FUploadBufferSize > 0 ? static_cast<size_t>(FUploadBufferSize) : body.size();
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  const std::string url = TransferUrl(*this);
  CURLcode rc;
  {
    // Declared first in the block, so its cleanup runs last, after the header list is freed, and
    // also when a setup step throws.
    TRequestMemoryReset reset{curl};
    ApplyConnectionOptions(*this, curl, url, errorBuffer);
    THeaderList headers = HeaderList(*this);
    Curl().easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    ApplyBody(*this, curl, post, st);
    ApplyCallbacks(curl, st);
    // The whole transfer runs on this thread; every callback fires inside this call.
    rc = Curl().easy_perform(curl);
  }

  // Stored even for a failed transfer, and before ReadOutcome, which reads the reason phrase from
  // it.
  aResponseContentHeader.SetRawHeaderText(st.rawHeaders);
  // Errors rank in this order: a callback's exception, then a cancel (silent, connection dropped),
  // then a stall, then libcurl's own text.
  if (st.error) {
    // A callback failed (an event handler threw): the transfer was stopped.
    Disconnect();
    std::rethrow_exception(st.error);
  }
  if (rc != CURLE_OK) {
    if (SoftCanceled) {
      Disconnect();
      return;
    }
    if (st.stalled) {
      // Seconds are rounded up: 2500 ms reads "3 seconds".
      RaiseTransportError("The transfer stalled: no data for " + std::to_string((FStallTimeout + 999) / 1000) +
                          " seconds");
    }
    // The error buffer holds libcurl's detailed text when it wrote one; otherwise the generic text
    // of the code is used.
    std::string message = errorBuffer[0] ? std::string(errorBuffer) : std::string(Curl().easy_strerror(rc));
    RaiseTransportError(message);
  }
  ReadOutcome(*this, curl);
}

void THttpTransport::DecodeAnswer() {
  // An answer shorter than eight bytes is never treated as compressed.
  const bool compressed =
      ResponseStream.size() >= 8 && std::memcmp(ResponseStream.data(), kGzipHeader, 8) == 0;
  if (compressed) {
    try {
      // The bytes after the eight are passed to InflateZlib; if that throws or yields nothing,
      // GunzipBytes gets the whole stream.
      expanded_ = InflateZlib(std::string_view(ResponseStream).substr(8));
    } catch (const std::exception&) {
      expanded_.clear();
    }
    if (expanded_.empty()) expanded_ = GunzipBytes(ResponseStream);
    // ResultBody views expanded_, so both are cleared together by RunRequest.
    ResultBody = expanded_;
  } else {
    ResultBody = ResponseStream;
  }
  // The next ResultLines call splits the new text.
  linesReady_ = false;
  // Compressed or UTF-8-labeled bodies are used as they are, a UTF-16 label converts, and
  // unlabeled bytes stay unless they are invalid UTF-8, in which case they are read as
  // Windows-1252.
  if (compressed || Contains(aResponseContentHeader.ContentType(), "charset=utf-8")) {
    // The gateway compresses UTF-8 text and labels it "gzip" without a charset.
    text_ = ResultBody;
  } else if (Contains(aResponseContentHeader.ContentEncoding(), "charset=utf-16")) {
    converted_ = Utf16LeToUtf8(ResultBody);
    text_ = converted_;
  } else if (IsValidUtf8(ResultBody)) {
    text_ = ResultBody;  // the system code page reads valid UTF-8 as it is
  } else {
    converted_ = Cp1252ToUtf8(ResultBody);
    text_ = converted_;
  }
}

}  // namespace dorvan
