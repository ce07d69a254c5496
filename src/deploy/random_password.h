// Passwords made by the program (the local account, a deployed gateway's).
#pragma once

#include <string>

namespace dorvan {

// A new password: 20 letters and digits from the system's random source.
// Throws std::runtime_error when there is no random source.
std::string NewRandomPassword();

}  // namespace dorvan
