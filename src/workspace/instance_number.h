// The instance number: every running instance holds the lock "Dorvan" + N
// for the smallest N that no other running instance holds; "Dorvan" + N is
// the instance id its requests carry.
#pragma once

#include <string>

#include "util/named_lock.h"

namespace dorvan {

struct TInstanceNumber {
  int Number = 0;
  std::string InstanceId;  // "Dorvan" + Number
  TNamedLock Lock;         // held for the life of the process
};

// Takes the smallest free number, each try one atomic take of the lock.
// Throws std::runtime_error when the lock folder cannot be used.
TInstanceNumber TakeInstanceNumber();

}  // namespace dorvan
