#include "gateway_client/curl_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "gateway_client/win_http_common.h"

namespace dorvan {

namespace {

std::atomic<bool> gLoaded{false};

template <class F>
void Resolve(void* handle, const char* name, F& slot, std::string& missing) {
  void* symbol = dlsym(handle, name);
  if (!symbol) missing += std::string(missing.empty() ? "" : ", ") + name;
  slot = reinterpret_cast<F>(symbol);
}

}  // namespace

const TCurlLibrary& Curl() {
  static TCurlLibrary library{};
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    // The library stays loaded until the process ends: handles may live in
    // objects destroyed late.
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      failure = std::string("libcurl could not be loaded: ") + (why ? why : "unknown error");
      return;
    }
    std::string missing;
    Resolve(handle, "curl_global_init", library.global_init, missing);
    Resolve(handle, "curl_easy_init", library.easy_init, missing);
    Resolve(handle, "curl_easy_cleanup", library.easy_cleanup, missing);
    Resolve(handle, "curl_easy_setopt", library.easy_setopt, missing);
    Resolve(handle, "curl_easy_getinfo", library.easy_getinfo, missing);
    Resolve(handle, "curl_easy_perform", library.easy_perform, missing);
    Resolve(handle, "curl_easy_strerror", library.easy_strerror, missing);
    Resolve(handle, "curl_slist_append", library.slist_append, missing);
    Resolve(handle, "curl_slist_free_all", library.slist_free_all, missing);
    if (!missing.empty()) {
      failure = "libcurl could not be loaded: missing " + missing;
      return;
    }
    library.global_init(CURL_GLOBAL_DEFAULT);
    gLoaded = true;
  });
  if (!failure.empty()) throw EWinHttpClientException(failure);
  return library;
}

bool CurlLoaded() { return gLoaded; }

}  // namespace dorvan
