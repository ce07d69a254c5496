// The text of REAL values written without SQLite's formatter, against
// SQLite's own text of the same values: chosen edges, and many values made
// from random bits and from random decimal texts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "gateway_page/db/sqlite_real_text.h"

using dorvan::gateway::SqliteRealText;

namespace {

// The text SQLite gives a REAL value read as text.
std::string SqliteOwn(double v) {
  char buffer[64];
  sqlite3_snprintf(sizeof buffer, buffer, "%!.15g", v);
  return buffer;
}

// Checks one value: the same text as SQLite's, or no text at all. Counts
// the values left to SQLite.
void Check(double v, int& declined) {
  std::string ours;
  if (!SqliteRealText(v, ours)) {
    ++declined;
    return;
  }
  ASSERT_EQ(ours, SqliteOwn(v)) << std::hexfloat << v;
}

TEST(SqliteRealText, EdgesReadAsSqliteWritesThem) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {100.0, "100.0"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {0.0001, "0.0001"},
      {0.00001, "1.0e-05"},
      {-2.5e-7, "-2.5e-07"},
      {1e14, "100000000000000.0"},
      {999999999999999.0, "999999999999999.0"},
      {9999999999999999.0, "1.0e+16"},
      {1e15, "1.0e+15"},
      {123456789012345678.0, "1.23456789012346e+17"},
      {9007199254740993.0, "9.00719925474099e+15"},
      {-9.99999999999999e26, "-9.99999999999999e+26"},
      {1e-30, "1.0e-30"},
  };
  for (const auto& c : cases) {
    std::string ours;
    ASSERT_TRUE(SqliteRealText(c.value, ours)) << c.text;
    EXPECT_EQ(ours, c.text);
    EXPECT_EQ(SqliteOwn(c.value), c.text);
  }
  // What only SQLite writes.
  std::string ours;
  for (double v : {0.0, -0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN(), 1e27, 1.5e300, std::numeric_limits<double>::max(),
                   9.9e-31, std::numeric_limits<double>::denorm_min()})
    EXPECT_FALSE(SqliteRealText(v, ours)) << v;
}

TEST(SqliteRealText, RandomValuesReadAsSqliteWritesThem) {
  std::mt19937_64 random(20261214);
  int declined = 0, checked = 0;
  // Every bit pattern is as likely: all magnitudes, subnormals included;
  // most lie where SQLite writes the text.
  for (int i = 0; i < 300000; ++i) {
    const std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    Check(v, declined);
  }
  // Every magnitude the shortcut writes, evenly.
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> power(-30, 26);
  for (int i = 0; i < 300000; ++i) Check(mantissa(random) * std::pow(10.0, power(random)), declined);
  // Values as tables hold them: few decimals, sums, quotients, products.
  declined = 0;
  std::uniform_int_distribution<long long> whole(-10000000, 10000000);
  std::uniform_int_distribution<int> scale(0, 12), divisor(1, 999);
  for (int i = 0; i < 300000; ++i) {
    const double base = static_cast<double>(whole(random)) / std::pow(10.0, scale(random));
    Check(base, declined);
    Check(base / divisor(random), declined);
    Check(base * 1.25 + 0.1, declined);
    checked += 3;
  }
  // A few in a hundred are left to SQLite, no more.
  EXPECT_LT(declined, checked / 20);
}

}  // namespace
