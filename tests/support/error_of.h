// The message of the exception a call raises, or "(no error)".
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace dorvan::test {

inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace dorvan::test
