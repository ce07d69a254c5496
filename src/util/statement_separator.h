// The line that separates the statements of every generated script; the
// gateway cuts scripts at it.
#pragma once

namespace dorvan {

inline constexpr const char* kNewCommand = "--new command";

}  // namespace dorvan
