// Parsing of JSON text from outside (clients, viewers, the remote trade server, journal
// lines): never recursing, refusing nesting deeper than a limit and any string, key included,
// that is not valid UTF-8 once its escapes are read (a lone surrogate escape such as "\udc80"
// included). Heavy (RapidJSON): include only from .cpp files.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace brisk_serialize {

// Deep enough for every record and message of the system; deeper texts only serve to exhaust.
inline constexpr size_t kMaxJsonDepth = 64;

// True when text is well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate (U+D800..U+DFFF) and nothing above U+10FFFF.
inline bool IsValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Text is mostly ASCII: eight bytes at a time while none has its high bit set.
    while (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i == n) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07u;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    i += len;
  }
  return true;
}

namespace detail {

// Passes the reader's events to the document, counting the depth and checking each string and,
// unless non-finite numbers are allowed, each number.
template <typename Doc>
class GuardHandler {
 public:
  using Ch = typename Doc::Ch;
  // finite_only: a number read as infinity is refused; check_utf8 false: strings are passed
  // as they are.
  GuardHandler(Doc& doc, size_t max_depth, bool finite_only, bool check_utf8 = true)
      : doc_(doc), max_depth_(max_depth), finite_only_(finite_only), check_utf8_(check_utf8) {}

  bool Null() { return doc_.Null(); }
  bool Bool(bool b) { return doc_.Bool(b); }
  bool Int(int i) { return doc_.Int(i); }
  bool Uint(unsigned i) { return doc_.Uint(i); }
  bool Int64(int64_t i) { return doc_.Int64(i); }
  bool Uint64(uint64_t i) { return doc_.Uint64(i); }
  // The reader turns some numbers beyond the double range ("7e308") into infinity without an
  // error, where it refuses "1e999": such a number is refused alike.
  bool Double(double d) {
    if (finite_only_ && !std::isfinite(d)) {
      fault_ = "number out of range";
      return false;
    }
    return doc_.Double(d);
  }
  bool RawNumber(const Ch* str, rapidjson::SizeType length, bool copy) { return doc_.RawNumber(str, length, copy); }
  bool String(const Ch* str, rapidjson::SizeType length, bool copy) {
    return Utf8(str, length) && doc_.String(str, length, copy);
  }
  bool Key(const Ch* str, rapidjson::SizeType length, bool copy) {
    return Utf8(str, length) && doc_.Key(str, length, copy);
  }
  bool StartObject() { return Enter() && doc_.StartObject(); }
  bool EndObject(rapidjson::SizeType count) {
    --depth_;
    return doc_.EndObject(count);
  }
  bool StartArray() { return Enter() && doc_.StartArray(); }
  bool EndArray(rapidjson::SizeType count) {
    --depth_;
    return doc_.EndArray(count);
  }

  // Why the handler stopped the parse, or null.
  const char* fault() const { return fault_; }

 private:
  bool Enter() {
    // The root container is level 1; a scalar inside it is level 2.
    if (++depth_ >= max_depth_) {
      fault_ = "JSON nested too deeply";
      return false;
    }
    return true;
  }
  bool Utf8(const Ch* str, rapidjson::SizeType length) {
    if (!check_utf8_ || IsValidUtf8(std::string_view(str, length))) return true;
    fault_ = "text is not valid UTF-8";
    return false;
  }

  Doc& doc_;
  size_t max_depth_;
  bool finite_only_;
  bool check_utf8_;
  size_t depth_ = 0;
  const char* fault_ = nullptr;
};

template <unsigned Flags, typename Doc, typename Stream>
bool GuardedParse(Stream& stream, Doc* doc, size_t max_depth, std::string* err) {
  GuardHandler<Doc> handler(*doc, max_depth, (Flags & rapidjson::kParseNanAndInfFlag) == 0);
  rapidjson::ParseResult result;
  auto generate = [&](Doc& target) {
    (void)target;  // the handler already writes to it
    rapidjson::GenericReader<rapidjson::UTF8<>, typename Doc::EncodingType, rapidjson::CrtAllocator> reader;
    result = reader.template Parse<Flags | rapidjson::kParseIterativeFlag>(stream, handler);
    return !result.IsError();
  };
  doc->Populate(generate);
  if (!result.IsError()) return true;
  if (err != nullptr) {
    if (handler.fault() != nullptr) {
      *err = handler.fault();
    } else {
      *err = std::string("not one JSON value: ") + rapidjson::GetParseError_En(result.Code()) + " at offset " +
             std::to_string(result.Offset());
    }
  }
  doc->SetNull();
  return false;
}

// Parses stream into *doc with the reader's flags (the iterative flag added) and nothing
// nested max_depth levels or deeper; strings are taken as they are. On failure *doc keeps
// its root. Returns the reader's result: a text nested too deeply stops with
// kParseErrorTermination at the offset where it went too deep.
template <unsigned Flags, typename Doc, typename Stream>
rapidjson::ParseResult ParseDepthBounded(Stream& stream, Doc* doc, size_t max_depth) {
  GuardHandler<Doc> handler(*doc, max_depth, false, false);
  rapidjson::ParseResult result;
  auto generate = [&](Doc&) {
    rapidjson::GenericReader<rapidjson::UTF8<>, typename Doc::EncodingType, rapidjson::CrtAllocator> reader;
    result = reader.template Parse<Flags | rapidjson::kParseIterativeFlag>(stream, handler);
    return !result.IsError();
  };
  doc->Populate(generate);
  return result;
}

}  // namespace detail

// Parses text into *doc with the given RapidJSON flags (the iterative flag is always added):
// arrays and objects nested at most max_depth - 1 deep (so that with their scalars the text
// is at most max_depth levels), every string valid UTF-8, no raw zero byte, and without
// kParseNanAndInfFlag every number finite. False with a message in *err otherwise ("JSON nested
// too deeply", "text is not valid UTF-8", "text holds a zero byte", "number out of range" or
// "not one JSON value: <reason> at offset <n>"); *doc is then null.
template <unsigned Flags = rapidjson::kParseDefaultFlags, typename Doc>
bool ParseGuarded(std::string_view text, Doc* doc, std::string* err, size_t max_depth = kMaxJsonDepth) {
  // The reader takes a zero byte for the end of the text and would ignore what follows.
  if (text.find('\0') != std::string_view::npos) {
    if (err != nullptr) *err = "text holds a zero byte";
    doc->SetNull();
    return false;
  }
  rapidjson::MemoryStream stream(text.data(), text.size());
  return detail::GuardedParse<Flags>(stream, doc, max_depth, err);
}

// As ParseGuarded, in place over the zero-terminated text, which the strings of *doc then use.
template <unsigned Flags = rapidjson::kParseDefaultFlags, typename Doc>
bool ParseGuardedInsitu(char* text, Doc* doc, std::string* err, size_t max_depth = kMaxJsonDepth) {
  rapidjson::GenericInsituStringStream<typename Doc::EncodingType> stream(text);
  return detail::GuardedParse<Flags | rapidjson::kParseInsituFlag>(stream, doc, max_depth, err);
}

}  // namespace brisk_serialize
