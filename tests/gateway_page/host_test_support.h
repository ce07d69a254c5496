// Requests to the real dorvan-gateway the way a client sends them (libcurl),
// and the login fields of the test account.
#pragma once

#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

#include "support/gateway_process.h"
#include "util/scramble.h"

namespace dorvan::test {

// status stays 0 when no HTTP response arrived, for example on a refused connection or a timeout.
struct Reply {
  long status = 0;
  std::string headers, body;
};

// This is the libcurl callback for both body and headers. It appends the chunk to the std::string
// passed as user data and returns the full byte count, because returning less makes libcurl abort
// the transfer.
inline size_t CollectReply(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}

// POST when body is given, else GET; extraHeaders are whole header lines.
inline Reply Http(const std::string& url, const std::string* body, const std::string& contentType = {},
                  const std::vector<std::string>& extraHeaders = {}) {
  CURL* c = curl_easy_init();
  Reply r;
  curl_slist* h = nullptr;
  // With no content type and no extra lines, h stays null, and libcurl sends only its own headers.
  if (!contentType.empty()) h = curl_slist_append(h, ("Content-Type: " + contentType).c_str());
  for (const auto& line : extraHeaders) h = curl_slist_append(h, line.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (body) {
    // libcurl does not copy the POSTFIELDS data. The caller's body stays alive through
    // curl_easy_perform because the whole transfer happens inside this call.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    // The length is given explicitly, so libcurl does not measure the body with strlen.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectReply);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectReply);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  // The transfer is abandoned after 30 s.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  // The header list is freed only after the transfer, since libcurl reads it during perform.
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  return r;
}

inline std::string Enc(const std::string& s) { return EncryptX(s, kDefaultScrambleKey); }

using Fields = std::vector<std::pair<std::string, std::string>>;

inline Fields LoginFields(const std::string& mode, const std::string& cs = "Data Source=shop.sqlite") {
  return {{"username", Enc(GatewayProcess::kUser)}, {"password", Enc(GatewayProcess::kPassword)},
          {"mode", Enc(mode)}, {"connection_method", "1"}, {"connection_string", Enc(cs)}};
}

inline std::string UrlEncoded(const Fields& f) {
  std::string out;
  // Pairs are joined with "&" without escaping, so keys and values must already be URL-safe.
  for (const auto& [k, v] : f) out += (out.empty() ? "" : "&") + k + "=" + v;  // hex needs no escaping
  return out;
}

}  // namespace dorvan::test
