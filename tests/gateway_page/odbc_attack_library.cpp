// A library that a request names as its ODBC "driver". Loading it is the
// attack: whatever its constructor does runs inside the gateway. This one
// only leaves a mark beside itself, "<library>.loaded".
#include <dlfcn.h>

#include <fstream>
#include <string>

namespace {

__attribute__((constructor)) void MarkLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&MarkLoaded), &info) && info.dli_fname)
    std::ofstream(std::string(info.dli_fname) + ".loaded") << "loaded\n";
}

}  // namespace
