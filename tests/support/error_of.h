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

// The message of the exception nested in the one a call raises (the cause
// kept behind the message a user is shown), or "(no cause)".
inline std::string CauseOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    try {
      std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
      return cause.what();
    }
  }
  return "(no cause)";
}

}  // namespace dorvan::test
