// libcurl, loaded when the first request needs it (HTTPS, proxies, redirects,
// cookies, transfer limits): a plain request and the program's start-up never
// load it and the TLS, Kerberos and directory libraries it pulls in.
#pragma once

#include <curl/curl.h>

namespace dorvan {

struct TCurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* handle);
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  CURLcode (*easy_perform)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
};

// The library, loaded and initialised once per process; raises
// THttpClientError when it cannot be loaded.
const TCurlLibrary& Curl();

// True once Curl() has loaded the library (for tests of the start-up).
bool CurlLoaded();

}  // namespace dorvan
