/*
 * Wraps zlib to inflate zlib streams, decompress gzip files of one or more members, and
 * gzip-compress a buffer, all through 64 KiB stack buffers. Inflater owns one z_stream for its
 * whole lifetime and frees it when destroyed. GunzipBytes reuses that stream for each member and
 * resets it between them. Input longer than a zlib length field can hold is fed in slices of at
 * most UINT_MAX bytes, and every failure is thrown as std::runtime_error.
 */
#include "util/compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace dorvan {
namespace {

// Size of the stack buffer that each inflate or deflate call writes into; its contents are copied
// to the output after every call.
constexpr size_t kChunk = 64 * 1024;

class Inflater {
 public:
  // windowBits selects the wrapper, as zlib defines it: MAX_WBITS expects a zlib header and 16 +
  // MAX_WBITS a gzip one.
  explicit Inflater(int windowBits) {
    if (inflateInit2(&z_, windowBits) != Z_OK) throw std::runtime_error("Decompression: out of memory");
  }
  ~Inflater() { inflateEnd(&z_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates one stream starting at in; appends to out and returns the number
  // of input bytes it used. Throws when the stream is malformed or cut.
  size_t Run(std::string_view in, std::string& out, const char* what) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    size_t left = in.size();
    // avail_in starts at zero so that the first pass loads the first slice; left counts the bytes
    // not yet handed to zlib.
    z_.avail_in = 0;
    char buf[kChunk];
    for (;;) {
      if (z_.avail_in == 0 && left > 0) {
        const uInt take = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
        z_.avail_in = take;
        left -= take;
      }
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      out.append(buf, sizeof buf - z_.avail_out);
      // Bytes used are those handed to zlib minus those it left unread, so data after the stream's
      // end, such as a following gzip member, is not counted.
      if (rc == Z_STREAM_END) return in.size() - left - z_.avail_in;
      // All input has been given and zlib can make no progress, so the stream stopped before its
      // end marker.
      if (rc == Z_BUF_ERROR && z_.avail_in == 0 && left == 0)
        throw std::runtime_error(std::string(what) + ": the compressed data is cut short");
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        throw std::runtime_error(std::string(what) + ": invalid compressed data" +
                                 (z_.msg ? std::string(" (") + z_.msg + ")" : std::string()));
      }
    }
  }

  void Reset() { inflateReset(&z_); }

 private:
  z_stream z_{};
};

}  // namespace

std::string InflateZlib(std::string_view bytes) {
  if (bytes.empty()) throw std::runtime_error("Inflate: no data");
  std::string out;
  Inflater inf(MAX_WBITS);
  inf.Run(bytes, out, "Inflate");
  // A complete stream that yields no bytes is reported as an error rather than returned empty.
  if (out.empty()) throw std::runtime_error("Inflate: no result");
  return out;
}

std::string GunzipBytes(std::string_view bytes) {
  // 18 bytes is the smallest gzip member: a 10-byte header plus an 8-byte trailer.
  if (bytes.size() < 18 || static_cast<unsigned char>(bytes[0]) != 0x1F ||
      static_cast<unsigned char>(bytes[1]) != 0x8B)
    throw std::runtime_error("Gunzip: not gzip data");
  std::string out;
  Inflater inf(16 + MAX_WBITS);
  size_t pos = 0;
  while (pos < bytes.size()) {
    std::string_view rest = bytes.substr(pos);
    if (rest.size() >= 2 && static_cast<unsigned char>(rest[0]) == 0x1F &&
        static_cast<unsigned char>(rest[1]) == 0x8B) {
      // The previous member left the stream at its end, so it is reset before the next one; the
      // first member uses the fresh stream.
      if (pos > 0) inf.Reset();
      pos += inf.Run(rest, out, "Gunzip");
      continue;
    }
    // Zero padding after the last member (tape blocks) is harmless.
    if (std::all_of(rest.begin(), rest.end(), [](char c) { return c == 0; })) break;
    throw std::runtime_error("Gunzip: unexpected data after the compressed stream");
  }
  return out;
}

std::string GzipBytes(std::string_view bytes) {
  z_stream z{};
  // Level, memory level and strategy are zlib defaults; 16 + MAX_WBITS asks for a gzip wrapper.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("Gzip: out of memory");
  std::string out;
  out.reserve(bytes.size() / 3 + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  size_t left = bytes.size();
  char buf[kChunk];
  int rc;
  do {
    if (z.avail_in == 0 && left > 0) {
      const uInt take = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
      z.avail_in = take;
      left -= take;
    }
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    // Z_FINISH is requested once the last slice is loaded and repeated until deflate answers
    // Z_STREAM_END; Z_BUF_ERROR only means no progress on this pass, so the loop goes on.
    rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  // The stream is freed before the result is checked, so the throw below leaks nothing.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("Gzip: compression failed");
  return out;
}

}  // namespace dorvan
