// Number helpers of record fields: invalid-value sentinels, tolerant comparison,
// rounding to a step and text parsing. Global namespace, as the records use them.
#pragma once

#include <string>

// Sentinels: a quiet NaN for doubles, 2147483647 for int, 9223372036854775807
// for long.

// |x| below the double epsilon 2^-52 (strict); NaN is not zero.
bool IsZero(double x);
bool IsZero(int x);
bool IsZero(long x);

// Not the sentinel; a double must also be a number strictly inside (-1e20, 1e20).
bool IsValid(double x);
bool IsValid(int x);
bool IsValid(long x);

// Writes the sentinel of the pointed-to type.
void SetInvalid(double* x);
void SetInvalid(int* x);
void SetInvalid(long* x);

// a and b agree within tol = 0.1^power: exactly equal, or, when one of them is
// zero, closer than tol^2, otherwise a relative difference |a-b|/(|a|+|b|) below
// tol. NaN never agrees.
bool EqualDouble(double a, double b, int power);

// value rounded to a multiple of step: RoundLeft toward minus infinity,
// RoundRight toward plus infinity (for a positive step). A step of 0 returns
// value unchanged.
int RoundLeft(int value, int step);
int RoundRight(int value, int step);

// Decimal places shown for a price tick: 0 from 1 up, 1 from 0.1, 2 from 0.01,
// else 3 (NaN too).
int PriceTickToDecimal(double tick);

// The whole text as a number (strtod forms: sign, decimal, hexadecimal, inf,
// nan). NaN when nothing is parsed, anything is left over, or the value is
// above the largest finite double; negative infinity comes back as such.
double StrToNumber(const std::string& text);
