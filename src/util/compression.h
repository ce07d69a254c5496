// zlib and gzip streams: compressed gateway answers and gzip data.
#pragma once

#include <string>
#include <string_view>

namespace dorvan {

// Inflates one zlib stream (RFC 1950). Throws std::runtime_error when the data
// is not a complete zlib stream or inflates to nothing.
std::string InflateZlib(std::string_view bytes);

// Decompresses a whole gzip file (RFC 1952); concatenated members are joined.
// Throws std::runtime_error on malformed, cut or trailing data.
std::string GunzipBytes(std::string_view bytes);

// A gzip stream without name or time: its first eight bytes are always
// 1F 8B 08 00 00 00 00 00.
std::string GzipBytes(std::string_view bytes);

}  // namespace dorvan
