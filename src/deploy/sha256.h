// SHA-256, for recording what an installation wrote: a file whose hash still
// matches is the installation's own and may be replaced or removed.
#pragma once

#include <string>
#include <string_view>

namespace dorvan {

// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace dorvan
