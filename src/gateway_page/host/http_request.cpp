/*
 * Turns the bytes a connection received into a request. HeadParser::Parse looks for the blank line
 * that ends the head, carrying on from where its last call stopped and checking the line, count
 * and size limits on the way. It then passes the head's text to ParseHead, which checks the
 * request line and the fields and works out the framing: chunked or Content-Length, keep-alive and
 * 100-continue. ChunkedDecoder::Feed takes a chunked body through its size, data, data-end and
 * trailer states, keeping a line that arrives in pieces in line_. Each refusal becomes an
 * HttpError from MakeHttpError, whose status chooses the answer.
 */
#include "gateway_page/host/http_request.h"

#include <cstring>

#include "util/text.h"

namespace dorvan::gateway {

namespace {

// RFC 9110 token characters (methods, field names, transfer codings).
bool IsTokenChar(unsigned char c) {
  // Digits first; the next test folds upper case onto lower case with c | 0x20, so one range
  // covers both kinds of letter.
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // The c != 0 test is needed because strchr also matches the terminating NUL of its string, which
  // would make byte 0 a token character.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!IsTokenChar(c)) return false;
  return true;
}

// Only space and tab are trimmed. A CR or any other control character stays in the value, where
// the caller refuses it.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The comma-separated tokens of a field value such as Connection.
bool HasToken(std::string_view value, std::string_view token) {
  // Splits at each comma and compares the trimmed piece without regard to case. For "Upgrade,
  // Keep-Alive" and the token keep-alive, the second piece matches. The last piece has no comma,
  // and substr then takes the rest.
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (IEquals(TrimBlanks(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

HeadParser::Result Fail(HttpError& error, int status, std::string_view reason) {
  error = MakeHttpError(status, reason);
  return HeadParser::Result::kError;
}

// The head's lines (without line ends) into head, and the framing taken from
// its fields.
HeadParser::Result ParseHead(std::string_view text, const HttpLimits& limits, RequestHead& head, HttpError& error) {
  // Resetting first means nothing of an earlier request on the same connection is left in head.
  head = RequestHead();
  bool first = true;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a '\n' is taken whole, so the loop ends.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      size_t sp1 = line.find(' ');
      size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      // The request line needs exactly two spaces. "POST /Dorvan.aspx HTTP/1.1" passes; a target
      // that contains a space gives a third one and is refused.
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return Fail(error, 400, "malformed request line");
      std::string_view method = line.substr(0, sp1);
      std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      std::string_view version = line.substr(sp2 + 1);
      if (!IsToken(method)) return Fail(error, 400, "malformed request line");
      if (version == "HTTP/1.1") {
        head.minorVersion = 1;
      } else if (version == "HTTP/1.0") {
        head.minorVersion = 0;
      } else if (StartsWith(version, "HTTP/") && version.size() > 5 && version[5] >= '0' && version[5] <= '9') {
        return Fail(error, 505, "only HTTP/1.0 and HTTP/1.1 are served");
      } else {
        return Fail(error, 400, "malformed request line");
      }
      for (unsigned char c : target)
        if (c <= 0x20 || c == 0x7F) return Fail(error, 400, "malformed request line");
      // Only a target that starts with '/' is taken, so "*" and absolute URLs are refused.
      if (target.empty() || target.front() != '/') return Fail(error, 400, "the request target must be a path");
      head.method = std::string(method);
      head.target = std::string(target);
      // Only the part before '?' is decoded into path; the query stays in target alone.
      head.path = PercentDecode(target.substr(0, target.find('?')));
      continue;
    }
    // A line that starts with a blank would continue the previous field (line folding), which is
    // refused.
    if (line.front() == ' ' || line.front() == '\t') return Fail(error, 400, "folded header fields are not accepted");
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
      return Fail(error, 400, "malformed header field");
    std::string_view value = TrimBlanks(line.substr(colon + 1));
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7F) return Fail(error, 400, "control character in a header field");
    // Fields are kept in arrival order and duplicates are kept too, so the framing checks below
    // see every copy.
    head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }

  // Framing: one reading of the body for this server and any proxy in front
  // of it, so anything ambiguous is refused.
  int hosts = 0, transferEncodings = 0;
  bool close = false, keepAlive = false;
  const std::string* contentLength = nullptr;
  for (const auto& [name, value] : head.headers) {
    if (IEquals(name, "Host")) {
      ++hosts;
    } else if (IEquals(name, "Transfer-Encoding")) {
      ++transferEncodings;
      // Only the exact value "chunked" (in any case) is accepted. A list such as "gzip, chunked"
      // gets 501.
      if (!IEquals(value, "chunked")) return Fail(error, 501, "transfer coding not supported");
      head.chunked = true;
    } else if (IEquals(name, "Content-Length")) {
      // Digits only: no sign, no list; more than 18 digits is no real length.
      if (value.empty() || value.size() > 18 || !IsDigits(value)) return Fail(error, 400, "invalid Content-Length");
      // A repeated Content-Length is accepted only with identical text, so "5" followed by "05" is
      // refused.
      if (contentLength && *contentLength != value) return Fail(error, 400, "invalid Content-Length");
      contentLength = &value;
    } else if (IEquals(name, "Connection")) {
      close = close || HasToken(value, "close");
      keepAlive = keepAlive || HasToken(value, "keep-alive");
    } else if (IEquals(name, "Expect")) {
      if (!IEquals(value, "100-continue")) return Fail(error, 417, "expectation not supported");
      // The 100 Continue reply is only used for HTTP/1.1; an HTTP/1.0 client never gets one.
      head.expectContinue = head.minorVersion >= 1;
    }
  }
  // HTTP/1.1 keeps the connection unless asked not to; HTTP/1.0 only when asked.
  head.keepAlive = !close && (head.minorVersion >= 1 || keepAlive);
  // HTTP/1.0 may leave out Host, while HTTP/1.1 must send exactly one. A second Host field is
  // refused in both versions.
  if (hosts > 1 || (hosts == 0 && head.minorVersion >= 1)) return Fail(error, 400, "exactly one Host header field is required");
  if (transferEncodings > 1) return Fail(error, 501, "transfer coding not supported");
  if (head.chunked && head.minorVersion == 0) return Fail(error, 400, "chunked body in an HTTP/1.0 request");
  // A body framed in two ways is refused, so that no choice between the two framings has to be
  // made.
  if (head.chunked && contentLength) return Fail(error, 400, "both Content-Length and Transfer-Encoding");
  if (contentLength) {
    std::uint64_t n = 0;
    // The value has 18 digits at most, so it stays below 10^18 and cannot overflow 64 bits.
    for (char c : *contentLength) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // The limit is shown in MB by a right shift of 20 bits, so 64 << 20 bytes prints as "64 MB".
    if (n > limits.maxBodyBytes)
      return Fail(error, 413,
                  "the request body is larger than the gateway accepts (" +
                      std::to_string(limits.maxBodyBytes >> 20) + " MB)");
    head.contentLength = n;
  }
  return HeadParser::Result::kDone;
}

}  // namespace

HttpError MakeHttpError(int status, std::string_view reason) {
  // For example, (413, "too big") gives "HTTP Error 413: too big".
  return {status, "HTTP Error " + std::to_string(status) + ": " + std::string(reason)};
}

// A linear search that returns the first field whose name matches without regard to case.
const std::string* RequestHead::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (IEquals(k, name)) return &v;
  return nullptr;
}

// An escape that is not made of two hex digits, such as "%zz", is copied as written.
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      // "%2F" gives 2*16 + 15 = 47, which is '/'. Any byte value can come out, including NUL.
      out.push_back(static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

HeadParser::Result HeadParser::Parse(std::string_view received, const HttpLimits& limits, RequestHead& head,
                                     std::size_t& headSize, HttpError& error) {
  // Scanning resumes after the bytes that earlier calls already looked at, so each byte is scanned
  // only once.
  size_t pos = scanned_;
  while (pos < received.size()) {
    const void* hit = std::memchr(received.data() + pos, '\n', received.size() - pos);
    if (!hit) break;
    const size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - received.data());
    size_t length = nl - lineStart_;
    // Both CRLF and a bare LF end a line.
    if (length > 0 && received[nl - 1] == '\r') --length;
    pos = nl + 1;
    if (length == 0) {
      // Skipped blank lines move start_ past themselves, but pos is counted from the start of the
      // buffer, so they still count towards maxHeadBytes.
      if (lines_ == 0) {  // empty lines before the request line are skipped
        start_ = lineStart_ = pos;
        if (pos > limits.maxHeadBytes) return Fail(error, 431, "the request header is larger than the gateway accepts");
        continue;
      }
      if (pos > limits.maxHeadBytes) return Fail(error, 431, "the request header is larger than the gateway accepts");
      scanned_ = pos;
      headSize = pos;
      // headSize includes the blank line and any skipped lines before the request line. ParseHead
      // gets the text from start_ up to the start of the blank line.
      return ParseHead(received.substr(start_, lineStart_ - start_), limits, head, error);
    }
    if (lines_ == 0 && length > limits.maxRequestLineBytes) return Fail(error, 414, "the request target is too long");
    // lines_ counts the request line as well, so maxHeaderCount fields allow maxHeaderCount + 1
    // lines.
    if (++lines_ > limits.maxHeaderCount + 1)
      return Fail(error, 431, "the request has more header fields than the gateway accepts");
    if (pos > limits.maxHeadBytes) return Fail(error, 431, "the request header is larger than the gateway accepts");
    lineStart_ = pos;
  }
  // lineStart_ stays at the start of the unfinished line, so the next call can complete it.
  scanned_ = received.size();
  // The line so far may end in the CR of its line end.
  if (lines_ == 0 && received.size() - lineStart_ > limits.maxRequestLineBytes + 1)
    return Fail(error, 414, "the request target is too long");
  if (received.size() > limits.maxHeadBytes)
    return Fail(error, 431, "the request header is larger than the gateway accepts");
  return Result::kIncomplete;
}

ChunkedDecoder::Result ChunkedDecoder::Line(std::string_view in, std::size_t& pos, std::string_view& line,
                                            std::size_t maxLine, HttpError& error) {
  // Without a newline, the rest of the input goes into line_ and the caller waits for more bytes.
  // maxLine limits how large line_ can grow.
  const void* hit = std::memchr(in.data() + pos, '\n', in.size() - pos);
  if (!hit) {
    line_.append(in.substr(pos));
    pos = in.size();
    if (line_.size() > maxLine) {
      error = MakeHttpError(400, "malformed chunked body");
      return Result::kError;
    }
    return Result::kNeedMore;
  }
  const size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - in.data());
  // When the whole line arrived in this call, line points straight into in and nothing is copied.
  if (line_.empty()) {
    line = in.substr(pos, nl - pos);
  } else {
    line_.append(in.substr(pos, nl - pos));
    line = line_;
  }
  pos = nl + 1;
  // The limit is checked before the CR is removed, so the CR counts towards it.
  if (line.size() > maxLine) {
    error = MakeHttpError(400, "malformed chunked body");
    return Result::kError;
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return Result::kDone;
}

// The caller drops the first consumed bytes of its buffer and passes the rest, together with new
// bytes, on the next call. The state in this object carries on between calls.
ChunkedDecoder::Result ChunkedDecoder::Feed(std::string_view in, std::size_t& consumed, std::string& body,
                                            const HttpLimits& limits, HttpError& error) {
  size_t pos = 0;
  auto fail = [&](int status, std::string_view reason) {
    error = MakeHttpError(status, reason);
    consumed = pos;
    return Result::kError;
  };
  for (;;) {
    // Once the decoder is done it takes nothing more, so bytes behind the trailer stay in the
    // caller's buffer.
    if (state_ == State::kDone) {
      consumed = pos;
      return Result::kDone;
    }
    if (state_ == State::kData) {
      // At most the rest of the current chunk is taken; a chunk that is cut short returns
      // kNeedMore with left_ holding what is still owed.
      const size_t take = static_cast<size_t>(std::min<std::uint64_t>(left_, in.size() - pos));
      body.append(in.substr(pos, take));
      pos += take;
      left_ -= take;
      if (left_ > 0) {
        consumed = pos;
        return Result::kNeedMore;
      }
      state_ = State::kDataEnd;
      continue;
    }
    std::string_view line;
    // Size lines may be at most 1024 bytes long, while a trailer line may be as long as a whole
    // head.
    const size_t maxLine = state_ == State::kTrailer ? limits.maxHeadBytes : 1024;
    Result r = Line(in, pos, line, maxLine, error);
    if (r != Result::kDone) {
      consumed = pos;
      return r;
    }
    // line may point into line_: use it before clearing.
    switch (state_) {
      case State::kSize: {
        size_t digits = 0;
        std::uint64_t size = 0;
        while (digits < line.size() && HexDigitValue(line[digits]) >= 0) {
          // At most 15 hex digits are read, so size stays below 2^60 and size * 16 cannot
          // overflow.
          if (digits == 15) return fail(400, "malformed chunked body");
          size = size * 16 + static_cast<std::uint64_t>(HexDigitValue(line[digits]));
          ++digits;
        }
        std::string_view rest = TrimBlanks(line.substr(digits));
        // After the digits only blanks or a ';' chunk extension may follow. "1A;x=y" is taken, "1A
        // x" is refused.
        if (digits == 0 || (!rest.empty() && rest.front() != ';')) return fail(400, "malformed chunked body");
        // The size is checked against what is left of the limit. For example, with a 64 MiB limit
        // and 60 MiB already received, a chunk of 5 MiB is more than the 4 MiB left and gets 413.
        if (size > limits.maxBodyBytes - std::min<std::uint64_t>(body.size(), limits.maxBodyBytes))
          return fail(413, "the request body is larger than the gateway accepts (" +
                               std::to_string(limits.maxBodyBytes >> 20) + " MB)");
        left_ = size;
        // A chunk of size zero is the last one, and only trailer lines may follow it.
        state_ = size == 0 ? State::kTrailer : State::kData;
        break;
      }
      case State::kDataEnd:
        // Each chunk's data must be followed directly by an empty line.
        if (!line.empty()) return fail(400, "malformed chunked body");
        state_ = State::kSize;
        break;
      case State::kTrailer:
        if (line.empty()) {
          state_ = State::kDone;
          break;
        }
        // The +2 counts the line end that Line removed.
        trailerBytes_ += line.size() + 2;
        if (++trailerLines_ > limits.maxHeaderCount || trailerBytes_ > limits.maxHeadBytes)
          return fail(431, "the request header is larger than the gateway accepts");
        break;
      default:
        break;
    }
    // The line has been used by now, so the buffered pieces can go.
    line_.clear();
  }
}

}  // namespace dorvan::gateway
