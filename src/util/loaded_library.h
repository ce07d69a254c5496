// Libraries loaded when first needed (dlopen) rather than at the program's
// start, so that a command that does not use them never loads them and what
// they pull in.
#pragma once

#include <dlfcn.h>

#include <string>

namespace dorvan {

// Looks up name in handle into slot; a name not found is added to missing
// (", "-separated), and slot is then null.
template <class F>
void ResolveSymbol(void* handle, const char* name, F& slot, std::string& missing) {
  void* symbol = dlsym(handle, name);
  if (!symbol) missing += std::string(missing.empty() ? "" : ", ") + name;
  slot = reinterpret_cast<F>(symbol);
}

// dlerror()'s text, or "unknown error".
inline std::string LoadFailure() {
  const char* why = dlerror();
  return why ? why : "unknown error";
}

}  // namespace dorvan
