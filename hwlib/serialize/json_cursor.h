// A cursor over JSON text for reading records in one pass, straight from the text into their
// fields (Serializer::ReadText), without building a document. It takes the forms the server's
// own writers give and declines everything else: a caller that meets a decline reads the text
// again through the guarded parse (json_guard.h), which then decides, so that this path never
// accepts a text the guarded parse refuses, nor reads a value differently from it.
//
// Taken: objects and arrays nested fewer than kMaxJsonDepth levels; strings valid UTF-8 once
// their escapes are read (a surrogate escape only as a pair); the literals; integers of at
// most 19 digits within 64 signed bits; decimal numbers whose digits fit the exact path of RapidJSON's reader (the
// same double, computed the same way); NaN, Infinity and -Infinity. A zero byte ends the text
// (as in the guarded in-place parse). Declined: anything else, a number beyond those included.
#pragma once

#include <rapidjson/internal/pow10.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "serialize/json_guard.h"

namespace brisk_serialize {

class JsonCursor {
 public:
  // size bytes at text, followed by a zero byte (a std::string's).
  JsonCursor(const char* text, size_t size) : p_(text), end_(text + size) {}
  explicit JsonCursor(std::string_view zero_terminated) : JsonCursor(zero_terminated.data(), zero_terminated.size()) {}

  struct Number {
    bool integer = false;  // written as an integer (then in i; else in d)
    int64_t i = 0;
    double d = 0;
  };

  const char* at() const { return p_; }
  // The first character of the next value, whitespace passed over.
  char Next() {
    SkipSpace();
    return *p_;
  }

  // At '{' or '[': enters the container (false when that would nest too deep).
  bool Enter(char open) {
    if (Next() != open || ++depth_ >= kMaxJsonDepth) return false;
    ++p_;
    return true;
  }
  // The next member of the object entered: *end at its '}' (the object left), else its name
  // (valid up to the next string read) with the ':' after it taken.
  bool Member(bool first, std::string_view* name, bool* end) {
    if (!Separator(first, '}', end) || *end) return *end && Leave();
    return String(name) && Next() == ':' && (++p_, true);
  }
  // Member in steps, for a reader that expects certain names: MemberStart passes the
  // separator (*end at the object's '}', the object left), then TakeName takes the name when it
  // is `word` (a plain word: letters, digits, '_') written as it is, with the ':' after it;
  // else MemberName reads whatever name stands there.
  bool MemberStart(bool first, bool* end) {
    if (!Separator(first, '}', end) || *end) return *end && Leave();
    return true;
  }
  bool TakeName(const char* word, size_t n) {
    if (static_cast<size_t>(end_ - p_) <= n + 1 || p_[n + 1] != '"' || p_[0] != '"' || !Same(p_ + 1, word, n)) {
      return false;
    }
    const char* const at = p_;
    p_ += n + 2;
    if (Next() == ':') {
      ++p_;
      return true;
    }
    p_ = at;
    return false;
  }
  bool MemberName(std::string_view* name) { return String(name) && Next() == ':' && (++p_, true); }
  // The next element of the array entered: *end at its ']' (the array left).
  bool Element(bool first, bool* end) {
    if (!Separator(first, ']', end)) return false;
    return !*end || Leave();
  }
  // True after the root value: nothing but whitespace up to the text's end.
  bool AtEnd() { return Next() == '\0'; }

  bool Null() { return Literal("null", 4); }
  bool Bool(bool* out) {
    *out = Next() == 't';
    return *out ? Literal("true", 4) : Literal("false", 5);
  }
  // A string's text, its escapes read: a view into the text or into the cursor's buffer, valid
  // up to the next string read.
  bool String(std::string_view* out) {
    if (Next() != '"') return false;
    const char* const start = ++p_;
    bool high = false;  // bytes from 0x80 up: the UTF-8 check runs
    const char* s = start;
    while (true) {
      s = PlainRun(s);
      const auto c = static_cast<unsigned char>(*s);
      if (c == '"') break;
      if (c == '\\') return Escaped(start, s, out);
      if (c < 0x20) return false;  // a control byte, or the text's end
      high = true;
      ++s;
    }
    *out = std::string_view(start, static_cast<size_t>(s - start));
    p_ = s + 1;
    return !high || IsValidUtf8(*out);
  }
  bool ReadNumber(Number* out);
  // Passes over one value, checking it as reading it would.
  bool Skip();

 private:
  void SkipSpace() {
    while (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r') ++p_;
  }
  bool Separator(bool first, char close, bool* end) {
    *end = false;
    if (Next() == close) {
      // An empty container, or the close after a member: never after a comma.
      *end = true;
      ++p_;
      return true;
    }
    if (!first) {
      if (*p_ != ',') return false;
      ++p_;
      if (Next() == close) return false;
    }
    return true;
  }
  // n bytes at a and b alike (names are short: compared here, eight bytes at a time).
  static bool Same(const char* a, const char* b, size_t n) {
    for (; n >= 8; a += 8, b += 8, n -= 8) {
      uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      if (x != y) return false;
    }
    for (; n > 0; ++a, ++b, --n) {
      if (*a != *b) return false;
    }
    return true;
  }
  bool Leave() {
    --depth_;
    return true;
  }
  bool Literal(const char* word, size_t n) {
    if (std::strncmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }
  // Past the bytes from s that need no attention in a string (not '"', '\\', a control byte or
  // one from 0x80 up), eight at a time: the first such byte of a word is found from its mask
  // (a borrow can only mark bytes above a marked one).
  const char* PlainRun(const char* s) const {
    static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    while (end_ - s >= 8) {
      uint64_t x;
      std::memcpy(&x, s, sizeof x);
      const uint64_t quote = x ^ (kOnes * '"');
      const uint64_t backslash = x ^ (kOnes * '\\');
      const uint64_t marked =
          (((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | x) & kHigh;
      if (marked != 0) return s + (__builtin_ctzll(marked) >> 3);
      s += 8;
    }
    while (true) {
      const auto c = static_cast<unsigned char>(*s);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return s;
      ++s;
    }
  }
  bool Escaped(const char* start, const char* s, std::string_view* out);
  static int Hex4(const char* s) {
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[k];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return -1;
      }
      v = v * 16 + d;
    }
    return v;
  }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  const char* p_;
  const char* end_;  // the zero byte after the text
  size_t depth_ = 0;
  std::string buffer_;  // a string whose escapes were read
};

inline bool JsonCursor::Escaped(const char* start, const char* s, std::string_view* out) {
  buffer_.assign(start, static_cast<size_t>(s - start));
  while (true) {
    const char* run = s;
    s = PlainRun(s);
    while (static_cast<unsigned char>(*s) >= 0x80) s = PlainRun(s + 1);
    buffer_.append(run, static_cast<size_t>(s - run));
    const char c = *s;
    if (c == '"') break;
    if (c != '\\') return false;  // a control byte, or the text's end
    const char e = s[1];
    s += 2;
    switch (e) {
      case '"': buffer_ += '"'; break;
      case '\\': buffer_ += '\\'; break;
      case '/': buffer_ += '/'; break;
      case 'b': buffer_ += '\b'; break;
      case 'f': buffer_ += '\f'; break;
      case 'n': buffer_ += '\n'; break;
      case 'r': buffer_ += '\r'; break;
      case 't': buffer_ += '\t'; break;
      case 'u': {
        // Hex4 stops at the text's end: a zero byte is no hex digit.
        int cp = Hex4(s);
        if (cp < 0) return false;
        s += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low surrogate
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (s[0] != '\\' || s[1] != 'u') return false;
          const int low = Hex4(s + 2);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          s += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (cp < 0x80) {
          buffer_ += static_cast<char>(cp);
        } else if (cp < 0x800) {
          buffer_ += static_cast<char>(0xC0 | (cp >> 6));
          buffer_ += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          buffer_ += static_cast<char>(0xE0 | (cp >> 12));
          buffer_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          buffer_ += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          buffer_ += static_cast<char>(0xF0 | (cp >> 18));
          buffer_ += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          buffer_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          buffer_ += static_cast<char>(0x80 | (cp & 0x3F));
        }
        break;
      }
      default:
        return false;
    }
  }
  p_ = s + 1;
  *out = buffer_;
  return IsValidUtf8(*out);
}

inline bool JsonCursor::ReadNumber(Number* out) {
  const char* s = p_;
  const bool minus = *s == '-';
  if (minus) ++s;
  if (*s == 'N' || *s == 'I') {
    // As the writer writes them: NaN, Infinity, -Infinity.
    if (!minus && std::strncmp(s, "NaN", 3) == 0) {
      s += 3;
      out->d = std::numeric_limits<double>::quiet_NaN();
    } else if (std::strncmp(s, "Infinity", 8) == 0) {
      s += 8;
      out->d = minus ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else {
      return false;
    }
    out->integer = false;
    p_ = s;
    return true;
  }
  if (!Digit(*s)) return false;
  uint64_t v = 0;
  if (*s == '0') {
    ++s;
  } else {
    // Up to 19 digits: below 10^19, within 64 bits, where the reader keeps them exactly too.
    for (int digits = 0; Digit(*s); ++s) {
      if (++digits > 19) return false;
      v = v * 10 + static_cast<uint64_t>(*s - '0');
    }
  }
  if (*s != '.' && *s != 'e' && *s != 'E') {
    // A 64-bit signed integer (beyond it the reader gives an unsigned one or a double).
    constexpr uint64_t kMost = uint64_t{1} << 63;
    if (minus ? v > kMost : v >= kMost) return false;
    out->integer = true;
    out->i = minus ? static_cast<int64_t>(~v + 1) : static_cast<int64_t>(v);
    p_ = s;
    return true;
  }
  // RapidJSON's reader keeps the digits in a 64-bit significand while it stays below 2^53 and
  // scales it once by a power of ten: taken only when every digit fits that path, and computed
  // alike (the same double).
  constexpr uint64_t kExact = (uint64_t{1} << 53) - 1;
  int exp_frac = 0;
  if (*s == '.') {
    ++s;
    if (!Digit(*s)) return false;
    for (; Digit(*s); ++s) {
      if (v > kExact) return false;
      v = v * 10 + static_cast<uint64_t>(*s - '0');
      --exp_frac;
    }
  }
  double d = static_cast<double>(v);
  int exp = 0;
  if (*s == 'e' || *s == 'E') {
    ++s;
    bool exp_minus = false;
    if (*s == '+') {
      ++s;
    } else if (*s == '-') {
      exp_minus = true;
      ++s;
    }
    if (!Digit(*s)) return false;
    for (; Digit(*s); ++s) {
      exp = exp * 10 + (*s - '0');
      if (exp > 400) return false;
    }
    if (!exp_minus && exp > 308 - exp_frac) return false;  // the reader refuses it
    if (exp_minus) exp = -exp;
  }
  const int p = exp + exp_frac;
  if (p < -308) return false;
  d = p >= 0 ? d * rapidjson::internal::Pow10(p) : d / rapidjson::internal::Pow10(-p);
  out->integer = false;
  out->d = minus ? -d : d;
  p_ = s;
  return true;
}

inline bool JsonCursor::Skip() {
  switch (Next()) {
    case '"': {
      std::string_view text;
      return String(&text);
    }
    case '{': {
      if (!Enter('{')) return false;
      for (bool first = true;; first = false) {
        std::string_view name;
        bool end;
        if (!Member(first, &name, &end)) return false;
        if (end) return true;
        if (!Skip()) return false;
      }
    }
    case '[': {
      if (!Enter('[')) return false;
      for (bool first = true;; first = false) {
        bool end;
        if (!Element(first, &end)) return false;
        if (end) return true;
        if (!Skip()) return false;
      }
    }
    case 't':
      return Literal("true", 4);
    case 'f':
      return Literal("false", 5);
    case 'n':
      return Null();
    default: {
      Number n;
      return ReadNumber(&n);
    }
  }
}

}  // namespace brisk_serialize
