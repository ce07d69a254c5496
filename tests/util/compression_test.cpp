/*
 * Checks the gzip and zlib helpers against streams made by zlib itself. Data from GzipBytes must
 * unpack with GunzipBytes, and a zlib stream from compress() must unpack with InflateZlib. Each
 * unpacker must throw std::runtime_error on empty, cut, foreign or trailing input.
 */
#include "util/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

using namespace dorvan;

namespace {
std::string ZlibCompress(const std::string& s) {
  // compressBound gives the largest size compress can need; len is then cut down to the bytes
  // actually written.
  uLongf len = compressBound(s.size());
  std::string out(len, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(s.data()), s.size());
  out.resize(len);
  return out;
}
std::string Sample() {
  std::string s;
  // Each row is about 14 bytes, so 20000 rows give close to 280 KB of input.
  for (int i = 0; i < 20000; ++i) s += "row " + std::to_string(i) + "\t\xC3\xA9\r\n";
  return s;
}
}  // namespace

TEST(Compression, GzipHeaderAndRoundTrip) {
  const std::string data = Sample();
  const std::string gz = GzipBytes(data);
  // The header is compared byte for byte, so GzipBytes must write a fixed header with no varying
  // fields.
  EXPECT_EQ(gz.substr(0, 8), std::string("\x1F\x8B\x08\0\0\0\0\0", 8));
  EXPECT_EQ(GunzipBytes(gz), data);
  EXPECT_EQ(GunzipBytes(GzipBytes("")), "");
  // Concatenated members are one file; zero padding after them is ignored.
  EXPECT_EQ(GunzipBytes(GzipBytes("ab") + GzipBytes("cd") + std::string(4, '\0')), "abcd");
}

TEST(Compression, InflateZlib) {
  const std::string data = Sample();
  EXPECT_EQ(InflateZlib(ZlibCompress(data)), data);
}

TEST(Compression, BadInputThrows) {
  const std::string z = ZlibCompress(Sample());
  const std::string gz = GzipBytes(Sample());
  // ZlibCompress("") is a complete stream, yet InflateZlib must throw on it, as it must on a gzip
  // stream.
  const std::string bad[] = {"", "garbage", z.substr(0, z.size() / 2), ZlibCompress(""), gz};
  for (const auto& b : bad) EXPECT_THROW(InflateZlib(b), std::runtime_error) << b.size();
  const std::string badGz[] = {"", "plain text, not gzip at all", gz.substr(0, gz.size() - 5),
                               gz.substr(0, 10) + std::string(200, 'x'), gz + "trailing", z};
  for (const auto& b : badGz) EXPECT_THROW(GunzipBytes(b), std::runtime_error) << b.size();
}
