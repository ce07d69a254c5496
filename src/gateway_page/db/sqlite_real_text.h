// The text SQLite gives a REAL value when it is read as text, written here
// instead of by SQLite's own formatter, which takes most of the time of a
// large read of numbers.
#pragma once

#include <string>

namespace dorvan::gateway {

// Sets `out` to SQLite's text of `value`: 15 significant digits, trailing
// zeros dropped but one digit kept after the point ("100.0"), the
// exponent form ("1.0e+15", "2.5e-07") from 1e15 on and below 1e-4. False,
// `out` unspecified, for a value whose text only SQLite can promise: zero,
// infinities, NaN, magnitudes below 1e-30 or from 1e27 on, and the rare
// value whose digits past the 15th lie next to a half, where SQLite's
// rounding is its own.
bool SqliteRealText(double value, std::string& out);

}  // namespace dorvan::gateway
