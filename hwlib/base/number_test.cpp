#include "base/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Number, ZeroAndValidity) {
  struct Case {
    double x;
    bool zero, valid;
  } cases[] = {
      {0.0, true, true},
      {1e-16, true, true},
      {-1e-16, true, true},
      {2.220446049250313e-16, false, true},
      {-2.220446049250313e-16, false, true},
      {1.0, false, true},
      {9.99e19, false, true},
      {1e20, false, false},
      {-1e20, false, false},
      {kNaN, false, false},
      {kInf, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsZero(c.x), c.zero) << c.x;
    EXPECT_EQ(IsValid(c.x), c.valid) << c.x;
  }
  EXPECT_TRUE(IsZero(0));
  EXPECT_FALSE(IsZero(1));
  EXPECT_TRUE(IsZero(0L));
  EXPECT_FALSE(IsZero(-1L));
  EXPECT_TRUE(IsValid(-1));
  EXPECT_FALSE(IsValid(2147483647));
  EXPECT_TRUE(IsValid(2147483646L));
  EXPECT_FALSE(IsValid(9223372036854775807L));
}

TEST(Number, SetInvalidWritesSentinels) {
  double d = 1;
  int i = 1;
  long l = 1;
  SetInvalid(&d);
  SetInvalid(&i);
  SetInvalid(&l);
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  EXPECT_EQ(bits, 0x7FF8000000000000u);
  EXPECT_EQ(i, 0x7FFFFFFF);
  EXPECT_EQ(l, 0x7FFFFFFFFFFFFFFF);
  EXPECT_FALSE(IsValid(d));
  EXPECT_FALSE(IsValid(i));
  EXPECT_FALSE(IsValid(l));
}

TEST(Number, EqualDouble) {
  struct Case {
    double a, b;
    int power;
    bool want;
  } cases[] = {
      {0, 1e-9, 4, true},  // one side zero: below tol^2 = 1e-8
      {0, 2e-8, 4, false},
      {1e-9, 0, 4, true},
      {100, 100.01, 4, true},  // relative 5e-5 < 1e-4
      {100, 100.1, 4, false},
      {-100, -100.01, 4, true},
      {1.5, 1.5, 8, true},
      {1, 2, 0, true},  // tol 1: relative 1/3
      {kNaN, kNaN, 4, false},
      {kNaN, 1, 4, false},
      {kInf, kInf, 4, true},
      {kInf, 1e300, 4, false},
      {kInf, -kInf, 4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualDouble(c.a, c.b, c.power), c.want) << c.a << " " << c.b << " " << c.power;
  }
}

TEST(Number, RoundToStep) {
  struct Case {
    int value, step, left, right;
  } cases[] = {
      {7, 5, 5, 10},    {-7, 5, -10, -5}, {10, 5, 10, 10}, {-10, 5, -10, -10},
      {0, 5, 0, 0},     {1, 1, 1, 1},     {4, 5, 0, 5},    {-4, 5, -5, 0},
      {7, 0, 7, 7},  // no step: unchanged
      {-2147483647 - 1, -1, -2147483647 - 1, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundLeft(c.value, c.step), c.left) << c.value << "/" << c.step;
    EXPECT_EQ(RoundRight(c.value, c.step), c.right) << c.value << "/" << c.step;
  }
}

TEST(Number, PriceTickToDecimal) {
  struct Case {
    double tick;
    int want;
  } cases[] = {{5, 0}, {1, 0}, {0.5, 1}, {0.2, 1}, {0.1, 1}, {0.05, 2},
               {0.01, 2}, {0.005, 3}, {0.0001, 3}, {0, 3}, {kNaN, 3}};
  for (const Case& c : cases) EXPECT_EQ(PriceTickToDecimal(c.tick), c.want) << c.tick;
}

TEST(Number, StrToNumber) {
  struct Case {
    std::string text;
    double want;  // NaN: expect NaN
  } cases[] = {
      {"1.5", 1.5},     {"  -2", -2},      {"0x10", 16},      {"1e3", 1000},
      {"-inf", -kInf},  {"-1e999", -kInf}, {"1.5x", kNaN},    {"", kNaN},
      {"1e999", kNaN},  {"inf", kNaN},     {"nan", kNaN},     {"abc", kNaN},
      {"1.5 ", kNaN},   {std::string("1\0" "2", 3), kNaN},
  };
  for (const Case& c : cases) {
    double got = StrToNumber(c.text);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.text << " gave " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

}  // namespace
