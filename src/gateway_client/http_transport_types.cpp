/*
 * Maps the request and answer header fields to their names by index, builds the lines a request
 * sends, and splits an answer's raw header block into named fields, cookies, a status and custom
 * headers. The two name tables must keep the order of the header classes' index constants: in the
 * request table Content-Length is 10, Content-Type 14 and User-Agent 35. SetRawHeaderText clears
 * the answer first, so each call replaces what an earlier one parsed. Setters and Assign fire
 * OnChange with the field index, or with -1 for a whole copy.
 */
#include "gateway_client/http_transport_types.h"

#include "util/text.h"

namespace dorvan {

namespace {

constexpr std::array<std::string_view, THttpRequestHeader::kFieldCount> kRequestFieldNames = {
    "Accept",           "Accept-Charset",      "Accept-Encoding",   "Accept-Language",
    "Allow",            "Authorization",       "Cache-Control",     "Connection",
    "Content-Encoding", "Content-Language",    "Content-Length",    "Content-Location",
    "Content-MD5",      "Content-Range",       "Content-Type",      "Date",
    "Expect",           "Expires",             "From",              "Host",
    "If-Match",         "If-Modified-Since",   "If-None-Match",     "If-Range",
    "If-Unmodified-Since", "Last-Modified",    "Max-Forwards",      "Pragma",
    "Proxy-Authorization", "Range",            "Referer",           "TE",
    "Trailer",          "Transfer-Encoding",   "Upgrade",           "User-Agent",
    "Via",              "Warning"};

constexpr std::array<std::string_view, THttpResponseHeader::kFieldCount> kResponseFieldNames = {
    "Accept-Ranges", "Age",           "Allow",              "Cache-Control",
    "Connection",    "Content-Encoding", "Content-Language", "Content-Length",
    "Content-Location", "Content-MD5", "Content-Range",      "Content-Type",
    "Date",          "ETag",          "Expires",            "Last-Modified",
    "Location",      "Pragma",        "Proxy-Authenticate", "Retry-After",
    "Server",        "Trailer",       "Transfer-Encoding",  "Upgrade",
    "Vary",          "Via",           "Warning",            "WWW-Authenticate"};

// Get returns a reference, so a name outside the table needs an empty string that outlives the
// call.
const std::string kEmpty;

// Linear search without regard to case; -1 for any name outside the table, such as "X-Trace" or
// "Set-Cookie".
int ResponseFieldIndex(std::string_view name) {
  for (int i = 0; i < THttpResponseHeader::kFieldCount; ++i) {
    if (IEquals(kResponseFieldNames[i], name)) return i;
  }
  return -1;
}

// Only the first segment gives the name and value. Later attributes are matched without case, and
// others such as HttpOnly or Max-Age are dropped. For example, "sid=7; Path=/; Secure" gives name
// sid, value 7, path / and secure true.
void ParseCookie(std::string_view value, THttpResponseCookie& cookie) {
  auto parts = Split(value, ";");
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string part = Trim(parts[i]);
    size_t eq = part.find('=');
    std::string key = Trim(part.substr(0, eq));
    std::string val = eq == std::string::npos ? std::string() : Trim(part.substr(eq + 1));
    if (i == 0) {
      cookie.FName = key;
      cookie.FValue = val;
    } else if (IEquals(key, "path")) {
      cookie.FPath = val;
    } else if (IEquals(key, "domain")) {
      cookie.FDomain = val;
    } else if (IEquals(key, "expires")) {
      cookie.FExpires = val;
    } else if (IEquals(key, "secure")) {
      cookie.FSecure = true;
    }
  }
}

}  // namespace

// at() throws std::out_of_range for an index outside 0..37.
std::string_view THttpRequestHeader::FieldName(int index) { return kRequestFieldNames.at(index); }

// An index out of range throws before OnChange runs, so listeners hear only of changes that
// happened.
void THttpRequestHeader::SetByIndex(int index, std::string value) {
  fields_.at(index) = std::move(value);
  if (OnChange) OnChange(index);
}

void THttpRequestHeader::Assign(const THttpRequestHeader& other) {
  fields_ = other.fields_;
  FCustomHeaders = other.FCustomHeaders;
  FCookies = other.FCookies;
  if (OnChange) OnChange(-1);
}

std::vector<std::string> THttpRequestHeader::HeaderLines() const {
  std::vector<std::string> lines;
  for (int i = 0; i < kFieldCount; ++i) {
    std::string value = Trim(fields_[i]);
    if (!value.empty()) lines.push_back(std::string(kRequestFieldNames[i]) + ": " + value);
  }
  for (const auto& [name, value] : FCustomHeaders) {
    // Custom header values are sent as stored; only the indexed fields are trimmed.
    if (!name.empty() && !value.empty()) lines.push_back(name + ": " + value);
  }
  if (!FCookies.empty()) lines.push_back("Cookie: " + Join(FCookies, "; "));
  return lines;
}

const THttpResponseCookie* THttpResponseCookies::Find(std::string_view name) const {
  for (const auto& c : items_) {
    if (c.FName == name) return &c;
  }
  return nullptr;
}

std::string_view THttpResponseHeader::FieldName(int index) { return kResponseFieldNames.at(index); }

void THttpResponseHeader::Clear() {
  fields_ = {};
  FRawHeaderText.clear();
  FCustomHeaders.clear();
  FCookies.Clear();
  FStatusCode = 0;
  FHttpProtocolVersion.clear();
  FReasonPhrase.clear();
}

const std::string& THttpResponseHeader::Get(std::string_view name) const {
  int index = ResponseFieldIndex(name);
  return index < 0 ? kEmpty : fields_[index];
}

void THttpResponseHeader::SetRawHeaderText(std::string_view text) {
  // Clearing first means cookies and custom headers of an earlier answer never carry over.
  Clear();
  FRawHeaderText = std::string(text);
  auto lines = SplitTextLines(text);
  bool statusFromLine = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (i == 0 && StartsWith(line, "HTTP/")) {
      // "HTTP/1.1 200 OK"
      size_t sp1 = line.find(' ');
      FHttpProtocolVersion = line.substr(0, sp1);
      if (sp1 != std::string::npos) {
        // A status line without a reason, such as "HTTP/1.1 204", takes the code up to the line's
        // end and leaves the reason empty. A code that does not parse leaves FStatusCode at 0.
        size_t sp2 = line.find(' ', sp1 + 1);
        int code = 0;
        if (TryParseInt(line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos
                                                                      : sp2 - sp1 - 1),
                        code)) {
          FStatusCode = code;
        }
        if (sp2 != std::string::npos) FReasonPhrase = line.substr(sp2 + 1);
      }
      statusFromLine = true;
      continue;
    }
    // Blank lines, such as the one closing the block, are skipped so they never become custom
    // headers.
    if (Trim(line).empty()) continue;
    size_t colon = line.find(':');
    std::string name = Trim(line.substr(0, colon));
    std::string value = colon == std::string::npos ? std::string() : Trim(line.substr(colon + 1));
    if (colon != std::string::npos) {
      // Set-Cookie is tested before the table, which lacks it. Every Set-Cookie line adds a
      // cookie, while a repeated named field keeps its last value.
      if (IEquals(name, "Set-Cookie")) {
        ParseCookie(value, FCookies.Add());
        continue;
      }
      int index = ResponseFieldIndex(name);
      if (index >= 0) {
        fields_[index] = value;
        continue;
      }
      // A Status field counts only when the first line was no status line; otherwise it falls
      // through to the custom headers.
      if (!statusFromLine && IEquals(name, "Status")) {
        // "Status: 404 Not Found" when the first line is no status line
        size_t sp = value.find(' ');
        int code = 0;
        if (TryParseInt(value.substr(0, sp), code)) FStatusCode = code;
        FReasonPhrase = sp == std::string::npos ? std::string() : value.substr(sp + 1);
        continue;
      }
    }
    // A line without a colon, or with an unknown name, is kept whole and untrimmed.
    FCustomHeaders.push_back(line);
  }
}

// All five values are copied before a single OnChange(-1) fires, so a listener never sees a
// half-copied set.
void THttpProxyParams::Assign(const THttpProxyParams& other) {
  FProxyBypass = other.FProxyBypass;
  FproxyServer = other.FproxyServer;
  FproxyPort = other.FproxyPort;
  FProxyUserName = other.FProxyUserName;
  FProxyPassword = other.FProxyPassword;
  if (OnChange) OnChange(-1);
}

}  // namespace dorvan
