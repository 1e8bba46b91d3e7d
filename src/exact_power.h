// Powers that must come out exact: of ten (decimal digits, axis decades) and of
// the twelfth-octave ratio (the geometric law of the analysis grid). The C
// library's pow is not correctly rounded everywhere: mingw-w64's gives
// pow(10, -4) three units in the last place off, and pow(grid_ratio, k) up to
// thousands. These give the correctly rounded value on every platform, and so
// the same bits as glibc's pow, which rounds these correctly.
#pragma once

namespace qv {

// 10^e for a whole number e (as floor gives it) correctly rounded: from the
// table of the literals 1e-323 to 1e308, which the compiler rounds correctly;
// 0 below it, infinity above it, not a number for not a number.
double power_of_ten(double e);

// x^k for a whole number k, in double-double arithmetic (about 100 bits for
// |k| up to 10000) rounded once to a double: the correctly rounded value but
// where x^k lies within 2^-100 relative of a halfway point between doubles.
// Needs x above 0 and x^k, x^|k| and their squarings on the way within the
// normal range (above 1e-290 and below 1e290).
double integer_power(double x, long k);

}  // namespace qv
