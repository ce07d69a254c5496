/*
 * Gives this process its instance number by trying the locks "Dorvan1", "Dorvan2", ... in order
 * and keeping the first one it takes.
 */
#include "workspace/instance_number.h"

#include <stdexcept>

namespace dorvan {

TInstanceNumber TakeInstanceNumber() {
  for (int n = 1; n < 100000; ++n) {
    const std::string id = "Dorvan" + std::to_string(n);
    TNamedLock lock = SetMutex(id);
    if (lock.Held()) return TInstanceNumber{n, id, std::move(lock)};
  }
  throw std::runtime_error("No free instance number");
}

}  // namespace dorvan
