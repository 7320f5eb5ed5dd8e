#include "base/number.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr int kIntInvalid = std::numeric_limits<int>::max();
constexpr long kLongInvalid = std::numeric_limits<long>::max();

}  // namespace

bool IsZero(double x) { return -kEpsilon < x && x < kEpsilon; }
bool IsZero(int x) { return x == 0; }
bool IsZero(long x) { return x == 0; }

bool IsValid(double x) { return !std::isnan(x) && -1e20 < x && x < 1e20; }
bool IsValid(int x) { return x != kIntInvalid; }
bool IsValid(long x) { return x != kLongInvalid; }

void SetInvalid(double* x) { *x = std::numeric_limits<double>::quiet_NaN(); }
void SetInvalid(int* x) { *x = kIntInvalid; }
void SetInvalid(long* x) { *x = kLongInvalid; }

bool EqualDouble(double a, double b, int power) {
  const double tol = std::pow(0.1, power);
  if (a == b) return true;
  const double d = std::fabs(a - b);
  if (a * b == 0) return d < tol * tol;
  return d / (std::fabs(a) + std::fabs(b)) < tol;
}

// Both work in 64 bits: INT_MIN % -1 traps in 32 bits, and a value near the
// int limits may step past them (the result then wraps).
int RoundLeft(int value, int step) {
  if (step == 0) return value;
  const int64_t v = value;
  const int64_t r = v % step;
  if (r == 0) return value;
  return static_cast<int>(v < 0 ? v - r - step : v - r);
}

int RoundRight(int value, int step) {
  if (step == 0) return value;
  const int64_t v = value;
  const int64_t r = v % step;
  if (r == 0) return value;
  return static_cast<int>(v < 0 ? v - r : v + step - r);
}

int PriceTickToDecimal(double tick) {
  if (tick >= 1) return 0;
  if (tick >= 0.1) return 1;
  if (tick >= 0.01) return 2;
  return 3;
}

double StrToNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  if (end == begin || end != begin + text.size() || value > DBL_MAX) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return value;
}
