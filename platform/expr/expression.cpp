/*
 * Compiles a formula text into a tree of nodes and evaluates that tree on demand. CompileTree
 * checks the length, Lex makes tokens, and Parser resolves names, settles types and folds
 * constants while it builds the tree that Expression keeps. Evaluation recurses through EvalF,
 * EvalI and EvalS, chosen by a node's type, with null shown as NaN, false and nullptr. There are
 * two dialects: rules over symbol tables and column expressions over a ColumnTable, told apart by
 * whether the column table pointer is null. Nodes point into the caller's variables and cells,
 * which must outlive the expression. Text operations write into the nodes, so two threads must not
 * evaluate one expression at once.
 */
#include "expr/expression.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace lm::expr {

// The order matters in one place: Parser::Binary tests the range kEq to kGe and maps it onto kIEq
// to kIGe by offset, so both runs must stay contiguous and in the same order.
enum class Op {
  kConst, kVar, kTextVar, kCell, kNow, kToday,
  kToFloat, kToInteger, kToText,
  kNeg, kAdd, kSub, kMul, kDiv, kMod, kPow,
  kINeg, kIAdd, kISub, kIMul, kIMod,
  kEq, kNe, kLt, kLe, kGt, kGe,
  kIEq, kINe, kILt, kILe, kIGt, kIGe,
  kTextEq, kTextNe, kTextLt, kTextLe, kTextGt, kTextGe, kTextIn, kTextLike, kTextILike,
  kAnd, kNand, kOr, kNor, kXor, kXnor, kNot, kIsNull, kIsNotNull,
  kCond,
  kAbs, kCeil, kFloor, kRound, kTrunc, kFrac, kSgn, kSqrt, kExp, kLog, kLog10,
  kRoundN, kEqual, kNEqual, kClamp, kInRange,
  kMin, kMax, kAvg, kSum, kProduct,
  kIAbs, kIMin, kIMax,
  kBucket, kIBucket, kTimeBucket,
  kConcat, kUpper, kLower, kLength,
  // A variable compared with a constant, the commonest shape of a rule, in one node.
  kVarEqC, kVarNeC, kVarLtC, kVarLeC, kVarGtC, kVarGeC,
};

// A node's value is of its type: floats through EvalF, texts through EvalS, every other type
// through EvalI.
struct Node {
  // With the defaults a new Node is the float literal 0. FloatConst and the parser's constants
  // rely on this and set just what differs.
  Op op = Op::kConst;
  Type type = Type::kFloat;
  double value = 0;        // float constant (NaN: null), fused comparison constant
  int64_t ivalue = 0;      // integer-typed constant; a whole number literal's value
  bool valid = true;       // of an integer-typed or text constant
  bool whole = false;      // a number literal without fraction that fits int64
  char unit = 0;           // of kTimeBucket
  // The three pointers are borrowed and read at each evaluation, so a changed variable or cell
  // takes effect without compiling again.
  const double* var = nullptr;
  const std::string* text_var = nullptr;
  const Datum* cell = nullptr;
  std::string text;                 // text constant
  // Mutable because evaluation takes a const Node. The next evaluation of this node overwrites it,
  // so a pointer returned by EvalS must be used or copied before then.
  mutable std::string scratch;      // the value of a text operation
  std::vector<std::unique_ptr<Node>> kids;
};

namespace {

constexpr double kEpsilon = 1e-10;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kDayMs = 86'400'000;

// Declared ahead because the three evaluators call one another: a comparison of floats is an
// integer-typed node over float children, and a length is one over a text.
double EvalF(const Node& n);
bool EvalI(const Node& n, int64_t* out);
const std::string* EvalS(const Node& n);

// Covers every type that goes through EvalI, booleans included. IntegerLike below is narrower and
// leaves booleans out.
bool IsIntegerType(Type t) { return t != Type::kFloat && t != Type::kText; }

// Any non-text node as a number. Forced inline: it is the step of every evaluation, and the
// compiler keeps it out of line for its calls back into EvalF.
[[gnu::always_inline]] inline double F(const Node& n) {
  // Variables come first because they need just one load and no look at the type.
  if (n.op == Op::kVar) return *n.var;
  if (n.op == Op::kCell) {
    // A float cell is read as it is, without a look at valid, so its null has to be NaN already.
    // The other cell types carry their null in valid.
    if (n.type == Type::kFloat) return n.cell->number;
    return n.cell->valid ? static_cast<double>(n.cell->integer) : kNaN;
  }
  if (n.type == Type::kFloat) return n.op == Op::kConst ? n.value : EvalF(n);
  int64_t v;
  // A double holds whole numbers exactly up to 2^53, so larger integers may be rounded here.
  // Integer operations therefore stay in EvalI where the types allow it.
  return EvalI(n, &v) ? static_cast<double>(v) : kNaN;
}

// Truth: a number is true unless 0 (NaN is true); an integer-typed null is false.
inline bool T(const Node& n) {
  if (n.type == Type::kFloat) return IsTrue(F(n));
  int64_t v;
  return EvalI(n, &v) && v != 0;
}

inline int64_t B(bool v) { return v ? 1 : 0; }

// Ordered comparison that is false whenever a side is NaN.
inline bool Ordered(double a, double b) { return !std::isnan(a) && !std::isnan(b); }

// ASCII only and free of the locale: bytes of multi-byte characters pass through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Glob match of * (any run) and ? (one byte), iterative with one backtrack point.
bool Like(const std::string& s, const std::string& p, bool fold) {
  // star is the place of the last * seen and mark the text position up to which that * has
  // swallowed. For "abcbd" against "a*bd", b matches at 1 but c is not d, so mark moves to 2 and
  // then to 3, where "bd" fits.
  size_t si = 0, pi = 0, star = std::string::npos, mark = 0;
  auto eq = [fold](char a, char b) { return fold ? Lower(a) == Lower(b) : a == b; };
  while (si < s.size()) {
    // A * in the pattern is kept out of the literal comparison, so it acts as a wildcard even when
    // the text has a * at that place.
    if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && eq(p[pi], s[si])))) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string::npos) {
      // Lets the last * take one more byte and retries from there. Going back to an earlier * is
      // not needed: whatever it could take more of, the last one can take as well.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The text is used up. Stars left at the end were skipped as empty runs, and anything else left
  // in the pattern means no match.
  return pi == p.size();
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. NaN takes the second branch and stays
// NaN.
double Round(double v) { return v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5); }

double RoundN(double v, double digits) {
  const double p10 = std::pow(10.0, std::floor(digits));
  return v < 0 ? std::ceil(v * p10 - 0.5) / p10 : std::floor(v * p10 + 0.5) / p10;
}

// The tolerance is 1e-10 for magnitudes up to 1 and grows with the larger operand above that, to
// 1e-4 at a million. With a NaN operand the comparison is false, so the two are not equal.
bool NearlyEqual(double a, double b) {
  return std::abs(a - b) <= std::max(1.0, std::max(std::abs(a), std::abs(b))) * kEpsilon;
}

// C++ division drops towards zero, which would put times before 1970 into the wrong bucket: -1 /
// 1000 is 0, while the floor is -1. The divisor must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  // An era is 400 years or 146097 days, after which the calendar repeats. The shift by 399 makes
  // the division round down for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. The formula (153 * months + 2) / 5 yields the days before a month: one
  // month after March it is 155 / 5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 1 March of year 0 to 1970-01-01. That date itself gives 4 *
  // 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // Moves the origin to 1 March of year 0, the reverse of the last step of DaysFromCivil.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days gathered so far within the era, so that the division by 365 gives the
  // right year even on an era's last day.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0. Values of 10 and 11 are January and February, which belong to
  // the next calendar year, hence the correction when the year is put together.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Milliseconds far beyond any calendar a viewer shows are refused rather than computed with
// overflowing day arithmetic.
constexpr int64_t kMaxCalendarMs = int64_t{1} << 52;

// Rounds a time down to the start of its unit. False means the result is null; EvalI passes it on
// as such.
bool TimeBucket(int64_t ms, char unit, int64_t* out) {
  switch (unit) {
    case 's': *out = FloorDiv(ms, 1000) * 1000; return true;
    case 'm': *out = FloorDiv(ms, 60'000) * 60'000; return true;
    case 'h': *out = FloorDiv(ms, 3'600'000) * 3'600'000; return true;
    default: break;
  }
  // Units from a day upwards use the calendar conversion, so the range is limited before it is
  // reached.
  if (ms > kMaxCalendarMs || ms < -kMaxCalendarMs) return false;
  int64_t days = FloorDiv(ms, kDayMs);
  if (unit == 'W') {
    // Steps back to Monday. Adding 7 keeps the sum positive for days before 1970, and 3 is the
    // distance of a Thursday from Monday: day 0 goes back to day -3, 1969-12-29.
    days -= ((days % 7) + 7 + 3) % 7;  // 1970-01-01 was a Thursday
  } else if (unit == 'M' || unit == 'Y') {
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, &y, &m, &d);
    // Day 1 of the same month, or of January for a year. The unit 'D' needs neither branch because
    // days is already a floor.
    days = DaysFromCivil(y, unit == 'Y' ? 1 : m, 1);
  }
  *out = days * kDayMs;
  return true;
}

// Counts from the Unix epoch without a time zone, so now() and today() follow UTC, and the day
// changes at UTC midnight.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// v must be below 100, or the first character is no digit.
void AppendTwo(std::string* out, unsigned v) {
  out->push_back(static_cast<char>('0' + v / 10));
  out->push_back(static_cast<char>('0' + v % 10));
}

// "YYYY-MM-DD", and for a datetime " HH:MM:SS" with ".mmm" when not on a whole second.
std::string TimeText(int64_t ms, bool with_time) {
  // Too far out for a calendar date, so the plain number of milliseconds becomes the text.
  if (ms > kMaxCalendarMs || ms < -kMaxCalendarMs) return std::to_string(ms);
  const int64_t days = FloorDiv(ms, kDayMs);
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  std::string out = std::to_string(y);
  out.push_back('-');
  AppendTwo(&out, m);
  out.push_back('-');
  AppendTwo(&out, d);
  if (!with_time) return out;
  // Not negative, thanks to the floor: -1 ms is day -1 with 86399999 ms into it, written as
  // 1969-12-31 23:59:59.999.
  const int64_t in_day = ms - days * kDayMs;
  out.push_back(' ');
  AppendTwo(&out, static_cast<unsigned>(in_day / 3'600'000));
  out.push_back(':');
  AppendTwo(&out, static_cast<unsigned>(in_day / 60'000 % 60));
  out.push_back(':');
  AppendTwo(&out, static_cast<unsigned>(in_day / 1000 % 60));
  if (in_day % 1000 != 0) {
    // Adding 1000 keeps leading zeros: 7 ms becomes "1007", and the three characters after the
    // first give "007".
    const std::string frac = std::to_string(1000 + in_day % 1000);
    out.push_back('.');
    out.append(frac, 1, 3);
  }
  return out;
}

// std::to_chars without a precision writes the shortest text that reads back as the same double,
// so 0.1 stays "0.1" and 2.0 becomes "2". 32 bytes are enough for a double in that form.
std::string FloatText(double v) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

// The text of any node's value; false for null.
bool AsText(const Node& n, std::string* out) {
  if (n.type == Type::kText) {
    const std::string* s = EvalS(n);
    if (s == nullptr) return false;
    *out = *s;
    return true;
  }
  if (n.type == Type::kFloat) {
    const double v = F(n);
    if (std::isnan(v)) return false;
    *out = FloatText(v);
    return true;
  }
  int64_t v;
  if (!EvalI(n, &v)) return false;
  // The types left here share the int64 value and differ just in how it is written. A whole number
  // literal is still a float at this point and took the branch above.
  switch (n.type) {
    case Type::kBool: *out = v != 0 ? "true" : "false"; break;
    case Type::kDate: *out = TimeText(v, false); break;
    case Type::kDateTime: *out = TimeText(v, true); break;
    default: *out = std::to_string(v); break;
  }
  return true;
}

// The complete text must be the number: "12a", " 12", "+12" and values beyond int64 fail. *out may
// hold the leading digits even then, so the result has to be checked.
bool ParseInteger(const std::string& s, int64_t* out) {
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, *out);
  return ec == std::errc() && ptr == end && !s.empty();
}

double ParseFloat(const std::string& s) {
  if (s.empty()) return kNaN;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // strtod must have used the text to its end; with something left over, such as a trailing space,
  // the value is null.
  return end == s.c_str() + s.size() ? v : kNaN;
}

// Truncation of a float to int64; false for NaN and values out of range.
bool FloatToInteger(double v, int64_t* out) {
  // The bounds are -2^63 and 2^63, both exact as doubles. The upper one is excluded because int64
  // ends at 2^63 - 1. The negated form also turns NaN away, which would make the cast undefined.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

// For float nodes. Null needs no test in the arithmetic, as NaN carries through it. Dividing by
// zero is no error either: 1 / 0 gives infinity and 0 / 0 gives NaN.
double EvalF(const Node& n) {
  const auto& k = n.kids;
  switch (n.op) {
    case Op::kConst: return n.value;
    case Op::kVar: return *n.var;
    case Op::kCell: return n.cell->number;
    case Op::kToFloat: {
      if (k[0]->type != Type::kText) return F(*k[0]);
      const std::string* s = EvalS(*k[0]);
      // A text that is not a number becomes null, not an error.
      return s == nullptr ? kNaN : ParseFloat(*s);
    }
    case Op::kNeg: return -F(*k[0]);
    case Op::kAdd: return F(*k[0]) + F(*k[1]);
    case Op::kSub: return F(*k[0]) - F(*k[1]);
    case Op::kMul: return F(*k[0]) * F(*k[1]);
    case Op::kDiv: return F(*k[0]) / F(*k[1]);
    // Takes the sign of the dividend, as the integer version does: -7 % 3 is -1.
    case Op::kMod: return std::fmod(F(*k[0]), F(*k[1]));
    case Op::kPow: return std::pow(F(*k[0]), F(*k[1]));
    // Evaluates the chosen branch alone.
    case Op::kCond: return T(*k[0]) ? F(*k[1]) : F(*k[2]);
    case Op::kAbs: return std::abs(F(*k[0]));
    case Op::kCeil: return std::ceil(F(*k[0]));
    case Op::kFloor: return std::floor(F(*k[0]));
    case Op::kRound: return Round(F(*k[0]));
    case Op::kTrunc: return std::trunc(F(*k[0]));
    case Op::kFrac: {
      const double v = F(*k[0]);
      // Keeps the sign: -1.25 gives -0.25.
      return v - std::trunc(v);
    }
    case Op::kSgn: {
      const double v = F(*k[0]);
      return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0);
    }
    case Op::kSqrt: return std::sqrt(F(*k[0]));
    case Op::kExp: return std::exp(F(*k[0]));
    case Op::kLog: return std::log(F(*k[0]));
    case Op::kLog10: return std::log10(F(*k[0]));
    case Op::kRoundN: return RoundN(F(*k[0]), F(*k[1]));
    case Op::kClamp: {
      // The value is the middle argument: clamp(0, 12, 10) gives 10. A NaN value fails both
      // comparisons and comes back as NaN.
      const double lo = F(*k[0]), v = F(*k[1]), hi = F(*k[2]);
      return v < lo ? lo : (v > hi ? hi : v);
    }
    case Op::kMin:
    case Op::kMax: {
      double r = F(*k[0]);
      for (size_t i = 1; i < k.size(); ++i) {
        const double v = F(*k[i]);
        r = n.op == Op::kMin ? std::min(r, v) : std::max(r, v);
      }
      return r;
    }
    case Op::kAvg:
    case Op::kSum: {
      double r = 0;
      for (const auto& kid : k) r += F(*kid);
      // There is at least one child, because the function table asks for one argument or more.
      return n.op == Op::kAvg ? r / static_cast<double>(k.size()) : r;
    }
    case Op::kProduct: {
      double r = 1;
      for (const auto& kid : k) r *= F(*kid);
      return r;
    }
    case Op::kBucket: {
      const double size = F(*k[1]);
      // bucket(17, 5) is floor(3.4) * 5 = 15, and bucket(-3, 5) is -5. A size of 0 ends in NaN,
      // which is null.
      return std::floor(F(*k[0]) / size) * size;
    }
    default: break;
  }
  return kNaN;
}

bool CompareInts(Op op, const Node& a, const Node& b) {
  int64_t x, y;
  // A null on either side makes the comparison false, even for !=.
  if (!EvalI(a, &x) || !EvalI(b, &y)) return false;
  switch (op) {
    case Op::kIEq: return x == y;
    case Op::kINe: return x != y;
    case Op::kILt: return x < y;
    case Op::kILe: return x <= y;
    case Op::kIGt: return x > y;
    default: return x >= y;
  }
}

bool CompareTexts(Op op, const Node& a, const Node& b) {
  // Both pointers are in use together, which works because each text operation writes to the
  // scratch of its own node.
  const std::string* x = EvalS(a);
  const std::string* y = EvalS(b);
  if (x == nullptr || y == nullptr) return false;
  switch (op) {
    case Op::kTextEq: return *x == *y;
    case Op::kTextNe: return *x != *y;
    case Op::kTextLt: return *x < *y;
    case Op::kTextLe: return *x <= *y;
    case Op::kTextGt: return *x > *y;
    case Op::kTextGe: return *x >= *y;
    // A substring test: 'ab' in 'cabd' is true, and so is an empty text in any text that is not
    // null.
    case Op::kTextIn: return y->find(*x) != std::string::npos;
    // The pattern is the right-hand side.
    case Op::kTextLike: return Like(*x, *y, false);
    default: return Like(*x, *y, true);
  }
}

bool IsNull(const Node& n) {
  if (n.type == Type::kFloat) return std::isnan(F(n));
  if (n.type == Type::kText) return EvalS(n) == nullptr;
  int64_t v;
  return !EvalI(n, &v);
}

// Integer results: *out and true, or false for null (overflow included).
bool EvalI(const Node& n, int64_t* out) {
  // *out may be written even when the result is false, for instance after an overflow, so callers
  // must test the result before they use the value.
  const auto& k = n.kids;
  int64_t a, b;
  switch (n.op) {
    case Op::kConst: *out = n.ivalue; return n.valid;
    case Op::kCell: *out = n.cell->integer; return n.cell->valid;
    // Read at each evaluation, so two calls of now() in one expression may differ.
    case Op::kNow: *out = NowMs(); return true;
    case Op::kToday: *out = FloorDiv(NowMs(), kDayMs) * kDayMs; return true;
    case Op::kToInteger:
      // Cuts towards zero: 2.9 gives 2 and -2.9 gives -2. The text '2.9' instead gives null,
      // because ParseInteger stops at the point.
      if (k[0]->type == Type::kFloat) return FloatToInteger(F(*k[0]), out);
      if (k[0]->type == Type::kText) {
        const std::string* s = EvalS(*k[0]);
        return s != nullptr && ParseInteger(*s, out);
      }
      return EvalI(*k[0], out);
    case Op::kINeg:
      if (!EvalI(*k[0], &a)) return false;
      // Subtracting from zero lets the builtin report the one value that has no positive
      // counterpart, the int64 minimum.
      return !__builtin_sub_overflow(int64_t{0}, a, out);
    // The chain stops at the first null operand, so a and b are set by the time the builtin reads
    // them. It returns true on overflow, which becomes null.
    case Op::kIAdd: return EvalI(*k[0], &a) && EvalI(*k[1], &b) && !__builtin_add_overflow(a, b, out);
    case Op::kISub: return EvalI(*k[0], &a) && EvalI(*k[1], &b) && !__builtin_sub_overflow(a, b, out);
    case Op::kIMul: return EvalI(*k[0], &a) && EvalI(*k[1], &b) && !__builtin_mul_overflow(a, b, out);
    case Op::kIMod:
      // A zero divisor gives null. The divisor -1 has its own path below because the int64 minimum
      // % -1 is undefined in C++, though the remainder is 0 for every dividend.
      if (!EvalI(*k[0], &a) || !EvalI(*k[1], &b) || b == 0) return false;
      *out = b == -1 ? 0 : a % b;
      return true;
    case Op::kIAbs:
      if (!EvalI(*k[0], &a) || a == std::numeric_limits<int64_t>::min()) return false;
      *out = a < 0 ? -a : a;
      return true;
    case Op::kIMin:
    case Op::kIMax:
      if (!EvalI(*k[0], out)) return false;
      for (size_t i = 1; i < k.size(); ++i) {
        // One null argument makes the whole result null, even if *out already holds a value.
        if (!EvalI(*k[i], &a)) return false;
        *out = n.op == Op::kIMin ? std::min(*out, a) : std::max(*out, a);
      }
      return true;
    case Op::kIBucket:
      if (!EvalI(*k[0], &a) || !EvalI(*k[1], &b) || b <= 0) return false;
      // The bucket's start can lie below the int64 range for values near its lower end, so the
      // product is checked as well.
      return !__builtin_mul_overflow(FloorDiv(a, b), b, out);
    case Op::kTimeBucket: return EvalI(*k[0], &a) && TimeBucket(a, n.unit, out);
    case Op::kLength: {
      // Counts bytes, so a character of three bytes in UTF-8 adds 3.
      const std::string* s = EvalS(*k[0]);
      if (s == nullptr) return false;
      *out = static_cast<int64_t>(s->size());
      return true;
    }
    case Op::kCond: return T(*k[0]) ? EvalI(*k[1], out) : EvalI(*k[2], out);
    default: break;
  }
  // Booleans: never null.
  bool r = false;
  // A null operand makes a comparison false rather than null. Conditions, constants and cells of
  // boolean type returned above and can still be null.
  switch (n.op) {
    case Op::kNot: r = !T(*k[0]); break;
    case Op::kEq: r = F(*k[0]) == F(*k[1]); break;
    case Op::kNe: {
      const double x = F(*k[0]), y = F(*k[1]);
      // Plain != is true when a side is NaN. Ordered makes it false, in line with the integer and
      // text comparisons.
      r = Ordered(x, y) && x != y;
      break;
    }
    case Op::kLt: r = F(*k[0]) < F(*k[1]); break;
    case Op::kLe: r = F(*k[0]) <= F(*k[1]); break;
    case Op::kGt: r = F(*k[0]) > F(*k[1]); break;
    case Op::kGe: r = F(*k[0]) >= F(*k[1]); break;
    case Op::kIEq: case Op::kINe: case Op::kILt: case Op::kILe: case Op::kIGt: case Op::kIGe:
      r = CompareInts(n.op, *k[0], *k[1]);
      break;
    case Op::kTextEq: case Op::kTextNe: case Op::kTextLt: case Op::kTextLe: case Op::kTextGt: case Op::kTextGe:
    case Op::kTextIn: case Op::kTextLike: case Op::kTextILike:
      r = CompareTexts(n.op, *k[0], *k[1]);
      break;
    // C++ short-circuits here, so the right side is not evaluated when the left one decides.
    case Op::kAnd: r = T(*k[0]) && T(*k[1]); break;
    case Op::kNand: r = !(T(*k[0]) && T(*k[1])); break;
    case Op::kOr: r = T(*k[0]) || T(*k[1]); break;
    case Op::kNor: r = !(T(*k[0]) || T(*k[1])); break;
    case Op::kXor: r = T(*k[0]) != T(*k[1]); break;
    case Op::kXnor: r = T(*k[0]) == T(*k[1]); break;
    case Op::kIsNull: r = IsNull(*k[0]); break;
    case Op::kIsNotNull: r = !IsNull(*k[0]); break;
    case Op::kEqual: r = NearlyEqual(F(*k[0]), F(*k[1])); break;
    case Op::kNEqual: r = !NearlyEqual(F(*k[0]), F(*k[1])); break;
    case Op::kInRange: {
      const double lo = F(*k[0]), v = F(*k[1]), hi = F(*k[2]);
      // Both ends belong to the range, and a NaN in one of the three makes it false.
      r = lo <= v && v <= hi;
      break;
    }
    // The fused nodes have no children: variable and constant sit in the node itself, so nothing
    // is called to get them.
    case Op::kVarEqC: r = *n.var == n.value; break;
    case Op::kVarNeC: r = Ordered(*n.var, n.value) && *n.var != n.value; break;
    case Op::kVarLtC: r = *n.var < n.value; break;
    case Op::kVarLeC: r = *n.var <= n.value; break;
    case Op::kVarGtC: r = *n.var > n.value; break;
    case Op::kVarGeC: r = *n.var >= n.value; break;
    default: return false;
  }
  *out = B(r);
  return true;
}

// Text results: the value, or null. Operations write their value into the node's scratch.
const std::string* EvalS(const Node& n) {
  // The returned pointer may lead to the node's own text, the caller's variable, the cell or a
  // scratch string. It stays the property of its owner.
  const auto& k = n.kids;
  switch (n.op) {
    case Op::kConst: return n.valid ? &n.text : nullptr;
    case Op::kTextVar: return n.text_var;
    case Op::kCell: return n.cell->text;
    case Op::kCond: return T(*k[0]) ? EvalS(*k[1]) : EvalS(*k[2]);
    case Op::kToText: return AsText(*k[0], &n.scratch) ? &n.scratch : nullptr;
    case Op::kConcat: {
      // Built aside and moved into scratch at the end. A null part makes the whole text null.
      std::string joined;
      std::string part;
      for (const auto& kid : k) {
        if (!AsText(*kid, &part)) return nullptr;
        joined += part;
      }
      n.scratch = std::move(joined);
      return &n.scratch;
    }
    case Op::kUpper:
    case Op::kLower: {
      const std::string* s = EvalS(*k[0]);
      if (s == nullptr) return nullptr;
      n.scratch = *s;
      for (char& c : n.scratch) c = n.op == Op::kUpper ? Upper(c) : Lower(c);
      return &n.scratch;
    }
    default: break;
  }
  return nullptr;
}

// ---- lexing ----

enum class Tok { kNumber, kText, kName, kColumn, kPunct, kEnd };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // name as written, punctuation, the decoded text literal, a column name
  double number = 0;
  bool whole = false;
  // Holds the value just when whole is true.
  int64_t integer = 0;
  size_t pos = 0;  // 1-based byte position
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string At(const std::string& problem, size_t pos) { return problem + " at position " + std::to_string(pos); }

// Turns the text into tokens. On success the list ends with a kEnd token, which the parser needs
// to stop at; on failure *out may hold the tokens read so far. columns switches on comments,
// column names, braces and semicolons.
bool Lex(std::string_view s, bool columns, std::vector<Token>* out, Diagnostic* error) {
  size_t i = 0;
  auto fail = [&](const std::string& problem, size_t pos) {
    *error = Diagnostic{problem, pos + 1};
    return false;
  };
  while (true) {
    while (true) {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
      // Loops, since blanks or another comment may follow a comment. In a rule, // is left to be
      // read as two division signs, which the parser refuses.
      if (!columns || s.substr(i, 2) != "//") break;
      while (i < s.size() && s[i] != '\n') ++i;
    }
    Token t;
    t.pos = i + 1;
    if (i >= s.size()) {
      t.kind = Tok::kEnd;
      out->push_back(std::move(t));
      return true;
    }
    // Tested before a token is read, so the closing kEnd does not count towards the limit. The cap
    // also bounds the depth of trees built from long operator chains.
    if (out->size() >= kMaxExpressionTokens) {
      return fail("more than " + std::to_string(kMaxExpressionTokens) + " tokens", i);
    }
    const char c = s[i];
    if (IsDigit(c) || (c == '.' && i + 1 < s.size() && IsDigit(s[i + 1]))) {
      const size_t start = i;
      bool whole = true;
      while (i < s.size() && IsDigit(s[i])) ++i;
      if (i < s.size() && s[i] == '.') {
        // A point or an exponent makes the literal a float for good: beside an integer column, 2
        // keeps integer arithmetic and 2.0 does not.
        whole = false;
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i;
      }
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        whole = false;
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j >= s.size() || !IsDigit(s[j])) return fail("malformed number", start);
        while (j < s.size() && IsDigit(s[j])) ++j;
        i = j;
      }
      // Catches forms such as 2x, 1.2.3 and 5'a', where the number would otherwise end silently
      // and a new token begin.
      if (i < s.size() && (IsLetter(s[i]) || s[i] == '_' || s[i] == '.' || s[i] == '\'')) {
        return fail("a number directly followed by '" + std::string(1, s[i]) + "' (implicit multiplication)", i);
      }
      t.kind = Tok::kNumber;
      const std::string digits(s.substr(start, i - start));
      t.number = std::strtod(digits.c_str(), nullptr);
      // A whole number beyond int64, such as 9223372036854775808, stays a float literal.
      t.whole = whole && ParseInteger(digits, &t.integer);
      out->push_back(std::move(t));
      continue;
    }
    if (IsLetter(c)) {
      const size_t start = i;
      while (i < s.size() && (IsLetter(s[i]) || IsDigit(s[i]) || s[i] == '_')) ++i;
      t.kind = Tok::kName;
      // Keeps the spelling for messages; the parser compares in lower case.
      t.text = std::string(s.substr(start, i - start));
      out->push_back(std::move(t));
      continue;
    }
    if (c == '"' && columns) {
      // A column name as the viewer writes it: up to the first quote not after a backslash,
      // taken as written.
      const size_t start = i++;
      while (i < s.size() && s[i] != '\n' && s[i] != '\r' && !(s[i] == '"' && s[i - 1] != '\\')) ++i;
      // A column name must end on the line where it starts.
      if (i >= s.size() || s[i] != '"') return fail("unterminated column name", start);
      if (i == start + 1) return fail("empty column name", start);
      t.kind = Tok::kColumn;
      t.text = std::string(s.substr(start + 1, i - start - 1));
      ++i;
      out->push_back(std::move(t));
      continue;
    }
    if (c == '\'') {
      const size_t start = i++;
      std::string text;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '\\') {
          if (i + 1 < s.size() && (s[i + 1] == '\'' || s[i + 1] == '\\')) {
            text += s[i + 1];
            i += 2;
            continue;
          }
          return fail("invalid escape in text", i);
        }
        if (s[i] == '\'') {
          closed = true;
          ++i;
          break;
        }
        text += s[i++];
      }
      if (!closed) return fail("unterminated text", start);
      if (i < s.size() && s[i] == '[') return fail("text ranges are not allowed", i);
      t.kind = Tok::kText;
      t.text = std::move(text);
      out->push_back(std::move(t));
      continue;
    }
    auto starts = [&](std::string_view p) { return s.substr(i, p.size()) == p; };
    // Refused operators are tested before the shorter ones they start with. Otherwise <=> would be
    // read as <= and >, and := as two marks, with a less clear message from the parser.
    if (starts("<=>")) return fail("swap is not allowed", i);
    for (std::string_view a : {":=", "+=", "-=", "*=", "/=", "%="}) {
      if (starts(a)) return fail("assignment is not allowed", i);
    }
    std::string_view punct;
    // Two-character operators come before single ones, so <= is not split into < and =.
    for (std::string_view p : {"==", "!=", "<>", "<=", ">="}) {
      if (starts(p)) {
        punct = p;
        break;
      }
    }
    if (punct.empty()) {
      switch (c) {
        case '+': case '-': case '*': case '/': case '%': case '^': case '(': case ')': case ',':
        case '?': case ':': case '=': case '<': case '>': case '&': case '|':
          punct = s.substr(i, 1);
          break;
        case ';':
          if (columns) {
            punct = s.substr(i, 1);
            break;
          }
          return fail("statement lists are not allowed", i);
        case '{': case '}':
          if (columns) {
            punct = s.substr(i, 1);
            break;
          }
          return fail("blocks are not allowed", i);
        case '~': return fail("blocks are not allowed", i);
        case '[': case ']': return fail("vectors and indexing are not allowed", i);
        default: {
          // Unsigned, because char may be signed and a byte above 0x7f would then be reported as a
          // negative number.
          const unsigned char u = static_cast<unsigned char>(c);
          if (u >= 0x20 && u < 0x7f) return fail(std::string("unexpected character '") + c + "'", i);
          return fail("unexpected byte " + std::to_string(u), i);
        }
      }
    }
    t.kind = Tok::kPunct;
    t.text = std::string(punct);
    i += punct.size();
    out->push_back(std::move(t));
  }
}

// ---- parsing ----

// Functions whose result type follows from their arguments; their typing is in Parser::Call.
struct FunctionInfo {
  std::string_view name;
  Op op;
  int min_args;
  int max_args;  // -1: any number
};

// Names are in lower case, as FindFunction gets a lowered name. if is not listed, because it has
// its own syntax in Parser::If.
constexpr FunctionInfo kFunctions[] = {
    {"abs", Op::kAbs, 1, 1},         {"ceil", Op::kCeil, 1, 1},       {"floor", Op::kFloor, 1, 1},
    {"round", Op::kRound, 1, 1},     {"trunc", Op::kTrunc, 1, 1},     {"frac", Op::kFrac, 1, 1},
    {"sgn", Op::kSgn, 1, 1},         {"sqrt", Op::kSqrt, 1, 1},       {"exp", Op::kExp, 1, 1},
    {"log", Op::kLog, 1, 1},         {"log10", Op::kLog10, 1, 1},     {"roundn", Op::kRoundN, 2, 2},
    {"pow", Op::kPow, 2, 2},         {"equal", Op::kEqual, 2, 2},     {"nequal", Op::kNEqual, 2, 2},
    {"clamp", Op::kClamp, 3, 3},     {"inrange", Op::kInRange, 3, 3}, {"min", Op::kMin, 1, -1},
    {"max", Op::kMax, 1, -1},        {"avg", Op::kAvg, 1, -1},        {"sum", Op::kSum, 1, -1},
    {"mul", Op::kProduct, 1, -1},    {"concat", Op::kConcat, 1, -1},  {"upper", Op::kUpper, 1, 1},
    {"lower", Op::kLower, 1, 1},     {"length", Op::kLength, 1, 1},   {"bucket", Op::kBucket, 2, 2},
    {"now", Op::kNow, 0, 0},         {"today", Op::kToday, 0, 0},     {"is_null", Op::kIsNull, 1, 1},
    {"is_not_null", Op::kIsNotNull, 1, 1}, {"integer", Op::kToInteger, 1, 1}, {"float", Op::kToFloat, 1, 1},
    {"string", Op::kToText, 1, 1},
};

const FunctionInfo* FindFunction(const std::string& lower) {
  for (const auto& f : kFunctions) {
    if (f.name == lower) return &f;
  }
  return nullptr;
}

using NodePtr = std::unique_ptr<Node>;

NodePtr MakeNode(Op op, Type type, std::vector<NodePtr> kids) {
  auto n = std::make_unique<Node>();
  n->op = op;
  n->type = type;
  n->kids = std::move(kids);
  return n;
}

NodePtr FloatConst(double v) {
  auto n = std::make_unique<Node>();
  n->value = v;
  return n;
}

// True for folded nodes and named constants too, which lets folding work its way up the tree.
bool IsLiteral(const Node& n) { return n.op == Op::kConst; }

// An integer-typed value that is not a literal: an integer column, a length, a date...
bool IntegerLike(const Node& n) { return n.type == Type::kInteger || n.type == Type::kDate || n.type == Type::kDateTime; }

// A whole number literal taken as an integer beside an integer value.
NodePtr AsIntegerConst(NodePtr n) {
  // ivalue was set from the token, so changing the type is enough. Other nodes come back
  // unchanged.
  if (!n->whole) return n;
  n->type = Type::kInteger;
  n->valid = true;
  return n;
}

// A node over literals only becomes the literal of its value.
NodePtr Fold(NodePtr n) {
  // Leaves variables and literals alone, and also now() and today(), which have no children but
  // must be evaluated afresh.
  if (n->kids.empty()) return n;
  for (const auto& k : n->kids) {
    if (!IsLiteral(*k)) return n;
  }
  auto c = std::make_unique<Node>();
  c->type = n->type;
  switch (n->type) {
    case Type::kFloat:
      // Uses the same evaluators as at run time, so a folded value is the one the unfolded node
      // would give.
      c->value = EvalF(*n);
      // Keeps -5 a whole literal, so an integer column plus -5 stays an integer. Other folded sums
      // lose this: 2 + 3 becomes the float 5. The minimum is excluded because its negation
      // overflows.
      if (n->op == Op::kNeg && n->kids[0]->whole && n->kids[0]->ivalue != std::numeric_limits<int64_t>::min()) {
        c->whole = true;
        c->ivalue = -n->kids[0]->ivalue;
      }
      break;
    case Type::kText: {
      const std::string* s = EvalS(*n);
      c->valid = s != nullptr;
      if (s) c->text = *s;
      break;
    }
    default:
      // An overflow or a null during folding becomes a null literal, not a compile error.
      c->valid = EvalI(*n, &c->ivalue);
      break;
  }
  return c;
}

// The common type of values that meet (if branches, min, max and bucket): their own when they
// agree; among numbers an integer when each is an integer or a whole literal, else a float.
// False when a text meets another type.
bool CommonType(const std::vector<const Node*>& nodes, Type* out) {
  // The list must not be empty.
  const Type first = nodes.front()->type;
  const auto all = [&](auto pred) { return std::all_of(nodes.begin(), nodes.end(), pred); };
  const auto any = [&](auto pred) { return std::any_of(nodes.begin(), nodes.end(), pred); };
  if (all([](const Node* n) { return n->type == Type::kText; })) {
    *out = Type::kText;
    return true;
  }
  if (any([](const Node* n) { return n->type == Type::kText; })) return false;
  if (first != Type::kFloat && all([&](const Node* n) { return n->type == first; })) {
    *out = first;
    return true;
  }
  // At least one value must really be an integer: two literals such as 1 and 2 give a float, but
  // an integer column and 2 give an integer. A date beside a datetime gives an integer. A boolean
  // beside a number gives a float.
  const bool integers = all([](const Node* n) { return IntegerLike(*n) || n->whole; }) &&
                        any([](const Node* n) { return IntegerLike(*n); });
  *out = integers ? Type::kInteger : Type::kFloat;
  return true;
}

// A node converted to the type where values of different types meet.
NodePtr Convert(NodePtr n, Type to) {
  if (n->type == to) return n;
  if (to == Type::kInteger && n->whole) return AsIntegerConst(std::move(n));
  if (to == Type::kFloat) {
    std::vector<NodePtr> kids;
    kids.push_back(std::move(n));
    return Fold(MakeNode(Op::kToFloat, Type::kFloat, std::move(kids)));
  }
  // Changes the label alone; the value is an int64 either way and needs no conversion node.
  n->type = IntegerLike(*n) ? to : n->type;  // a date or datetime among integers counts as one
  return n;
}

// Recursive descent with one method per precedence level, from Ternary (loosest) over Or, And,
// Compare, Additive, Multiplicative, Unary and Power to Primary. A method returns the finished,
// typed node, or nullptr after recording an error, and callers pass a nullptr straight up.
class Parser {
 public:
  // CompileTree's callers give one of tables and columns and leave the other null. A non-null
  // columns selects the column dialect throughout.
  Parser(std::vector<Token> tokens, const std::vector<const SymbolTable*>* tables, const ColumnTable* columns)
      : t_(std::move(tokens)), tables_(tables), columns_(columns) {}

  NodePtr Parse(Diagnostic* error) {
    NodePtr root = Ternary();
    if (root && columns_ && IsPunct(";")) Next();
    // Something is left after a complete expression, as in "1 2".
    if (root && Cur().kind != Tok::kEnd) Fail("unexpected " + Describe(Cur()), Cur().pos);
    if (root && !columns_ && root->type == Type::kText) Fail("the expression gives a text, not a number", t_[0].pos);
    // Looks at the recorded error and not at root, because the checks above can fail while root is
    // still set.
    if (!error_.problem.empty()) {
      if (error) *error = error_;
      return nullptr;
    }
    return root;
  }

 private:
  // One level of nesting for the depth cap; fails the parse beyond it.
  class Nest {
   public:
    // Counts up here and down in the destructor, so each return path restores the depth. The cap
    // keeps input like a long run of opening parentheses from using up the stack.
    explicit Nest(Parser* p) : p_(p) { ++p_->depth_; }
    ~Nest() { --p_->depth_; }
    bool ok() const {
      if (p_->depth_ <= kMaxExpressionDepth) return true;
      p_->Fail("nesting deeper than " + std::to_string(kMaxExpressionDepth), p_->Cur().pos);
      return false;
    }

   private:
    Parser* p_;
  };

  const Token& Cur() const { return t_[i_]; }
  // Stays on the last token at the end of the list.
  const Token& Peek() const { return t_[std::min(i_ + 1, t_.size() - 1)]; }
  void Next() {
    // Does not move past kEnd, so Cur() remains a valid token however often Next is called.
    if (t_[i_].kind != Tok::kEnd) ++i_;
  }
  bool IsPunct(std::string_view p) const { return Cur().kind == Tok::kPunct && Cur().text == p; }
  bool IsWord(std::string_view w) const { return Cur().kind == Tok::kName && LowerAscii(Cur().text) == w; }

  NodePtr Fail(const std::string& problem, size_t pos) {
    // The first error wins, since it is the closest to the cause. Returning a null node lets
    // callers write return Fail(...).
    if (error_.problem.empty()) error_ = Diagnostic{problem, pos};
    return nullptr;
  }

  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Tok::kEnd: return "end of expression";
      case Tok::kNumber: return "number";
      case Tok::kText: return "text '" + t.text + "'";
      case Tok::kColumn: return "column \"" + t.text + "\"";
      default: return "'" + t.text + "'";
    }
  }

  bool ExpectPunct(std::string_view p) {
    if (IsPunct(p)) {
      Next();
      return true;
    }
    Fail("expected '" + std::string(p) + "' but found " + Describe(Cur()), Cur().pos);
    return false;
  }

  bool NeedNumber(const NodePtr& n, size_t pos) {
    // Only text is refused; booleans, dates and datetimes count as numbers.
    if (n->type != Type::kText) return true;
    Fail("text used where a number is needed", pos);
    return false;
  }

  bool NeedText(const NodePtr& n, const std::string& function, size_t pos) {
    if (n->type == Type::kText) return true;
    Fail(function + " takes a text", pos);
    return false;
  }

  // Both nodes must be non-null and already checked for matching kinds. Picks integer or float
  // arithmetic, merges the common variable-and-constant comparison, and folds.
  NodePtr Binary(Op op, NodePtr a, NodePtr b) {
    Type type = Type::kBool;
    if (op == Op::kAdd || op == Op::kSub || op == Op::kMul || op == Op::kMod) {
      // One side must be an integer value and the other an integer value or a whole literal. So
      // column + 1 is an integer sum, while column + 1.5 and 1 + 2 are float sums.
      const bool integers = (IntegerLike(*a) || IntegerLike(*b)) && (IntegerLike(*a) || a->whole) &&
                            (IntegerLike(*b) || b->whole);
      if (integers) {
        a = AsIntegerConst(std::move(a));
        b = AsIntegerConst(std::move(b));
        op = op == Op::kAdd ? Op::kIAdd : op == Op::kSub ? Op::kISub : op == Op::kMul ? Op::kIMul : Op::kIMod;
        type = Type::kInteger;
      } else {
        type = Type::kFloat;
      }
    } else if (op == Op::kDiv || op == Op::kPow) {
      // Division gives a float even between integers: 7 / 2 is 3.5.
      type = Type::kFloat;
    } else if (op >= Op::kEq && op <= Op::kGe && a->type != Type::kFloat && b->type != Type::kFloat) {
      a = AsIntegerConst(std::move(a));
      b = AsIntegerConst(std::move(b));
      // kLe lies 3 past kEq, and 3 past kIEq is kILe. Two sides that are both not floats are
      // compared as int64, without rounding through double.
      op = static_cast<Op>(static_cast<int>(op) - static_cast<int>(Op::kEq) + static_cast<int>(Op::kIEq));
    }
    // Fuses price > 100 but not 100 < price, which stays an ordinary comparison node.
    if (a->op == Op::kVar && b->op == Op::kConst && b->type == Type::kFloat) {
      Op fused = op;
      switch (op) {
        case Op::kEq: fused = Op::kVarEqC; break;
        case Op::kNe: fused = Op::kVarNeC; break;
        case Op::kLt: fused = Op::kVarLtC; break;
        case Op::kLe: fused = Op::kVarLeC; break;
        case Op::kGt: fused = Op::kVarGtC; break;
        case Op::kGe: fused = Op::kVarGeC; break;
        default: break;
      }
      if (fused != op) {
        // The variable's node is reused: it keeps var, takes the constant into value, and the
        // constant's own node is dropped.
        a->op = fused;
        a->type = Type::kBool;
        a->value = b->value;
        return a;
      }
    }
    std::vector<NodePtr> kids;
    kids.push_back(std::move(a));
    kids.push_back(std::move(b));
    return Fold(MakeNode(op, type, std::move(kids)));
  }

  // cond ? a : b and its spellings: in a rule the branches are numbers; in a column
  // expression they meet in their common type.
  NodePtr Conditional(NodePtr cond, NodePtr a, NodePtr b, size_t pos) {
    Type type;
    // Fails just when one branch is a text and the other is not; the message then names the type
    // of the branch that is not a text.
    if (!CommonType({a.get(), b.get()}, &type)) {
      return Fail("the branches give a text and a " + std::string(TypeName(a->type == Type::kText ? b->type : a->type)),
                  pos);
    }
    std::vector<NodePtr> kids;
    kids.push_back(std::move(cond));
    kids.push_back(Convert(std::move(a), type));
    kids.push_back(Convert(std::move(b), type));
    return Fold(MakeNode(Op::kCond, type, std::move(kids)));
  }

  NodePtr Ternary() {
    const size_t pos = Cur().pos;
    NodePtr cond = Or();
    if (!cond || !IsPunct("?")) return cond;
    if (!NeedNumber(cond, pos)) return nullptr;
    // Entered after the condition, so an expression without ? uses up no depth here.
    Nest nest(this);
    if (!nest.ok()) return nullptr;
    Next();
    const size_t pa = Cur().pos;
    NodePtr a = Ternary();
    if (!a || (!columns_ && !NeedNumber(a, pa)) || !ExpectPunct(":")) return nullptr;
    const size_t pb = Cur().pos;
    // Recursing for the last branch makes the operator right associative: a ? b : c ? d : e reads
    // as a ? b : (c ? d : e).
    NodePtr b = Ternary();
    if (!b || (!columns_ && !NeedNumber(b, pb))) return nullptr;
    return Conditional(std::move(cond), std::move(a), std::move(b), pa);
  }

  // One left-associative level: 8 - 3 - 2 becomes (8 - 3) - 2 = 3. pick says whether the current
  // token is an operator of this level and does not consume it. Operands are checked for being
  // numbers once an operator follows, so a lone text passes through to the levels above.
  template <typename Operand, typename Pick>
  NodePtr LeftChain(Operand operand, Pick pick) {
    size_t pos = Cur().pos;
    NodePtr left = operand();
    while (left) {
      Op op;
      if (!pick(&op)) return left;
      const size_t op_pos = Cur().pos;
      if (!NeedNumber(left, pos)) return nullptr;
      Next();
      pos = Cur().pos;
      NodePtr right = operand();
      if (!right) return nullptr;
      if (!NeedNumber(right, pos)) return nullptr;
      left = Binary(op, std::move(left), std::move(right));
      pos = op_pos;
    }
    return left;
  }

  // The four operators share one level below and and nand: a or b and c means a or (b and c).
  NodePtr Or() {
    return LeftChain([this] { return And(); },
                     [this](Op* op) {
                       if (IsWord("or") || IsPunct("|")) *op = Op::kOr;
                       else if (IsWord("nor")) *op = Op::kNor;
                       else if (IsWord("xor")) *op = Op::kXor;
                       else if (IsWord("xnor")) *op = Op::kXnor;
                       else return false;
                       return true;
                     });
  }

  NodePtr And() {
    return LeftChain([this] { return Compare(); },
                     [this](Op* op) {
                       if (IsWord("and") || IsPunct("&")) *op = Op::kAnd;
                       else if (IsWord("nand")) *op = Op::kNand;
                       else return false;
                       return true;
                     });
  }

  NodePtr Compare() {
    NodePtr left = Additive();
    // A loop of its own instead of LeftChain, because texts are allowed here. Comparisons chain to
    // the left on the truth value: 3 > 2 > 1 is 1 > 1 and therefore false.
    while (left) {
      enum { kNone, kEq, kNe, kLt, kLe, kGt, kGe, kIn, kLike, kILike } which = kNone;
      if (IsPunct("=") || IsPunct("==")) which = kEq;
      else if (IsPunct("!=") || IsPunct("<>")) which = kNe;
      else if (IsPunct("<")) which = kLt;
      else if (IsPunct("<=")) which = kLe;
      else if (IsPunct(">")) which = kGt;
      else if (IsPunct(">=")) which = kGe;
      else if (IsWord("in")) which = kIn;
      else if (IsWord("like")) which = kLike;
      else if (IsWord("ilike")) which = kILike;
      if (which == kNone) return left;
      const size_t op_pos = Cur().pos;
      // Kept for the messages below, since Cur() is another token after Next.
      const std::string op_text = Cur().text;
      Next();
      NodePtr right = Additive();
      if (!right) return nullptr;
      const bool text = left->type == Type::kText;
      if (text != (right->type == Type::kText)) return Fail("a number compared with a text", op_pos);
      if (!text && (which == kIn || which == kLike || which == kILike)) {
        return Fail("'" + op_text + "' needs texts on both sides", op_pos);
      }
      Op op;
      switch (which) {
        case kEq: op = text ? Op::kTextEq : Op::kEq; break;
        case kNe: op = text ? Op::kTextNe : Op::kNe; break;
        case kLt: op = text ? Op::kTextLt : Op::kLt; break;
        case kLe: op = text ? Op::kTextLe : Op::kLe; break;
        case kGt: op = text ? Op::kTextGt : Op::kGt; break;
        case kGe: op = text ? Op::kTextGe : Op::kGe; break;
        case kIn: op = Op::kTextIn; break;
        case kLike: op = Op::kTextLike; break;
        default: op = Op::kTextILike; break;
      }
      left = Binary(op, std::move(left), std::move(right));
    }
    return left;
  }

  NodePtr Additive() {
    return LeftChain([this] { return Multiplicative(); },
                     [this](Op* op) {
                       if (IsPunct("+")) *op = Op::kAdd;
                       else if (IsPunct("-")) *op = Op::kSub;
                       else return false;
                       return true;
                     });
  }

  NodePtr Multiplicative() {
    return LeftChain([this] { return Unary(); },
                     [this](Op* op) {
                       if (IsPunct("*")) *op = Op::kMul;
                       else if (IsPunct("/")) *op = Op::kDiv;
                       else if (IsPunct("%")) *op = Op::kMod;
                       else return false;
                       return true;
                     });
  }

  // Looser than ^, so -2^2 is -(2^2) = -4. not binds as tightly as the minus sign, so not a = b
  // means (not a) = b.
  NodePtr Unary() {
    const bool neg = IsPunct("-");
    const bool plus = IsPunct("+");
    const bool logical_not = IsWord("not");
    if (!neg && !plus && !logical_not) return Power();
    Nest nest(this);
    if (!nest.ok()) return nullptr;
    Next();
    const size_t pos = Cur().pos;
    NodePtr operand = Unary();
    if (!operand || !NeedNumber(operand, pos)) return nullptr;
    if (plus) return operand;
    // Minus a date or datetime is an integer, and minus a boolean is a float.
    const bool integer = neg && IntegerLike(*operand);
    std::vector<NodePtr> kids;
    kids.push_back(std::move(operand));
    if (!neg) return Fold(MakeNode(Op::kNot, Type::kBool, std::move(kids)));
    return Fold(MakeNode(integer ? Op::kINeg : Op::kNeg, integer ? Type::kInteger : Type::kFloat, std::move(kids)));
  }

  NodePtr Power() {
    const size_t pos = Cur().pos;
    NodePtr base = Primary();
    if (!base || !IsPunct("^")) return base;
    if (!NeedNumber(base, pos)) return nullptr;
    Nest nest(this);
    if (!nest.ok()) return nullptr;
    Next();
    const size_t pe = Cur().pos;
    // Reading the exponent through Unary also allows 2^-1 without parentheses.
    NodePtr exponent = Unary();  // right associative: 2^3^2 is 2^(3^2)
    if (!exponent || !NeedNumber(exponent, pe)) return nullptr;
    return Binary(Op::kPow, std::move(base), std::move(exponent));
  }

  // Comma-separated arguments after the opening parenthesis, up to the closing one, each with
  // its position.
  bool Arguments(std::vector<NodePtr>* args, std::vector<size_t>* positions) {
    if (IsPunct(")")) {
      Next();
      return true;
    }
    while (true) {
      positions->push_back(Cur().pos);
      // A comma must be followed by another argument; a trailing one as in f(1,) fails here on the
      // closing parenthesis.
      NodePtr a = Ternary();
      if (!a) return false;
      args->push_back(std::move(a));
      if (IsPunct(",")) {
        Next();
        continue;
      }
      return ExpectPunct(")");
    }
  }

  NodePtr Primary() {
    // The reference stays good after Next, which changes the index and not the token list.
    const Token& t = Cur();
    const size_t pos = t.pos;
    switch (t.kind) {
      case Tok::kEnd:
        if (i_ == 0) return Fail("empty expression", 1);
        return Fail("unexpected end of expression", pos);
      case Tok::kNumber: {
        // A literal starts as a float that remembers being whole; it turns into an integer when it
        // meets one.
        NodePtr n = FloatConst(t.number);
        n->whole = t.whole;
        n->ivalue = t.integer;
        Next();
        return n;
      }
      case Tok::kText: {
        auto n = std::make_unique<Node>();
        n->type = Type::kText;
        n->text = t.text;
        Next();
        return n;
      }
      case Tok::kColumn: {
        // columns_ is set here, since Lex makes column tokens for column expressions alone.
        const ColumnTable::Entry* e = columns_->Find(t.text);
        if (!e) return Fail("unknown column \"" + t.text + "\"", pos);
        // Marked as soon as the name is resolved, and it stays marked if parsing fails later on.
        e->referenced = true;
        auto n = std::make_unique<Node>();
        n->op = Op::kCell;
        n->type = e->type;
        n->cell = e->value;
        Next();
        return n;
      }
      case Tok::kPunct: {
        if (t.text != "(") return Fail("unexpected " + Describe(t), pos);
        Nest nest(this);
        if (!nest.ok()) return nullptr;
        Next();
        NodePtr inner = Ternary();
        if (!inner || !ExpectPunct(")")) return nullptr;
        return inner;
      }
      case Tok::kName: break;
    }
    const std::string lower = LowerAscii(t.text);
    if (lower == "true" || lower == "false") {
      auto n = std::make_unique<Node>();
      n->type = Type::kBool;
      n->ivalue = lower == "true" ? 1 : 0;
      Next();
      return n;
    }
    // Built-in words, functions and reserved words are tried before the symbol tables, so a symbol
    // with such a name cannot be reached.
    if (lower == "if") return If(pos);
    if (FindFunction(lower)) return Call(lower, pos);
    if (IsReservedWord(lower)) return Fail("'" + t.text + "' is not allowed here", pos);
    if (columns_) {
      if (Peek().kind == Tok::kPunct && Peek().text == "(") return Fail("unknown function: " + t.text, pos);
      return Fail("unknown name " + t.text + " (columns are written in double quotes)", pos);
    }
    // Tables are searched in their given order, and an earlier one hides the same name in a later
    // one. Null tables are skipped. Names are looked up in lower case.
    for (const SymbolTable* table : *tables_) {
      const SymbolTable::Entry* e = table ? table->Find(lower) : nullptr;
      if (!e) continue;
      auto n = std::make_unique<Node>();
      switch (e->kind) {
        // A constant is copied now and takes part in folding, so later changes to its entry have
        // no effect. Variables below keep a pointer instead.
        case SymbolTable::Kind::kConstant: n->value = e->constant; break;
        case SymbolTable::Kind::kNumber:
          n->op = Op::kVar;
          n->var = e->number;
          break;
        case SymbolTable::Kind::kText:
          n->op = Op::kTextVar;
          n->type = Type::kText;
          n->text_var = e->text;
          break;
      }
      Next();
      // Gives a clearer message than the one about leftover tokens that would follow otherwise.
      if (IsPunct("(")) return Fail("'" + t.text + "' is not a function", Cur().pos);
      return n;
    }
    return Fail("undefined symbol: " + t.text, pos);
  }

  // A branch of if (c) a else b: an expression, optionally in braces, optionally ended by ';'.
  NodePtr Branch() {
    const bool braced = IsPunct("{");
    if (braced) Next();
    NodePtr e = Ternary();
    if (!e) return nullptr;
    if (IsPunct(";")) Next();
    if (braced && !ExpectPunct("}")) return nullptr;
    return e;
  }

  // if(c, a, b), and in column expressions also if (c) a else b.
  NodePtr If(size_t pos) {
    Nest nest(this);
    if (!nest.ok()) return nullptr;
    Next();
    if (!IsPunct("(")) return Fail("'if' needs its arguments in parentheses", Cur().pos);
    Next();
    const size_t pc = Cur().pos;
    NodePtr cond = Ternary();
    if (!cond) return nullptr;
    if (!NeedNumber(cond, pc)) return nullptr;
    // A closing parenthesis right after the condition marks the form with else. In a rule it falls
    // through and fails on the argument count.
    if (columns_ && IsPunct(")")) {
      Next();
      const size_t pa = Cur().pos;
      NodePtr a = Branch();
      if (!a) return nullptr;
      if (!IsWord("else")) return Fail("if (condition) needs an else", Cur().pos);
      Next();
      // else if calls If again, so each link of a long chain adds a nesting level and counts
      // towards the cap.
      NodePtr b = IsWord("if") ? If(Cur().pos) : Branch();
      if (!b) return nullptr;
      return Conditional(std::move(cond), std::move(a), std::move(b), pa);
    }
    std::vector<NodePtr> args;
    std::vector<size_t> positions;
    // The condition becomes argument 0, so the count check below covers the complete list.
    args.push_back(std::move(cond));
    positions.push_back(pc);
    if (IsPunct(",")) {
      Next();
      if (!Arguments(&args, &positions)) return nullptr;
    } else if (!ExpectPunct(")")) {
      return nullptr;
    }
    if (args.size() != 3) return Fail("if takes 3 arguments", pos);
    for (size_t i = 1; i < 3 && !columns_; ++i) {
      if (!NeedNumber(args[i], positions[i])) return nullptr;
    }
    return Conditional(std::move(args[0]), std::move(args[1]), std::move(args[2]), positions[1]);
  }

  NodePtr Call(const std::string& lower, size_t pos) {
    Nest nest(this);
    if (!nest.ok()) return nullptr;
    Next();
    if (!IsPunct("(")) return Fail("'" + lower + "' needs its arguments in parentheses", Cur().pos);
    Next();
    std::vector<NodePtr> args;
    std::vector<size_t> positions;
    if (!Arguments(&args, &positions)) return nullptr;
    const int count = static_cast<int>(args.size());
    // Not null: Primary calls this method after the same lookup has succeeded.
    const FunctionInfo* f = FindFunction(lower);
    if (count < f->min_args || (f->max_args >= 0 && count > f->max_args)) {
      std::string want = std::to_string(f->min_args);
      if (f->max_args < 0) want = "at least " + want;
      return Fail(lower + " takes " + want + (f->min_args == 1 && f->max_args == 1 ? " argument" : " arguments"),
                  pos);
    }
    return Typed(f->op, lower, std::move(args), positions);
  }

  // The node of a call with its result type, the arguments checked and converted.
  NodePtr Typed(Op op, const std::string& name, std::vector<NodePtr> args, const std::vector<size_t>& positions) {
    switch (op) {
      case Op::kConcat:
      case Op::kToText:
      case Op::kIsNull:
      case Op::kIsNotNull:
      case Op::kToInteger:
      case Op::kToFloat: {
        const Type type = op == Op::kConcat || op == Op::kToText ? Type::kText
                          : op == Op::kToInteger                 ? Type::kInteger
                          : op == Op::kToFloat                   ? Type::kFloat
                                                                 : Type::kBool;
        // These take arguments of every type, text included, so nothing is checked.
        return Fold(MakeNode(op, type, std::move(args)));
      }
      case Op::kUpper:
      case Op::kLower:
      case Op::kLength:
        if (!NeedText(args[0], name, positions[0])) return nullptr;
        return Fold(MakeNode(op, op == Op::kLength ? Type::kInteger : Type::kText, std::move(args)));
      case Op::kNow:
      case Op::kToday:
        // Not folded, since the value depends on when the expression is evaluated.
        return MakeNode(op, op == Op::kNow ? Type::kDateTime : Type::kDate, std::move(args));
      default:
        break;
    }
    // A text as second argument selects calendar units; a number selects buckets of equal size.
    if (op == Op::kBucket && args[1]->type == Type::kText) return TimeBucket(std::move(args), positions, name);
    for (size_t i = 0; i < args.size(); ++i) {
      if (!NeedNumber(args[i], positions[i])) return nullptr;
    }
    if (op == Op::kAbs && IntegerLike(*args[0])) return MakeNode(Op::kIAbs, Type::kInteger, std::move(args));
    if ((op == Op::kCeil || op == Op::kFloor || op == Op::kRound || op == Op::kTrunc) && IntegerLike(*args[0])) {
      // Rounding an integer value changes nothing, so the argument itself is the result and a date
      // stays a date.
      return std::move(args[0]);
    }
    if (op == Op::kMin || op == Op::kMax || op == Op::kBucket) {
      std::vector<const Node*> nodes;
      for (const NodePtr& a : args) nodes.push_back(a.get());
      Type type = Type::kFloat;
      // Cannot fail here: texts were refused just above, and the other types have a common one.
      CommonType(nodes, &type);
      if (IsIntegerType(type) && type != Type::kBool) {
        for (NodePtr& a : args) a = AsIntegerConst(std::move(a));
        const Op int_op = op == Op::kMin ? Op::kIMin : op == Op::kMax ? Op::kIMax : Op::kIBucket;
        // A bucket keeps the type of its first argument, so a date grouped by 7 is still a date,
        // while min and max take the common type. Read before args is moved away.
        const Type result = op == Op::kBucket ? args[0]->type : type;
        return Fold(MakeNode(int_op, result, std::move(args)));
      }
    }
    const bool boolean = op == Op::kEqual || op == Op::kNEqual || op == Op::kInRange;
    return Fold(MakeNode(op, boolean ? Type::kBool : Type::kFloat, std::move(args)));
  }

  // bucket(date or datetime, 'unit').
  NodePtr TimeBucket(std::vector<NodePtr> args, const std::vector<size_t>& positions, const std::string& name) {
    // Rounds a date or datetime down to a unit, which is fixed at compile time.
    if (args[0]->type != Type::kDate && args[0]->type != Type::kDateTime) {
      return Fail(name + " by a unit takes a date or a datetime", positions[0]);
    }
    const std::string& unit = args[1]->text;
    // The unit must be a literal after folding, so lower('H') is accepted and a column is not.
    // Case matters: 'm' is a minute and 'M' a month.
    if (args[1]->op != Op::kConst || unit.size() != 1 || std::string_view("smhDWMY").find(unit[0]) == std::string::npos) {
      return Fail(name + " unit must be one of 's', 'm', 'h', 'D', 'W', 'M', 'Y'", positions[1]);
    }
    // Copied because pop_back below destroys the node that unit refers to.
    const char u = unit[0];
    const Type type = (u == 's' || u == 'm' || u == 'h') ? Type::kDateTime : Type::kDate;
    args.pop_back();
    NodePtr n = MakeNode(Op::kTimeBucket, type, std::move(args));
    // Must be set before Fold, which may evaluate the node at once.
    n->unit = u;
    return Fold(std::move(n));
  }

  std::vector<Token> t_;
  const std::vector<const SymbolTable*>* tables_;
  const ColumnTable* columns_;
  size_t i_ = 0;
  int depth_ = 0;
  Diagnostic error_;
};

// error must not be null. The length is tested before lexing, so an oversized text costs no work.
std::unique_ptr<Node> CompileTree(std::string_view text, const std::vector<const SymbolTable*>* tables,
                                  const ColumnTable* columns, Diagnostic* error) {
  if (text.size() > kMaxExpressionBytes) {
    *error = Diagnostic{"longer than " + std::to_string(kMaxExpressionBytes) + " bytes", kMaxExpressionBytes + 1};
    return nullptr;
  }
  std::vector<Token> tokens;
  if (!Lex(text, columns != nullptr, &tokens, error)) return nullptr;
  Parser parser(std::move(tokens), tables, columns);
  return parser.Parse(error);
}

}  // namespace

Expression::Expression(std::unique_ptr<Node> root) : root_(std::move(root)) {}
// Defaulted here, where Node is a complete type, as destroying the unique_ptr requires.
Expression::~Expression() = default;

Type Expression::type() const { return root_->type; }

// F expects a node that is not a text, so a text root gives NaN without being evaluated.
double Expression::Value() const { return root_->type == Type::kText ? kNaN : F(*root_); }

// For roots of an integer type; a float literal keeps its value in another field than the one
// EvalI reads.
bool Expression::IntegerValue(int64_t* out) const { return EvalI(*root_, out); }

// Copies the text, as the pointer may lead to a scratch string that the next evaluation
// overwrites. *out is left alone when the value is null.
bool Expression::TextValue(std::string* out) const {
  const std::string* s = EvalS(*root_);
  if (s == nullptr) return false;
  *out = *s;
  return true;
}

std::unique_ptr<Expression> Expression::Compile(std::string_view text, const std::vector<const SymbolTable*>& tables,
                                                std::string* error) {
  Diagnostic diagnostic;
  NodePtr root = CompileTree(text, &tables, nullptr, &diagnostic);
  // error is optional and is cleared on success, so an old message does not stay behind.
  if (error) *error = root ? std::string() : At(diagnostic.problem, diagnostic.position);
  if (!root) return nullptr;
  return std::unique_ptr<Expression>(new Expression(std::move(root)));
}

// Hands the diagnostic over with its position as a separate field, where Compile joins both into
// one text.
std::unique_ptr<Expression> Expression::CompileColumn(std::string_view text, const ColumnTable& columns,
                                                      Diagnostic* error) {
  Diagnostic diagnostic;
  NodePtr root = CompileTree(text, nullptr, &columns, &diagnostic);
  if (error) *error = root ? Diagnostic{} : diagnostic;
  if (!root) return nullptr;
  return std::unique_ptr<Expression>(new Expression(std::move(root)));
}

}  // namespace lm::expr
