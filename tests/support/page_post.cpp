/*
 * Builds a gateway login request and sends it as one blocking POST through libcurl's easy
 * interface. The account, mode, connection method and connection string come first, then the
 * caller's fields in order; each value passes through EncryptX with the default key while the keys
 * stay as written. PostToPage is PostToPageAs with the test gateway's account. The reply holds the
 * HTTP status, the body gathered by Collect and whether the transfer itself succeeded, so an HTTP
 * error reply still has transportOk true.
 */
#include "support/page_post.h"

#include <curl/curl.h>

#include "support/gateway_process.h"
#include "util/scramble.h"

namespace dorvan::test {

namespace {

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA and returns the
// full byte count, since any other count makes libcurl abort the transfer.
size_t Collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

std::string Enc(const std::string& s) { return EncryptX(s, kDefaultScrambleKey); }

}  // namespace

PageReply PostToPage(const std::string& url, const std::string& mode, const std::string& connectionString,
                     const PageFields& fields, long timeoutSeconds) {
  return PostToPageAs(url, GatewayProcess::kUser, GatewayProcess::kPassword, mode, connectionString, fields,
                      timeoutSeconds);
}

PageReply PostToPageAs(const std::string& url, const std::string& user, const std::string& password,
                       const std::string& mode, const std::string& connectionString, const PageFields& fields,
                       long timeoutSeconds) {
  // connection_method=1 is the one value sent unscrambled.
  std::string body = "username=" + Enc(user) + "&password=" + Enc(password) +
                     "&mode=" + Enc(mode) + "&connection_method=1&connection_string=" + Enc(connectionString);
  for (const auto& [k, v] : fields) body += "&" + k + "=" + Enc(v);
  PageReply r;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // CURLOPT_POSTFIELDS makes the request a POST; libcurl does not copy this text, so body has to
  // outlive curl_easy_perform, which it does as a local.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  // The limit covers the whole transfer, in seconds.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeoutSeconds);
  CURLcode rc = curl_easy_perform(c);
  r.transportOk = rc == CURLE_OK;
  if (!r.transportOk) r.transportError = curl_easy_strerror(rc);
  // status keeps 0 when no response arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_cleanup(c);
  return r;
}

}  // namespace dorvan::test
