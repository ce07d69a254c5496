// Libraries loaded when first needed (dlopen) rather than at the program's
// start, so that a command that does not use them never loads them and what
// they pull in.
#pragma once

#include <dlfcn.h>

#include <string>
#include <string_view>

namespace dorvan {

// Looks up name in handle into slot; a name not found is added to missing
// (", "-separated), and slot is then null.
template <class F>
void ResolveSymbol(void* handle, const char* name, F& slot, std::string& missing) {
  void* symbol = dlsym(handle, name);
  if (!symbol) missing += std::string(missing.empty() ? "" : ", ") + name;
  slot = reinterpret_cast<F>(symbol);
}

// Opens soname, kept loaded until the process ends (what it hands out may be
// used late), and has resolve(handle, missing) look its symbols up with
// ResolveSymbol. Returns "" when everything is there, else why not, as
// "<what> could not be loaded: ...".
template <class Resolve>
std::string LoadLibrary(const char* soname, std::string_view what, Resolve resolve) {
  const std::string failed = std::string(what) + " could not be loaded: ";
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return failed + (why ? why : "unknown error");
  }
  std::string missing;
  resolve(handle, missing);
  return missing.empty() ? std::string() : failed + "missing " + missing;
}

}  // namespace dorvan
