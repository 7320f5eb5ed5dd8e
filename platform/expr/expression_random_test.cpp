// Seeded random expressions from the grammar: each is rendered with the fewest parentheses
// its precedence needs, compiled, and its value compared with a direct evaluation of the
// tree it came from. Mutated and oversized texts must be refused cleanly (no crash, no
// hang, a diagnostic), and whatever compiles stays within the caps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "expr/expression.h"

namespace lm::expr {
namespace {

// One node of a generated tree, used twice: Render turns it into text and Ref computes its value.
// The kind decides which fields count: num for kNum, var as an index into both kVarNames and the
// vars array for kVar, op for kBin and kCall, and kids, in source order, for the kinds with
// operands.
struct Gen {
  enum Kind { kNum, kVar, kBin, kNeg, kNot, kCall, kCond };
  Kind kind = kNum;
  std::string op;  // operator or function
  // Binding strength, higher is tighter: 0 for ?:, 1 to 5 for the binary levels, 6 for unary, 7
  // for ^. The default 8 serves numbers, names and calls, which Render leaves without parentheses.
  int prec = 8;
  double num = 0;
  int var = 0;
  std::vector<std::unique_ptr<Gen>> kids;
};

constexpr const char* kVarNames[] = {"a", "B", "nan_v", "Zero"};

struct BinSpec {
  const char* op;
  int prec;
};
// The levels must agree with the compiler's precedence. If one is off, Render drops parentheses
// that the text needs, and the compiled value no longer matches the tree.
constexpr BinSpec kBins[] = {{"or", 1}, {"xor", 1}, {"nor", 1}, {"|", 1},  {"and", 2}, {"nand", 2}, {"&", 2},
                             {"=", 3},  {"!=", 3},  {"<", 3},   {">=", 3}, {"<>", 3},  {"<=", 3},  {">", 3},  {"+", 4},    {"-", 4},
                             {"*", 5},  {"/", 5},   {"%", 5},   {"^", 7}};
constexpr const char* kCalls[] = {"abs", "min", "max", "sum", "floor", "sgn", "clamp", "inrange", "equal", "if"};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::unique_ptr<Gen> Make(int depth) {
    auto g = std::make_unique<Gen>();
    // At depth 0 the draw is 0 or 1, a number or a name, which ends the recursion. Above that, 4
    // draws in 10 give a binary operator, 2 a call, and 1 each a number, a name, a unary operator
    // and a conditional.
    const int pick = depth <= 0 ? Pick(2) : Pick(10);
    if (pick == 0) {
      g->kind = Gen::kNum;
      // These values survive the six significant digits of %g, so the text reads back as the same
      // double. None is negative, because a printed minus sign would be a unary operator that the
      // tree does not hold.
      const double nums[] = {0, 1, 2, 0.5, 3, 10, 1e-3, 7.25};
      g->num = nums[Pick(8)];
    } else if (pick == 1) {
      g->kind = Gen::kVar;
      g->var = Pick(4);
    } else if (pick <= 5) {
      const BinSpec& b = kBins[Pick(sizeof(kBins) / sizeof(kBins[0]))];
      g->kind = Gen::kBin;
      g->op = b.op;
      g->prec = b.prec;
      g->kids.push_back(Make(depth - 1));
      g->kids.push_back(Make(depth - 1));
    } else if (pick == 6) {
      g->kind = Pick(2) ? Gen::kNeg : Gen::kNot;
      g->prec = 6;
      g->kids.push_back(Make(depth - 1));
    } else if (pick <= 8) {
      g->kind = Gen::kCall;
      g->op = kCalls[Pick(sizeof(kCalls) / sizeof(kCalls[0]))];
      int n = 1;
      if (g->op == "min" || g->op == "max" || g->op == "sum") n = 1 + Pick(3);
      if (g->op == "clamp" || g->op == "inrange" || g->op == "if") n = 3;
      if (g->op == "equal") n = 2;
      for (int i = 0; i < n; ++i) g->kids.push_back(Make(depth - 1));
    } else {
      g->kind = Gen::kCond;
      g->prec = 0;
      for (int i = 0; i < 3; ++i) g->kids.push_back(Make(depth - 1));
    }
    return g;
  }

  // Reduces the raw mt19937 output, whose sequence the C++ standard fixes, so a seed gives the
  // same trees with any standard library; the results of std::uniform_int_distribution may differ
  // between them. n must be positive.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

std::string Paren(const std::string& s, bool need) { return need ? "(" + s + ")" : s; }

std::string Render(const Gen& g) {
  switch (g.kind) {
    case Gen::kNum: {
      char buf[32];
      std::snprintf(buf, sizeof(buf), "%g", g.num);
      return buf;
    }
    case Gen::kVar: return kVarNames[g.var];
    case Gen::kNeg:
    case Gen::kNot: return std::string(g.kind == Gen::kNeg ? "-" : "not ") + Paren(Render(*g.kids[0]), g.kids[0]->prec < 6);
    case Gen::kBin: {
      const Gen& l = *g.kids[0];
      const Gen& r = *g.kids[1];
      const bool pow = g.op == "^";
      // At equal levels the right operand needs parentheses: 1 - (2 - 3) is 2, but 1 - 2 - 3 is
      // -4. For ^ the left operand needs them instead, and a unary operator may stand bare on its
      // right, as in 2 ^ -1.
      const bool left_paren = pow ? l.prec <= g.prec : l.prec < g.prec;
      const bool right_paren = pow ? r.prec < 6 : r.prec <= g.prec;
      return Paren(Render(l), left_paren) + " " + g.op + " " + Paren(Render(r), right_paren);
    }
    case Gen::kCall: {
      std::string s = g.op + "(";
      for (size_t i = 0; i < g.kids.size(); ++i) s += (i ? ", " : "") + Render(*g.kids[i]);
      return s + ")";
    }
    case Gen::kCond:
      // Only a condition that is itself a conditional needs parentheses. The middle part is
      // enclosed by ? and :, and a conditional in the last part belongs there anyway, since ?:
      // groups to the right.
      return Paren(Render(*g.kids[0]), g.kids[0]->prec < 1) + " ? " + Render(*g.kids[1]) + " : " +
             Render(*g.kids[2]);
  }
  return "";
}

bool T(double v) { return v != 0; }
double Bv(bool b) { return b ? 1 : 0; }

double Ref(const Gen& g, const double* vars) {
  auto k = [&](size_t i) { return Ref(*g.kids[i], vars); };
  switch (g.kind) {
    case Gen::kNum: return g.num;
    case Gen::kVar: return vars[g.var];
    case Gen::kNeg: return -k(0);
    case Gen::kNot: return Bv(!T(k(0)));
    case Gen::kCond: return T(k(0)) ? k(1) : k(2);
    case Gen::kBin: {
      const double a = k(0), b = k(1);
      // C++ gives true for NaN != 1 where the language gives false, so != also requires both
      // operands to be ordered. The other comparisons already give false on NaN.
      const bool ordered = !std::isnan(a) && !std::isnan(b);
      const std::string& o = g.op;
      if (o == "or" || o == "|") return Bv(T(a) || T(b));
      if (o == "xor") return Bv(T(a) != T(b));
      if (o == "nor") return Bv(!(T(a) || T(b)));
      if (o == "and" || o == "&") return Bv(T(a) && T(b));
      if (o == "nand") return Bv(!(T(a) && T(b)));
      if (o == "=") return Bv(a == b);
      if (o == "!=" || o == "<>") return Bv(ordered && a != b);
      if (o == "<") return Bv(a < b);
      if (o == ">=") return Bv(a >= b);
      if (o == "<=") return Bv(a <= b);
      if (o == ">") return Bv(a > b);
      if (o == "+") return a + b;
      if (o == "-") return a - b;
      if (o == "*") return a * b;
      if (o == "/") return a / b;
      if (o == "%") return std::fmod(a, b);
      return std::pow(a, b);
    }
    case Gen::kCall: {
      const std::string& f = g.op;
      if (f == "abs") return std::abs(k(0));
      if (f == "floor") return std::floor(k(0));
      if (f == "sgn") {
        const double v = k(0);
        return v > 0 ? 1 : (v < 0 ? -1 : 0);
      }
      if (f == "min" || f == "max" || f == "sum") {
        // min and max fold from the first argument, and the place of a NaN matters: std::min(r, v)
        // returns r unless v < r, so min(nan_v, 1) is NaN while min(1, nan_v) is 1.
        double r = f == "sum" ? 0 : k(0);
        for (size_t i = f == "sum" ? 0 : 1; i < g.kids.size(); ++i) {
          const double v = k(i);
          r = f == "sum" ? r + v : (f == "min" ? std::min(r, v) : std::max(r, v));
        }
        return r;
      }
      if (f == "clamp") {
        const double lo = k(0), v = k(1), hi = k(2);
        // The lower bound is tested first and wins if lo exceeds hi. A NaN v fails both tests and
        // comes back as NaN.
        return v < lo ? lo : (v > hi ? hi : v);
      }
      if (f == "inrange") {
        const double lo = k(0), v = k(1), hi = k(2);
        return Bv(lo <= v && v <= hi);
      }
      if (f == "equal") {
        const double a = k(0), b = k(1);
        return Bv(std::abs(a - b) <= std::max(1.0, std::max(std::abs(a), std::abs(b))) * 1e-10);
      }
      return T(k(0)) ? k(1) : k(2);  // if
    }
  }
  return 0;
}

// Equality is exact, so the compiled expression must round as Ref does, for example by summing
// from left to right. NaN needs its own test because it is unequal to itself.
bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(ExpressionRandomTest, ValuesMatchTheTreeTheTextCameFrom) {
  double vars[4] = {1.5, -2, std::numeric_limits<double>::quiet_NaN(), 0};
  SymbolTable table;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(table.AddVariable(kVarNames[i], &vars[i]));
  Generator gen(20260417);
  int compiled = 0;
  for (int round = 0; round < 3000; ++round) {
    auto tree = gen.Make(1 + gen.Pick(6));
    const std::string text = Render(*tree);
    std::string error;
    auto e = Expression::Compile(text, {&table}, &error);
    if (text.size() > kMaxExpressionBytes) {
      EXPECT_FALSE(e);
      continue;
    }
    if (!e) {
      // Only the caps may refuse a grammatical text.
      EXPECT_TRUE(error.find("nesting deeper") != std::string::npos ||
                  error.find("tokens") != std::string::npos)
          << text << ": " << error;
      continue;
    }
    ++compiled;
    for (int shot = 0; shot < 3; ++shot) {
      // The last shot drives values out of range: 1e300 * 1e300 becomes infinite, and B is
      // infinite itself. The table holds addresses, so these writes reach the compiled expression.
      vars[0] = shot == 0 ? 1.5 : (shot == 1 ? 0 : 1e300);
      vars[1] = shot == 2 ? std::numeric_limits<double>::infinity() : -2;
      const double want = Ref(*tree, vars);
      const double got = e->Value();
      ASSERT_TRUE(Same(got, want)) << text << " gave " << got << ", the tree " << want;
    }
  }
  // Fails if the caps refuse so many of the 3000 trees that few values get compared.
  EXPECT_GT(compiled, 2500);
}

TEST(ExpressionRandomTest, MutatedAndOversizedTextsAreRefusedCleanly) {
  double v = 1;
  std::string s = "abc";
  SymbolTable table;
  ASSERT_TRUE(table.AddVariable("a", &v));
  ASSERT_TRUE(table.AddStringVariable("s", &s));
  Generator gen(7);
  const char* inserts[] = {";", "[", "]", ":=", "'", "\\", "{", "~", "?", ":", "(", ")", ",", "s", "'x'", "var ",
                           "for", "2a", "\xff", "\0", " in ", " like ", "<=>", "^", "not"};
  for (int round = 0; round < 4000; ++round) {
    std::string text = Render(*gen.Make(1 + gen.Pick(5)));
    const int edits = 1 + gen.Pick(4);
    for (int i = 0; i < edits; ++i) {
      const size_t at = text.empty() ? 0 : gen.Pick(static_cast<int>(text.size()) + 1);
      switch (gen.Pick(3)) {
        case 0: {
          const char* ins = inserts[gen.Pick(sizeof(inserts) / sizeof(inserts[0]))];
          // The "\0" entry has length 0 for strlen; the minimum of 1 makes it insert its NUL byte
          // instead of nothing.
          text.insert(at, ins, std::max<size_t>(1, std::strlen(ins)));
          break;
        }
        case 1:
          if (at < text.size()) text.erase(at, 1 + gen.Pick(3));
          break;
        default:
          text.insert(at, 1, static_cast<char>(gen.Pick(256)));
      }
    }
    // Either count passes the depth cap of 64; 3000 also passes the cap of 1024 tokens.
    if (gen.Pick(50) == 0) text = std::string(gen.Pick(3) ? 200 : 3000, '(') + text;  // deep
    if (gen.Pick(50) == 0) {
      while (text.size() < kMaxExpressionBytes + 10) text += "+a";  // long
    }
    std::string error;
    auto e = Expression::Compile(text, {&table}, &error);
    if (!e) {
      EXPECT_FALSE(error.empty()) << text;
      EXPECT_NE(error.find(" at position "), std::string::npos) << error;
      continue;
    }
    EXPECT_TRUE(error.empty());
    EXPECT_LE(text.size(), kMaxExpressionBytes);
    (void)e->Value();
  }
}

}  // namespace
}  // namespace lm::expr
