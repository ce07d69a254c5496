/*
 * Loads libcurl on the first call to Curl, fills one static table with its function pointers and
 * runs its global initialisation once. A load failure is kept as text, and gLoaded records a
 * successful load for CurlLoaded.
 */
#include "gateway_client/curl_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "gateway_client/http_transport_types.h"
#include "util/loaded_library.h"

namespace dorvan {

namespace {

std::atomic<bool> gLoaded{false};

}  // namespace

const TCurlLibrary& Curl() {
  static TCurlLibrary library{};
  static std::string failure;
  static std::once_flag once;
  // call_once lets concurrent first callers load the library only once; the others wait until the
  // load has finished.
  std::call_once(once, [] {
    failure = LoadLibrary("libcurl.so.4", "libcurl", [](void* handle, std::string& missing) {
      ResolveSymbol(handle, "curl_global_init", library.global_init, missing);
      ResolveSymbol(handle, "curl_easy_init", library.easy_init, missing);
      ResolveSymbol(handle, "curl_easy_cleanup", library.easy_cleanup, missing);
      ResolveSymbol(handle, "curl_easy_setopt", library.easy_setopt, missing);
      ResolveSymbol(handle, "curl_easy_getinfo", library.easy_getinfo, missing);
      ResolveSymbol(handle, "curl_easy_perform", library.easy_perform, missing);
      ResolveSymbol(handle, "curl_easy_strerror", library.easy_strerror, missing);
      ResolveSymbol(handle, "curl_slist_append", library.slist_append, missing);
      ResolveSymbol(handle, "curl_slist_free_all", library.slist_free_all, missing);
    });
    // A non-empty failure text skips global_init and leaves gLoaded false.
    if (!failure.empty()) return;
    library.global_init(CURL_GLOBAL_DEFAULT);
    gLoaded = true;
  });
  // Because the failure text stays stored, every later call throws the same error instead of
  // retrying the load.
  if (!failure.empty()) throw THttpClientError(failure);
  return library;
}

bool CurlLoaded() { return gLoaded; }

}  // namespace dorvan
