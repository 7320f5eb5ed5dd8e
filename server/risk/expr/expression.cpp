/*
 * Turns the text of a numeric rule into a tree once and evaluates that tree whenever Value is
 * called. Compile checks the length, Lex cuts the text into tokens ended by a kEnd token, and
 * Parser descends through one method per precedence level, from Ternary down to Primary, building
 * Nodes and folding constants on the way. Value then walks the tree and reads the variables
 * through the pointers that the symbol tables gave, so those numbers and texts have to outlive the
 * Expression. Texts serve only as operands of comparisons; a compiled expression gives a number.
 */
#include "risk/expr/expression.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace lm::expr {

// Operators on numbers and on texts are kept apart: the parser knows the kind of both operands and
// picks the right one, so Eval tests no types. A new operator needs a case in Eval and a way to be
// written, in the parser or in kFunctions.
enum class Op {
  kConst, kVar, kTextConst, kTextVar,
  kNeg, kNot,
  kAdd, kSub, kMul, kDiv, kMod, kPow,
  kEq, kNe, kLt, kLe, kGt, kGe,
  kTextEq, kTextNe, kTextLt, kTextLe, kTextGt, kTextGe, kTextIn, kTextLike, kTextILike,
  kAnd, kNand, kOr, kNor, kXor, kXnor,
  kCond,
  kAbs, kCeil, kFloor, kRound, kTrunc, kFrac, kSgn, kSqrt, kExp, kLog, kLog10,
  kRoundN, kEqual, kNEqual, kClamp, kInRange,
  kMin, kMax, kAvg, kSum, kProduct,
  // A variable compared with a constant, the commonest shape of a rule, in one node.
  kVarEqC, kVarNeC, kVarLtC, kVarLeC, kVarGtC, kVarGeC,
};

// One tree node; op decides which fields count. Constants use value, kVar uses var, text leaves
// use text or text_var, the fused comparisons use var and value with no kids, and the rest use
// kids. The two pointers refer to storage owned elsewhere. is_text is set on text leaves only, as
// no operator yields a text.
struct Node {
  Op op = Op::kConst;
  bool is_text = false;
  double value = 0;
  const double* var = nullptr;
  std::string text;
  const std::string* text_var = nullptr;
  std::vector<std::unique_ptr<Node>> kids;
};

namespace {

constexpr double kEpsilon = 1e-10;

double Eval(const Node& n);

inline double Num(const Node& n) {
  if (n.op == Op::kVar) return *n.var;
  if (n.op == Op::kConst) return n.value;
  return Eval(n);
}

inline const std::string& Text(const Node& n) { return n.op == Op::kTextVar ? *n.text_var : n.text; }

inline double B(bool v) { return v ? 1.0 : 0.0; }

// Ordered comparison that is false whenever a side is NaN.
inline bool Ordered(double a, double b) { return !std::isnan(a) && !std::isnan(b); }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Glob match of * (any run) and ? (one byte), iterative with one backtrack point.
bool Like(const std::string& s, const std::string& p, bool fold) {
  // star is the place of the last * met and mark the text position from which its run is retried.
  // For text abcb and pattern *b, the b at index 1 matches first, the pattern is used up with text
  // left, so the run grows until the last b matches and both end together.
  size_t si = 0, pi = 0, star = std::string::npos, mark = 0;
  auto eq = [fold](char a, char b) { return fold ? Lower(a) == Lower(b) : a == b; };
  while (si < s.size()) {
    // A * in the pattern is kept out of the literal match; otherwise a * in the text would consume
    // it as an ordinary byte.
    if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && eq(p[pi], s[si])))) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string::npos) {
      // Mismatch after a *: let its run swallow one more byte and try the rest of the pattern
      // anew. Earlier stars need no retry, since the latest one can cover whatever they would.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives ceil(-3.0) = -3.
double Round(double v) { return v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5); }

// Scales, rounds as Round does and scales back: 1.256 with 2 digits gives floor(126.1) / 100 =
// 1.26. A fractional digit count is floored, so 2.9 means 2; a negative one rounds left of the
// decimal point, 1234 with -2 giving 1200.
double RoundN(double v, double digits) {
  const double p10 = std::pow(10.0, std::floor(digits));
  return v < 0 ? std::ceil(v * p10 - 0.5) / p10 : std::floor(v * p10 + 0.5) / p10;
}

// The tolerance grows with the larger magnitude but never falls below kEpsilon itself: 0.0001 for
// values around 1000000, 1e-10 for values up to 1. So 0.1 + 0.2 equals 0.3 here, though not with
// ==.
bool NearlyEqual(double a, double b) {
  return std::abs(a - b) <= std::max(1.0, std::max(std::abs(a), std::abs(b))) * kEpsilon;
}

// Computes one node from its kids. The kid counts are not checked here; the parser and the
// argument limits in kFunctions guarantee them. Evaluation has no side effects, so skipping a kid
// changes only the cost.
double Eval(const Node& n) {
  const auto& k = n.kids;
  switch (n.op) {
    case Op::kConst: return n.value;
    case Op::kVar: return *n.var;
    case Op::kTextConst:
    case Op::kTextVar: return std::numeric_limits<double>::quiet_NaN();  // never compiled as a number
    case Op::kNeg: return -Num(*k[0]);
    case Op::kNot: return B(!IsTrue(Num(*k[0])));
    case Op::kAdd: return Num(*k[0]) + Num(*k[1]);
    case Op::kSub: return Num(*k[0]) - Num(*k[1]);
    case Op::kMul: return Num(*k[0]) * Num(*k[1]);
    case Op::kDiv: return Num(*k[0]) / Num(*k[1]);
    case Op::kMod: return std::fmod(Num(*k[0]), Num(*k[1]));
    case Op::kPow: return std::pow(Num(*k[0]), Num(*k[1]));
    case Op::kEq: return B(Num(*k[0]) == Num(*k[1]));
    // C++ != is true when a side is NaN; the extra test makes this operator false then, like the
    // other comparisons. Both sides go into locals so that each is evaluated once.
    case Op::kNe: {
      const double a = Num(*k[0]), b = Num(*k[1]);
      return B(Ordered(a, b) && a != b);
    }
    case Op::kLt: return B(Num(*k[0]) < Num(*k[1]));
    case Op::kLe: return B(Num(*k[0]) <= Num(*k[1]));
    case Op::kGt: return B(Num(*k[0]) > Num(*k[1]));
    case Op::kGe: return B(Num(*k[0]) >= Num(*k[1]));
    case Op::kTextEq: return B(Text(*k[0]) == Text(*k[1]));
    case Op::kTextNe: return B(Text(*k[0]) != Text(*k[1]));
    case Op::kTextLt: return B(Text(*k[0]) < Text(*k[1]));
    case Op::kTextLe: return B(Text(*k[0]) <= Text(*k[1]));
    case Op::kTextGt: return B(Text(*k[0]) > Text(*k[1]));
    case Op::kTextGe: return B(Text(*k[0]) >= Text(*k[1]));
    case Op::kTextIn: return B(Text(*k[1]).find(Text(*k[0])) != std::string::npos);
    case Op::kTextLike: return B(Like(Text(*k[0]), Text(*k[1]), false));
    case Op::kTextILike: return B(Like(Text(*k[0]), Text(*k[1]), true));
    case Op::kAnd: return B(IsTrue(Num(*k[0])) && IsTrue(Num(*k[1])));
    case Op::kNand: return B(!(IsTrue(Num(*k[0])) && IsTrue(Num(*k[1]))));
    case Op::kOr: return B(IsTrue(Num(*k[0])) || IsTrue(Num(*k[1])));
    case Op::kNor: return B(!(IsTrue(Num(*k[0])) || IsTrue(Num(*k[1]))));
    case Op::kXor: return B(IsTrue(Num(*k[0])) != IsTrue(Num(*k[1])));
    case Op::kXnor: return B(IsTrue(Num(*k[0])) == IsTrue(Num(*k[1])));
    case Op::kCond: return IsTrue(Num(*k[0])) ? Num(*k[1]) : Num(*k[2]);
    case Op::kAbs: return std::abs(Num(*k[0]));
    case Op::kCeil: return std::ceil(Num(*k[0]));
    case Op::kFloor: return std::floor(Num(*k[0]));
    case Op::kRound: return Round(Num(*k[0]));
    case Op::kTrunc: return std::trunc(Num(*k[0]));
    case Op::kFrac: {
      const double v = Num(*k[0]);
      return v - std::trunc(v);
    }
    case Op::kSgn: {
      const double v = Num(*k[0]);
      return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0);
    }
    case Op::kSqrt: return std::sqrt(Num(*k[0]));
    case Op::kExp: return std::exp(Num(*k[0]));
    case Op::kLog: return std::log(Num(*k[0]));
    case Op::kLog10: return std::log10(Num(*k[0]));
    case Op::kRoundN: return RoundN(Num(*k[0]), Num(*k[1]));
    case Op::kEqual: return B(NearlyEqual(Num(*k[0]), Num(*k[1])));
    case Op::kNEqual: return B(!NearlyEqual(Num(*k[0]), Num(*k[1])));
    case Op::kClamp: {
      // The value stands in the middle: clamp(0, 12, 10) is 10. The lower bound is tested first,
      // so it wins for a value below it even when the bounds are crossed.
      const double lo = Num(*k[0]), v = Num(*k[1]), hi = Num(*k[2]);
      return v < lo ? lo : (v > hi ? hi : v);
    }
    case Op::kInRange: {
      const double lo = Num(*k[0]), v = Num(*k[1]), hi = Num(*k[2]);
      return B(lo <= v && v <= hi);
    }
    case Op::kMin:
    case Op::kMax: {
      // kFunctions demands at least one argument, so kid 0 exists and the average below never
      // divides by zero.
      double r = Num(*k[0]);
      for (size_t i = 1; i < k.size(); ++i) {
        const double v = Num(*k[i]);
        r = n.op == Op::kMin ? std::min(r, v) : std::max(r, v);
      }
      return r;
    }
    case Op::kAvg:
    case Op::kSum: {
      double r = 0;
      for (const auto& kid : k) r += Num(*kid);
      return n.op == Op::kAvg ? r / static_cast<double>(k.size()) : r;
    }
    case Op::kProduct: {
      double r = 1;
      for (const auto& kid : k) r *= Num(*kid);
      return r;
    }
    // Same results as the two-kid forms above, without visiting kids; the constant is always the
    // right side. A change to a comparison has to be made in both places.
    case Op::kVarEqC: return B(*n.var == n.value);
    case Op::kVarNeC: return B(Ordered(*n.var, n.value) && *n.var != n.value);
    case Op::kVarLtC: return B(*n.var < n.value);
    case Op::kVarLeC: return B(*n.var <= n.value);
    case Op::kVarGtC: return B(*n.var > n.value);
    case Op::kVarGeC: return B(*n.var >= n.value);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// ---- lexing ----

enum class Tok { kNumber, kText, kName, kPunct, kEnd };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // name as written, punctuation, or the decoded text literal
  double number = 0;
  size_t pos = 0;  // 1-based byte position
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string At(const std::string& problem, size_t pos) { return problem + " at position " + std::to_string(pos); }

// Cuts s into tokens, left to right, and ends the list with a kEnd token that Parser relies on to
// stop. On false, out holds the tokens so far and error the first problem.
bool Lex(std::string_view s, std::vector<Token>* out, std::string* error) {
  size_t i = 0;
  auto fail = [&](const std::string& problem, size_t pos) {
    *error = At(problem, pos + 1);
    return false;
  };
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    Token t;
    t.pos = i + 1;
    if (i >= s.size()) {
      t.kind = Tok::kEnd;
      out->push_back(std::move(t));
      return true;
    }
    // Tested after the end check, so the closing kEnd token is not counted against the limit.
    if (out->size() >= kMaxExpressionTokens) {
      return fail("more than " + std::to_string(kMaxExpressionTokens) + " tokens", i);
    }
    const char c = s[i];
    // Accepts 1, 1., .5 and 1e-3; a lone point is no number and falls through to the unexpected
    // character error. A leading sign is never part of the number but a token of its own.
    if (IsDigit(c) || (c == '.' && i + 1 < s.size() && IsDigit(s[i + 1]))) {
      const size_t start = i;
      while (i < s.size() && IsDigit(s[i])) ++i;
      if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i;
      }
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j >= s.size() || !IsDigit(s[j])) return fail("malformed number", start);
        while (j < s.size() && IsDigit(s[j])) ++j;
        i = j;
      }
      if (i < s.size() && (IsLetter(s[i]) || s[i] == '_' || s[i] == '.' || s[i] == '\'')) {
        return fail("a number directly followed by '" + std::string(1, s[i]) + "' (implicit multiplication)", i);
      }
      t.kind = Tok::kNumber;
      t.number = std::strtod(std::string(s.substr(start, i - start)).c_str(), nullptr);
      out->push_back(std::move(t));
      continue;
    }
    if (IsLetter(c)) {
      const size_t start = i;
      while (i < s.size() && (IsLetter(s[i]) || IsDigit(s[i]) || s[i] == '_')) ++i;
      t.kind = Tok::kName;
      t.text = std::string(s.substr(start, i - start));
      out->push_back(std::move(t));
      continue;
    }
    if (c == '\'') {
      const size_t start = i++;
      std::string text;
      bool closed = false;
      while (i < s.size()) {
        // Two escapes exist, for the quote and for the backslash itself; a backslash before
        // anything else, or at the end of the input, is refused.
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
    // Order matters: <=> goes before <=, which is its prefix, and the two-byte operators go before
    // the single characters, so that a<=b does not become < and =.
    if (starts("<=>")) return fail("swap is not allowed", i);
    for (std::string_view a : {":=", "+=", "-=", "*=", "/=", "%="}) {
      if (starts(a)) return fail("assignment is not allowed", i);
    }
    std::string_view punct;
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
        case ';': return fail("statement lists are not allowed", i);
        case '{': case '}': case '~': return fail("blocks are not allowed", i);
        case '[': case ']': return fail("vectors and indexing are not allowed", i);
        default: {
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

struct FunctionSpec {
  std::string_view name;
  Op op;
  int min_args;
  int max_args;  // -1: any number
};

// Names are lower case, as FindFunction is asked with lowered names. The limits are what lets Eval
// index kids unchecked. The word if is absent because Call builds a kCond node for it.
constexpr FunctionSpec kFunctions[] = {
    {"abs", Op::kAbs, 1, 1},       {"ceil", Op::kCeil, 1, 1},     {"floor", Op::kFloor, 1, 1},
    {"round", Op::kRound, 1, 1},   {"trunc", Op::kTrunc, 1, 1},   {"frac", Op::kFrac, 1, 1},
    {"sgn", Op::kSgn, 1, 1},       {"sqrt", Op::kSqrt, 1, 1},     {"exp", Op::kExp, 1, 1},
    {"log", Op::kLog, 1, 1},       {"log10", Op::kLog10, 1, 1},   {"roundn", Op::kRoundN, 2, 2},
    {"equal", Op::kEqual, 2, 2},   {"nequal", Op::kNEqual, 2, 2}, {"clamp", Op::kClamp, 3, 3},
    {"inrange", Op::kInRange, 3, 3}, {"min", Op::kMin, 1, -1},    {"max", Op::kMax, 1, -1},
    {"avg", Op::kAvg, 1, -1},      {"sum", Op::kSum, 1, -1},      {"mul", Op::kProduct, 1, -1},
};

const FunctionSpec* FindFunction(const std::string& lower) {
  for (const auto& f : kFunctions) {
    if (f.name == lower) return &f;
  }
  return nullptr;
}

using NodePtr = std::unique_ptr<Node>;

NodePtr MakeNode(Op op, std::vector<NodePtr> kids) {
  auto n = std::make_unique<Node>();
  n->op = op;
  n->kids = std::move(kids);
  return n;
}

bool IsLiteral(const Node& n) { return n.op == Op::kConst || n.op == Op::kTextConst; }

// A node over literals only becomes the literal of its value.
NodePtr Fold(NodePtr n) {
  // Leaves and fused nodes have no kids and stay as they are; Eval on a variable here would freeze
  // its present value.
  if (n->kids.empty() || n->is_text) return n;
  for (const auto& k : n->kids) {
    // One variable anywhere below keeps the node: 2 * 3 + x folds to 6 + x, but x + 2 + 3 groups
    // as (x + 2) + 3 and stays whole.
    if (!IsLiteral(*k)) return n;
  }
  auto c = std::make_unique<Node>();
  c->op = Op::kConst;
  c->value = Eval(*n);
  return c;
}

// Recursive descent over the tokens. i_ only moves forward, each level leaves it on the first
// token it did not use, and a null return means that error_ is set. Precedence rises from Ternary
// through Or, And, Compare, Additive, Multiplicative, Unary and Power to Primary. tables_ is a
// reference, so the parser must not outlive the vector it was given.
class Parser {
 public:
  Parser(std::vector<Token> tokens, const std::vector<const SymbolTable*>& tables)
      : t_(std::move(tokens)), tables_(tables) {}

  NodePtr Parse(std::string* error) {
    NodePtr root = Ternary();
    if (root && Cur().kind != Tok::kEnd) Fail("unexpected " + Describe(Cur()), Cur().pos);
    if (root && root->is_text) Fail("the expression gives a text, not a number", t_[0].pos);
    if (!error_.empty()) {
      if (error) *error = error_;
      return nullptr;
    }
    return root;
  }

 private:
  // One level of nesting for the depth cap; fails the parse beyond it.
  class Nest {
   public:
    // Held as a local around each recursive step of the grammar, so every way out lowers depth_
    // again. All recursion passes through one of these, which bounds the stack used by the parser.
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
  void Next() {
    // Never steps over kEnd, so Cur stays within the vector.
    if (t_[i_].kind != Tok::kEnd) ++i_;
  }
  bool IsPunct(std::string_view p) const { return Cur().kind == Tok::kPunct && Cur().text == p; }
  bool IsWord(std::string_view w) const { return Cur().kind == Tok::kName && LowerAscii(Cur().text) == w; }

  NodePtr Fail(const std::string& problem, size_t pos) {
    // The first problem is the one nearest the cause; messages from callers unwinding later must
    // not replace it.
    if (error_.empty()) error_ = At(problem, pos);
    return nullptr;
  }

  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Tok::kEnd: return "end of expression";
      case Tok::kNumber: return "number";
      case Tok::kText: return "text '" + t.text + "'";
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
    if (!n->is_text) return true;
    Fail("text used where a number is needed", pos);
    return false;
  }

  // Joins two operands. A plain variable on the left and a constant on the right turn the
  // variable's node into the fused form: x > -5 fuses, because Unary has folded -5 by then, while
  // 5 < x keeps two kids.
  NodePtr Binary(Op op, NodePtr a, NodePtr b) {
    if (a->op == Op::kVar && b->op == Op::kConst) {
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
        a->op = fused;
        a->value = b->value;
        return a;
      }
    }
    std::vector<NodePtr> kids;
    kids.push_back(std::move(a));
    kids.push_back(std::move(b));
    return Fold(MakeNode(op, std::move(kids)));
  }

  NodePtr Ternary() {
    const size_t pos = Cur().pos;
    NodePtr cond = Or();
    // Without a ? the condition itself is the result and may be a text, which is how ('a') = 'b'
    // gets through the parentheses.
    if (!cond || !IsPunct("?")) return cond;
    if (!NeedNumber(cond, pos)) return nullptr;
    Nest nest(this);
    if (!nest.ok()) return nullptr;
    Next();
    const size_t pa = Cur().pos;
    NodePtr a = Ternary();
    if (!a || !NeedNumber(a, pa) || !ExpectPunct(":")) return nullptr;
    const size_t pb = Cur().pos;
    NodePtr b = Ternary();
    if (!b || !NeedNumber(b, pb)) return nullptr;
    std::vector<NodePtr> kids;
    kids.push_back(std::move(cond));
    kids.push_back(std::move(a));
    kids.push_back(std::move(b));
    return Fold(MakeNode(Op::kCond, std::move(kids)));
  }

  template <typename Operand, typename Pick>
  NodePtr LeftChain(Operand operand, Pick pick) {
    // Shared loop of the left-associative levels: pick names the operator at the current token
    // without consuming it, and false ends the chain. 10 - 4 - 3 becomes (10 - 4) - 3 = 3. A
    // single operand comes back unchecked, so a text can travel up to Compare.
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
    while (left) {
      // Not a LeftChain, since operands may be texts. Comparisons chain on their result: 3 > 2 > 1
      // is (3 > 2) > 1, so 1 > 1, which gives 0.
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
      const std::string op_text = Cur().text;
      Next();
      NodePtr right = Additive();
      if (!right) return nullptr;
      // Both sides must be of one kind. The result of a comparison is a number, so 'a' = 'b' = 'c'
      // is refused at the second =.
      if (left->is_text != right->is_text) return Fail("a number compared with a text", op_pos);
      const bool text = left->is_text;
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

  // Signs and not bind looser than ^ and tighter than the other operators: -2^2 is -(2^2) = -4,
  // and not a = b is (not a) = b.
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
    std::vector<NodePtr> kids;
    kids.push_back(std::move(operand));
    return Fold(MakeNode(neg ? Op::kNeg : Op::kNot, std::move(kids)));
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
    NodePtr exponent = Unary();  // right associative: 2^3^2 is 2^(3^2)
    if (!exponent || !NeedNumber(exponent, pe)) return nullptr;
    return Binary(Op::kPow, std::move(base), std::move(exponent));
  }

  // Comma-separated arguments after the opening parenthesis, up to the closing one.
  bool Arguments(std::vector<NodePtr>* args) {
    // An empty list is accepted here; Call refuses it by the count, as every function takes at
    // least one argument.
    if (IsPunct(")")) {
      Next();
      return true;
    }
    while (true) {
      const size_t pos = Cur().pos;
      NodePtr a = Ternary();
      if (!a || !NeedNumber(a, pos)) return false;
      args->push_back(std::move(a));
      if (IsPunct(",")) {
        Next();
        continue;
      }
      return ExpectPunct(")");
    }
  }

  NodePtr Primary() {
    // Refers into t_, which does not change during parsing, so t stays good after Next; the
    // message about a symbol that is not a function still uses it.
    const Token& t = Cur();
    const size_t pos = t.pos;
    switch (t.kind) {
      case Tok::kEnd:
        if (i_ == 0) return Fail("empty expression", 1);
        return Fail("unexpected end of expression", pos);
      case Tok::kNumber: {
        auto n = std::make_unique<Node>();
        n->value = t.number;
        Next();
        return n;
      }
      case Tok::kText: {
        auto n = std::make_unique<Node>();
        n->op = Op::kTextConst;
        n->is_text = true;
        n->text = t.text;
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
      n->value = lower == "true" ? 1 : 0;
      Next();
      return n;
    }
    // Functions and reserved words are tested before the tables, so a symbol of the same name
    // cannot be reached.
    if (lower == "if" || FindFunction(lower)) return Call(lower, pos);
    if (IsReservedWord(lower)) return Fail("'" + t.text + "' is not allowed here", pos);
    // Tables are searched in the given order and the first hit wins; null tables are skipped.
    for (const SymbolTable* table : tables_) {
      const SymbolTable::Entry* e = table ? table->Find(lower) : nullptr;
      if (!e) continue;
      auto n = std::make_unique<Node>();
      switch (e->kind) {
        // A constant is copied now and can be folded; variables keep only the pointer and are read
        // at each evaluation.
        case SymbolTable::Kind::kConstant: n->value = e->constant; break;
        case SymbolTable::Kind::kNumber:
          n->op = Op::kVar;
          n->var = e->number;
          break;
        case SymbolTable::Kind::kText:
          n->op = Op::kTextVar;
          n->is_text = true;
          n->text_var = e->text;
          break;
      }
      Next();
      if (IsPunct("(")) return Fail("'" + t.text + "' is not a function", Cur().pos);
      return n;
    }
    return Fail("undefined symbol: " + t.text, pos);
  }

  NodePtr Call(const std::string& lower, size_t pos) {
    Nest nest(this);
    if (!nest.ok()) return nullptr;
    Next();
    if (!IsPunct("(")) return Fail("'" + lower + "' needs its arguments in parentheses", Cur().pos);
    Next();
    std::vector<NodePtr> args;
    if (!Arguments(&args)) return nullptr;
    const int count = static_cast<int>(args.size());
    if (lower == "if") {
      if (count != 3) return Fail("if takes 3 arguments", pos);
      return Fold(MakeNode(Op::kCond, std::move(args)));
    }
    const FunctionSpec* f = FindFunction(lower);
    if (count < f->min_args || (f->max_args >= 0 && count > f->max_args)) {
      std::string want = std::to_string(f->min_args);
      if (f->max_args < 0) want = "at least " + want;
      return Fail(lower + " takes " + want + (f->min_args == 1 && f->max_args == 1 ? " argument" : " arguments"),
                  pos);
    }
    return Fold(MakeNode(f->op, std::move(args)));
  }

  std::vector<Token> t_;
  const std::vector<const SymbolTable*>& tables_;
  size_t i_ = 0;
  int depth_ = 0;
  std::string error_;
};

}  // namespace

Expression::Expression(std::unique_ptr<Node> root) : root_(std::move(root)) {}
// Defined here, where Node is complete; unique_ptr needs that to delete the tree.
Expression::~Expression() = default;

// root_ is not null here, because Compile builds an Expression only from a root that parsed.
double Expression::Value() const { return Num(*root_); }

std::unique_ptr<Expression> Expression::Compile(std::string_view text, const std::vector<const SymbolTable*>& tables,
                                                std::string* error) {
  std::string local;
  std::string* err = error ? error : &local;
  err->clear();
  if (text.size() > kMaxExpressionBytes) {
    *err = At("longer than " + std::to_string(kMaxExpressionBytes) + " bytes", kMaxExpressionBytes + 1);
    return nullptr;
  }
  std::vector<Token> tokens;
  if (!Lex(text, &tokens, err)) return nullptr;
  Parser parser(std::move(tokens), tables);
  NodePtr root = parser.Parse(err);
  if (!root) return nullptr;
  return std::unique_ptr<Expression>(new Expression(std::move(root)));
}

}  // namespace lm::expr
