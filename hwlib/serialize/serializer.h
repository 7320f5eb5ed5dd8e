#pragma once

// JSON mapping of records, shared by every component of both programs.
//
// A component derives one serializer per family of records, naming itself as the template
// argument, and declares each record once:
//
//   class MySerializer : public brisk_serialize::Serializer<MySerializer> {
//    public:
//     void DefineStruct(Quote& q) {
//       AddItem(q.price, "price");
//       AddItemEnum(q.direction, "direction");  // table from GetEnumStringMap
//     }
//   };
//
// The same declaration writes (FromVar, then ToString/ToFile) and reads (FromString/FromFile,
// then ToVar). Records may also be declared with free functions
// `brisk_serialize::DefineStruct(MySerializer*, Quote&)`, and enum members read and written
// leniently through `DefineEnum` tables (member or free function of the same shape).
//
// Load rules: a missing key leaves the field unchanged; a JSON null leaves it unchanged and
// raises `has_null`; a value of the wrong kind throws std::invalid_argument, which ToVar turns
// into false. The exact rule per type is with each Process overload below.

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/filewritestream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <array>
#include <cassert>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "serialize/enum_string_map.h"
#include "serialize/json_cursor.h"
#include "serialize/json_guard.h"

#include "base/compact_string.h"
#include "base/nstring.h"
#include "base/packed_string_set.h"

namespace brisk_serialize {

inline constexpr const char kExpectBoolean[] = "type dismatch, expected: boolean";
inline constexpr const char kExpectNumber[] = "type dismatch, expected: number";
inline constexpr const char kExpectString[] = "type dismatch, expected: string";
inline constexpr const char kExpectScalar[] = "type dismatch, expected: string/number/boolean";
inline constexpr const char kEnumMatchFailed[] = "enum match failed";
inline constexpr const char kPairSize[] = "pair size should equals 2";

namespace detail {

template <typename T>
struct IsSequence : std::false_type {};
template <typename T, typename A>
struct IsSequence<std::vector<T, A>> : std::true_type {};
template <typename T, typename A>
struct IsSequence<std::list<T, A>> : std::true_type {};
// A read-only sequence (shared between record versions) is read into its `load_type` and
// then built whole from it.
template <typename T>
concept LoadsWhole = requires { typename T::load_type; };

template <typename T>
struct IsStringSet : std::false_type {};
template <typename C, typename A>
struct IsStringSet<std::set<std::string, C, A>> : std::true_type {};
template <>
struct IsStringSet<hwlib::PackedStringSet> : std::true_type {};

template <typename T>
struct IsStringMap : std::false_type {};
template <typename V, typename C, typename A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <typename T>
inline constexpr bool kAlwaysFalse = false;

using RapidWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                      rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;

// Writes the JSON string of length bytes at str (quotes included) at out, which has room for
// 2 + 6 * length bytes, as rapidjson's writer escapes it (bytes from 0x80 up as they are), and
// returns the end. Bytes that need no escape are copied eight at a time, each word checked at
// once, the tail byte by byte without a call: rapidjson writes a string byte by byte, which
// was the largest single cost of writing a record.
inline char* WriteEscaped(char* out, const char* str, size_t length) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // The bytes that need an escape: the control bytes, '"' and '\\'.
  static constexpr auto kEscaped = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<size_t>(c)] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
  }();
  auto needs_escape = [](unsigned char c) { return kEscaped[c]; };
  // Whether any of the eight bytes of x needs an escape (a control byte, '"' or '\\').
  auto word_needs_escape = [](uint64_t x) {
    const uint64_t quote = x ^ (kOnes * '"');
    const uint64_t backslash = x ^ (kOnes * '\\');
    return ((((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh) != 0;
  };
  *out++ = '"';
  const char* p = str;
  const char* const end = str + length;
  while (p < end) {
    // Eight bytes at a time while none needs an escape (out has room for six bytes a byte).
    while (end - p >= 8) {
      uint64_t x;
      std::memcpy(&x, p, sizeof x);
      if (word_needs_escape(x)) break;
      std::memcpy(out, &x, sizeof x);
      p += 8;
      out += 8;
    }
    while (p < end && !needs_escape(static_cast<unsigned char>(*p))) *out++ = *p++;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    *out++ = '\\';
    switch (c) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case '\b': *out++ = 'b'; break;
      case '\t': *out++ = 't'; break;
      case '\n': *out++ = 'n'; break;
      case '\f': *out++ = 'f'; break;
      case '\r': *out++ = 'r'; break;
      default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 0xF];
    }
  }
  *out++ = '"';
  return out;
}

// rapidjson's compact writer, writing strings and keys the same way but through WriteEscaped.
class Writer : public RapidWriter {
 public:
  explicit Writer(rapidjson::StringBuffer& os) : RapidWriter(os) {}

  bool String(const Ch* str, rapidjson::SizeType length, bool copy = false) {
    (void)copy;
    Prefix(rapidjson::kStringType);
    rapidjson::StringBuffer& out = *os_;
    const size_t room = 2 + static_cast<size_t>(length) * 6;
    out.Reserve(room);
    char* begin = out.PushUnsafe(room);
    out.Pop(room - static_cast<size_t>(WriteEscaped(begin, str, length) - begin));
    return EndValue(true);
  }
  bool String(const std::string& str) { return String(str.data(), static_cast<rapidjson::SizeType>(str.size())); }
  bool String(const Ch* str) { return String(str, static_cast<rapidjson::SizeType>(std::strlen(str))); }
  bool Key(const Ch* str, rapidjson::SizeType length, bool copy = false) { return String(str, length, copy); }
  bool Key(const Ch* str) { return String(str); }
};

// The compact text of rapidjson's writer (Writer above), written straight into a string: no
// nesting checks (the serializer's declarations nest correctly by construction) and no buffer
// of its own. Also a handler for rapidjson's Value::Accept.
class TextWriter {
 public:
  using Ch = char;
  // Appends to *out from its current end; Finish() trims the room left over.
  explicit TextWriter(std::string* out) : out_(*out), size_(out->size()) {
    // A reused string's whole capacity is room at once: growing it step by step filled it anew.
    out_.resize(out_.capacity());
  }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  void Finish() { out_.resize(size_); }

  bool Null() { return Literal("null", 4); }
  bool Bool(bool b) { return b ? Literal("true", 4) : Literal("false", 5); }
  bool Int(int i) { return Wrote(rapidjson::internal::i32toa(i, Value(11))); }
  bool Uint(unsigned u) { return Wrote(rapidjson::internal::u32toa(u, Value(10))); }
  bool Int64(int64_t i) { return Wrote(rapidjson::internal::i64toa(i, Value(20))); }
  bool Uint64(uint64_t u) { return Wrote(rapidjson::internal::u64toa(u, Value(20))); }
  // As rapidjson with kWriteNanAndInfFlag: NaN, Infinity and -Infinity as bare words.
  bool Double(double d) {
    if (std::isnan(d)) return Literal("NaN", 3);
    if (std::isinf(d)) return d < 0 ? Literal("-Infinity", 9) : Literal("Infinity", 8);
    return Wrote(rapidjson::internal::dtoa(d, Value(25)));
  }
  bool RawNumber(const Ch* str, rapidjson::SizeType length, bool copy = false) { return String(str, length, copy); }
  bool String(const Ch* str, rapidjson::SizeType length, bool copy = false) {
    (void)copy;
    return Wrote(WriteEscaped(Value(2 + static_cast<size_t>(length) * 6), str, length));
  }
  bool Key(const Ch* str, rapidjson::SizeType length, bool copy = false) {
    (void)copy;
    char* end = WriteEscaped(Value(3 + static_cast<size_t>(length) * 6), str, length);
    *end++ = ':';
    size_ = static_cast<size_t>(end - out_.data());
    comma_ = false;
    return true;
  }
  // A key of a record's declaration: a plain word (letters, digits, '_'), written without the
  // escape scan (the same text, as such a word needs no escape). Inlined where the item is
  // declared, the key's length and copy are worked out at compile time.
  [[gnu::always_inline]] void DeclaredKey(const char* key) { DeclaredKey(key, std::strlen(key)); }
  [[gnu::always_inline]] void DeclaredKey(const char* key, size_t n) {
    assert(std::none_of(key, key + n, [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }));
    char* at = Value(n + 3);
    *at = '"';
    std::memcpy(at + 1, key, n);
    at[n + 1] = '"';
    at[n + 2] = ':';
    size_ += n + 3;
    comma_ = false;
  }
  bool StartObject() { return Open('{'); }
  bool EndObject(rapidjson::SizeType = 0) { return Close('}'); }
  bool StartArray() { return Open('['); }
  bool EndArray(rapidjson::SizeType = 0) { return Close(']'); }

 private:
  // Where a value (or key) of at most n bytes is written: after the comma that separates it
  // from the one before, with room for it.
  [[gnu::always_inline]] char* Value(size_t n) {
    if (size_ + n + 1 > out_.size()) [[unlikely]] Grow(n);
    char* at = out_.data() + size_;
    *at = ',';
    size_ += comma_;
    return at + comma_;
  }
  [[gnu::noinline]] void Grow(size_t n) { out_.resize(std::max(out_.size() * 2, size_ + n + 1 + 256)); }
  // The value written up to end.
  bool Wrote(char* end) {
    size_ = static_cast<size_t>(end - out_.data());
    comma_ = true;
    return true;
  }
  bool Literal(const char* text, size_t n) {
    char* at = Value(n);
    std::memcpy(at, text, n);
    return Wrote(at + n);
  }
  bool Open(char c) {
    *Value(1) = c;
    ++size_;
    comma_ = false;
    return true;
  }
  bool Close(char c) {
    comma_ = false;
    *Value(1) = c;
    return Wrote(out_.data() + size_ + 1);
  }

  std::string& out_;
  size_t size_;         // bytes of text in out_ (the rest is room)
  bool comma_ = false;  // the next value or key follows another in its container
};
using FileWriter = rapidjson::Writer<rapidjson::FileWriteStream, rapidjson::UTF8<>,
                                     rapidjson::UTF8<>, rapidjson::CrtAllocator,
                                     rapidjson::kWriteNanAndInfFlag>;

// Mode for a file that replaces `path`: the mode of the file there now, or that of a new
// file under the process umask (read from /proc so the umask is never changed to learn it).
inline mode_t ReplacementFileMode(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  mode_t mask = 022;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(f);
  }
  return 0666 & ~mask;
}

// The names of an enum's codes 0..kCodes-1 in its name table, by code.
template <typename T>
class DenseNames {
 public:
  explicit DenseNames(const std::map<T, const char*>& table) {
    for (const auto& [code, name] : table) {
      const auto c = static_cast<long long>(code);
      if (c >= 0 && c < kCodes && name != nullptr) {
        names_[c] = std::string_view(name);
        named_[c] = true;
      }
    }
  }
  // The name of code, or null when the table has none or the code is not small.
  const std::string_view* Find(T code) const {
    const auto c = static_cast<long long>(code);
    return c >= 0 && c < kCodes && named_[c] ? &names_[c] : nullptr;
  }

 private:
  static constexpr long long kCodes = 128;
  std::string_view names_[kCodes];
  bool named_[kCodes] = {};
};

// Whether a field holds the same value as b, as a compact save compares it with a default-made
// record's field: a number by its bits (0.0 and -0.0 differ; any NaN is written alike and reads
// back as NaN), a text (CompactString too) or code by value, a container or pointer (a
// PackedStringSet too, a set of texts) only when both are empty. A value of another kind never
// counts as the same (it is written).
template <typename T>
bool SameValue(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string> ||
                       std::is_same_v<T, hwlib::CompactString> || std::is_same_v<T, hwlib::NString> ||
                       std::is_same_v<T, std::optional<long>>) {
    return a == b;
  } else if constexpr (LoadsWhole<T> || IsSequence<T>::value || IsStringSet<T>::value || IsStringMap<T>::value) {
    return a.empty() && b.empty();
  } else if constexpr (IsSharedPtr<T>::value) {
    return !a && !b;
  } else {
    return false;
  }
}

inline constexpr size_t kFileBufferSize = 64 * 1024;
inline constexpr size_t kStringBufferSize = 2 * 1024;

inline bool NameEquals(const rapidjson::Value& name, const char* key, size_t key_len) {
  return name.GetStringLength() == key_len && std::memcmp(name.GetString(), key, key_len) == 0;
}

}  // namespace detail

template <typename Derived>
class Serializer {
 public:
  // With null the serializer makes (and later deletes) its own document; otherwise the
  // caller's document is used and must outlive the serializer.
  explicit Serializer(rapidjson::Document* document = nullptr)
      : own_doc(document == nullptr), doc(document ? document : new rapidjson::Document()) {}
  virtual ~Serializer() {
    if (own_doc) delete doc;
  }
  Serializer(const Serializer&) = delete;
  Serializer& operator=(const Serializer&) = delete;

  bool own_doc;
  rapidjson::Document* doc;
  // The object items are read from. Set directly (not through ToVar) only to an object of a
  // document not parsed again since this serializer last read from it: member lookups keep
  // what they learnt of the object at that address.
  rapidjson::Value* current = nullptr;
  bool is_save = false;   // true: record -> JSON; false: JSON -> record
  bool has_null = false;  // raised on load by an item that met a JSON null
  rapidjson::ParseResult parse_result;  // of the last FromString, FromStringInsitu or FromFile

  // ---- Entry points ------------------------------------------------------------------------

  // Parses zero-terminated JSON text (NaN/Infinity allowed, a UTF-8 BOM skipped) into the
  // document, without recursion: a text nested kMaxJsonDepth levels or deeper is a parse
  // error. False on a parse error (parse_result says why and where); the document then
  // keeps its previous root.
  bool FromString(const char* text) {
    rapidjson::MemoryStream ms(text, std::strlen(text));
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
    return Parse<rapidjson::kParseNanAndInfFlag>(is);
  }

  // As FromString, parsing text in place: the text is overwritten and must outlive every
  // use of the document's strings. No BOM is skipped.
  bool FromStringInsitu(char* text) {
    rapidjson::InsituStringStream is(text);
    return Parse<rapidjson::kParseNanAndInfFlag | rapidjson::kParseInsituFlag>(is);
  }

  // As FromString, from a file. False when the file cannot be opened or does not parse.
  bool FromFile(const std::filesystem::path& path) {
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) return false;
    std::unique_ptr<char[]> buffer(new char[detail::kFileBufferSize]);
    rapidjson::FileReadStream fs(fp, buffer.get(), detail::kFileBufferSize);
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::FileReadStream> is(fs);
    const bool parsed = Parse<rapidjson::kParseNanAndInfFlag>(is);
    std::fclose(fp);
    return parsed;
  }

  // Writes the whole document as compact JSON into *out (replacing it). Always true.
  bool ToString(std::string* out) const {
    rapidjson::StringBuffer buffer(nullptr, detail::kStringBufferSize);
    detail::Writer writer(buffer);
    doc->Accept(writer);
    out->assign(buffer.GetString(), buffer.GetSize());
    return true;
  }

  // Writes the whole document as compact JSON to the file. The text goes to a temporary file
  // beside it that replaces the file only once it is complete, so a failed or interrupted
  // write never leaves a truncated file. The temporary name is unpredictable and created
  // exclusively, so a link planted beside the file is never followed. The file keeps the
  // mode it had, or gets the usual mode of a new file.
  // False when the file cannot be written.
  bool ToFile(const std::filesystem::path& path) const {
    std::string tmp_name = path.string() + ".tmp.XXXXXX";
    int fd = ::mkstemp(tmp_name.data());
    if (fd < 0) return false;
    std::filesystem::path tmp = tmp_name;
    ::fchmod(fd, detail::ReplacementFileMode(path));
    std::FILE* fp = ::fdopen(fd, "wb");
    if (fp == nullptr) {
      ::close(fd);
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return false;
    }
    {
      std::unique_ptr<char[]> buffer(new char[detail::kFileBufferSize]);
      rapidjson::FileWriteStream fs(fp, buffer.get(), detail::kFileBufferSize);
      detail::FileWriter writer(fs);
      doc->Accept(writer);
      fs.Flush();
    }
    bool ok = std::ferror(fp) == 0;
    ok = std::fclose(fp) == 0 && ok;
    std::error_code ec;
    if (ok) {
      std::filesystem::rename(tmp, path, ec);
      ok = !ec;
    }
    if (!ok) std::filesystem::remove(tmp, ec);
    return ok;
  }

  // Loads var (a record, or a container) from node, or from the root when node is null.
  // False when an item threw; var then keeps what was loaded before the failing item.
  template <typename T>
  bool ToVar(T& var, rapidjson::Value* node = nullptr) {
    is_save = false;
    rapidjson::Value* saved = current;
    current = node ? node : static_cast<rapidjson::Value*>(doc);
    hint_ = MemberHint{};
    has_null = false;
    try {
      Process(var, *current);
    } catch (const std::exception&) {
      current = saved;
      return false;
    }
    current = saved;
    return true;
  }

  // Makes the root an empty object and writes the record's members (or the map's entries)
  // into it.
  template <typename T>
  void FromVar(T& var) {
    static_assert(HasStruct<T>() || detail::IsStringMap<T>::value,
                  "FromVar takes a record with a DefineStruct or a map with string keys");
    is_save = true;
    if (doc->IsObject()) {
      doc->RemoveAllMembers();
    } else {
      doc->SetObject();
    }
    rapidjson::Value* saved = current;
    current = doc;
    if constexpr (HasStruct<T>()) {
      CallDefineStruct(var);
    } else {
      ProcessMap(var, *doc);
    }
    current = saved;
  }

  // Writes var (a record or any value Process takes) as compact JSON into *out (replacing
  // it) straight from the declarations, without building the document: the same text as
  // saving var into the document and ToString, at a fraction of the cost.
  template <typename T>
  void WriteString(T& var, std::string* out) {
    out->clear();
    AppendString(var, out);
  }

  // As WriteString, appending to *out (a reused string then costs no allocation).
  template <typename T>
  void AppendString(T& var, std::string* out) {
    detail::TextWriter writer(out);
    is_save = true;
    detail::TextWriter* saved = stream_;
    stream_ = &writer;
    try {
      Emit(var);
    } catch (...) {
      stream_ = saved;
      writer.Finish();
      throw;
    }
    stream_ = saved;
    writer.Finish();
  }

  // As AppendString for a record, leaving out each of its items whose field holds what a
  // default-made record of its type holds there (SameValue); the items of a nested value are
  // written whole. A reader that starts from a default-made record reads the same record from
  // this text as from the whole one. The default record is made once per type.
  template <typename T>
  void AppendCompactString(T& record, std::string* out) {
    static_assert(HasStruct<T>() && std::is_default_constructible_v<T>,
                  "AppendCompactString takes a default-constructible record with a DefineStruct");
    static const T defaults = T();  // as a reader makes its record
    const CompactSave saved = compact_;
    compact_ = CompactSave{reinterpret_cast<const char*>(&record), reinterpret_cast<const char*>(&defaults),
                           sizeof(T)};
    detail::TextWriter writer(out);
    is_save = true;
    detail::TextWriter* saved_stream = stream_;
    stream_ = &writer;
    try {
      writer.StartObject();
      CallDefineStruct(record);
      writer.EndObject();
    } catch (...) {
      stream_ = saved_stream;
      compact_ = saved;
      writer.Finish();
      throw;
    }
    stream_ = saved_stream;
    compact_ = saved;
    writer.Finish();
  }

  // Reads the record whose JSON object starts at the cursor straight from the text, in one pass
  // through the record's declaration (no document): the fields it sets are those ToVar would set
  // from the same text, as ToVar would set them. False when the text holds anything the cursor
  // declines (json_cursor.h) or a value ToVar would refuse or read in a rarer way: the record
  // may then be partly read, and the text is to be read again through the document, which
  // decides. Takes records whose declaration lists its items as members of the record, each
  // name once (the declarations here); any other record's text is declined.
  // Only for a serializer that opts in with `static constexpr bool kReadsTextInOnePass = true;` (the reader
  // is instantiated for each of its items).
  template <typename T>
  bool ReadText(JsonCursor& cursor, T& record) {
    static_assert(ReadsText(), "the serializer does not read text in one pass");
    is_save = false;
    return ReadValueText(cursor, record);
  }

  // ---- Items (called from declarations) -----------------------------------------------------

  // One member of the current object under key, in the direction of is_save. Inlined into
  // the declaration, so that a streamed key (a literal) costs no length scan or call.
  template <typename T>
  [[gnu::always_inline]] void AddItem(T& field, const char* key) {
    if constexpr (ReadsText()) {
      if (plan_ != nullptr) {
        plan_->Add(key, &field, &Serializer::template ReadItemText<T>, nullptr);
        return;
      }
    }
    if (stream_ != nullptr) {
      if (compact_.record != nullptr && AtDefault(field)) return;
      stream_->DeclaredKey(key);
      Emit(field);
      return;
    }
    SaveOrLoadItem(field, key);
  }

 private:
  template <typename T>
  void SaveOrLoadItem(T& field, const char* key) {
    if (is_save) {
      rapidjson::Value value;
      Process(field, value);
      AppendMember(key, value);
      return;
    }
    rapidjson::Value* value = FindMember(key);
    if (value == nullptr) return;
    if (value->IsNull()) {
      has_null = true;
      return;
    }
    if (Process(field, *value)) has_null = true;
  }

 public:
  // Enum item with a name table: written as the value's name; on load the name must be in
  // the table ("enum match failed" otherwise) and the JSON value must be a string. Works
  // for enum members, int members with int codes and string members with string codes.
  // A value the table cannot name is written as its decimal code (an enum or int) or as the
  // code itself (a string). Such a code reads back only where the derived serializer's
  // ReadsEnumCode accepts it (the server's own files); everywhere else a value outside the
  // table is refused, so that no code that nothing handles gets into a record.
  template <typename T>
  void AddItemEnum(T& member, const char* key, const std::map<T, const char*>& table) {
    if constexpr (ReadsText()) {
      if (plan_ != nullptr) {
        plan_->Add(key, &member, &Serializer::template ReadEnumItemText<T>, &table);
        return;
      }
    }
    if (stream_ != nullptr) {
      if (compact_.record != nullptr && AtDefault(member)) return;
      stream_->DeclaredKey(key);
      auto it = table.find(member);
      if (it != table.end()) {
        EmitString(it->second);
      } else if constexpr (std::is_same_v<T, std::string>) {
        EmitString(member);
      } else {
        EmitString(detail::CodeToText(member));
      }
      return;
    }
    if (is_save) {
      rapidjson::Value value;
      auto it = table.find(member);
      if (it != table.end()) {
        value.SetString(it->second, static_cast<rapidjson::SizeType>(std::strlen(it->second)),
                        Allocator());
      } else if constexpr (std::is_same_v<T, std::string>) {
        SetString(value, member);
      } else {
        SetString(value, detail::CodeToText(member));
      }
      AppendMember(key, value);
      return;
    }
    rapidjson::Value* value = FindMember(key);
    if (value == nullptr) return;
    if (value->IsNull()) {
      has_null = true;
      return;
    }
    if (!value->IsString()) throw std::invalid_argument(kExpectString);
    std::string_view text(value->GetString(), value->GetStringLength());
    for (const auto& [code, name] : table) {
      if (text == name) {
        member = code;
        return;
      }
    }
    if constexpr (!std::is_same_v<T, std::string>) {
      T code{};
      if (detail::TextToCode(text, &code) && table.find(code) == table.end() && Self().ReadsEnumCode(code)) {
        member = code;
        return;
      }
    }
    throw std::invalid_argument(kEnumMatchFailed);
  }

  // Whether the decimal code of a value that an enum item's table lacks reads back. None
  // does here; a derived serializer of files the server writes itself hides this with the
  // codes its records may hold (a member function template of the same name).
  template <typename T>
  static bool ReadsEnumCode(const T&) {
    return false;
  }

  // The same item with the enum's GetEnumStringMap table. A streamed name of a small code
  // comes from an array built once from the table (the table never changes).
  template <typename T>
  [[gnu::always_inline]] void AddItemEnum(T& member, const char* key) {
    if constexpr (std::is_enum_v<T>) {
      if (stream_ != nullptr) {
        static const detail::DenseNames<T> names(GetEnumStringMap<T>());
        if (const std::string_view* name = names.Find(member)) {
          if (compact_.record != nullptr && AtDefault(member)) return;
          stream_->DeclaredKey(key);
          EmitString(*name);
          return;
        }
      }
    }
    AddItemEnum(member, key, GetEnumStringMap<T>());
  }

  // ---- Conversions of one value -------------------------------------------------------------
  // Save sets value from field; load reads value into field and returns true when the value
  // counts as null.

  bool Process(bool& field, rapidjson::Value& value) {
    if (is_save) {
      value.SetBool(field);
      return false;
    }
    if (value.IsNull()) return true;
    if (!value.IsBool()) throw std::invalid_argument(kExpectBoolean);
    field = value.GetBool();
    return false;
  }

  // Any number that is a whole 32-bit integer (also one written as 2.0) is taken; other
  // numbers and other kinds count as null and leave the field unchanged.
  bool Process(int& field, rapidjson::Value& value) {
    if (is_save) {
      value.SetInt(field);
      return false;
    }
    if (value.IsInt()) {
      field = value.GetInt();
      return false;
    }
    if (value.IsDouble()) {
      double d = value.GetDouble();
      if (d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max() &&
          d == std::trunc(d)) {
        field = static_cast<int>(d);
        return false;
      }
    }
    return true;
  }

  bool Process(long& field, rapidjson::Value& value) {
    if (is_save) {
      value.SetInt64(field);
      return false;
    }
    if (value.IsNull()) return true;
    if (!value.IsInt64()) throw std::invalid_argument(kExpectNumber);
    field = value.GetInt64();
    return false;
  }

  // Any number is taken; anything else (null included) stores NaN.
  bool Process(double& field, rapidjson::Value& value) {
    if (is_save) {
      value.SetDouble(field);
      return false;
    }
    field = value.IsNumber() ? value.GetDouble() : std::numeric_limits<double>::quiet_NaN();
    return false;
  }

  // Written whole (a zero byte escaped); read up to the first zero character.
  bool Process(std::string& field, rapidjson::Value& value) {
    if (is_save) {
      SetString(value, field);
      return false;
    }
    if (value.IsNull()) return true;
    if (!value.IsString()) throw std::invalid_argument(kExpectString);
    field = value.GetString();
    return false;
  }

  bool Process(char& field, rapidjson::Value& value) {
    if (is_save) {
      value.SetString(&field, 1, Allocator());
      return false;
    }
    if (value.IsNull()) return true;
    if (!value.IsString()) throw std::invalid_argument(kExpectString);
    field = value.GetString()[0];
    return false;
  }

  // Special values: an optional 64-bit integer (null when empty), a dynamically typed
  // value and a pair of a text and a flag.

  bool Process(std::optional<long>& field, rapidjson::Value& value) {
    if (is_save) {
      if (field) {
        value.SetInt64(*field);
      } else {
        value.SetNull();
      }
      return false;
    }
    if (value.IsNull()) return true;
    if (!field) field.emplace(0);
    return Process(*field, value);
  }

  bool Process(std::any& field, rapidjson::Value& value) {
    if (is_save) {
      SaveAny(field, value);
      return false;
    }
    if (value.IsNull()) return false;
    if (value.IsInt()) {
      field = value.GetInt();
    } else if (value.IsDouble()) {
      field = value.GetDouble();
    } else if (value.IsString()) {
      field = std::string(value.GetString());
    } else if (value.IsBool()) {
      field = value.GetBool();
    } else if (value.IsInt64()) {
      field = static_cast<long>(value.GetInt64());
    } else if (value.IsUint64()) {
      field = static_cast<unsigned long>(value.GetUint64());
    } else {
      throw std::invalid_argument(kExpectScalar);
    }
    return false;
  }

  bool Process(std::pair<std::string, bool>& field, rapidjson::Value& value) {
    if (is_save) {
      value.SetArray();
      rapidjson::Value first;
      SetString(first, field.first);
      value.PushBack(first, Allocator());
      value.PushBack(rapidjson::Value(field.second), Allocator());
      return false;
    }
    if (value.IsNull()) return false;
    if (!value.IsArray()) return true;
    if (value.Size() != 2) throw std::invalid_argument(kPairSize);
    Process(field.first, value[0]);
    Process(field.second, value[1]);
    return false;
  }

  // As a std::string.
  bool Process(hwlib::CompactString& field, rapidjson::Value& value) {
    if (is_save) {
      SetString(value, field.view());
      return false;
    }
    if (value.IsNull()) return true;
    if (!value.IsString()) throw std::invalid_argument(kExpectString);
    field = value.GetString();
    return false;
  }

  bool Process(hwlib::NString& field, rapidjson::Value& value) {
    if (is_save) {
      const char* text = field.data();
      if (text == nullptr) text = "";
      value.SetString(text, static_cast<rapidjson::SizeType>(std::strlen(text)), Allocator());
      return false;
    }
    if (value.IsNull()) return true;
    if (!value.IsString()) throw std::invalid_argument(kExpectString);
    field = value.GetString();
    return false;
  }

  // Enums (through DefineEnum, leniently), records with a DefineStruct, shared records,
  // sequences, sets of strings and maps with string keys.
  template <typename T>
  bool Process(T& field, rapidjson::Value& value) {
    if constexpr (std::is_enum_v<T>) {
      return ProcessEnum(field, value);
    } else if constexpr (detail::LoadsWhole<T>) {
      return ProcessWholeSeq(field, value);
    } else if constexpr (detail::IsSequence<T>::value) {
      return ProcessSeq(field, value);
    } else if constexpr (detail::IsStringSet<T>::value) {
      return ProcessSet(field, value);
    } else if constexpr (detail::IsStringMap<T>::value) {
      return ProcessMap(field, value);
    } else if constexpr (detail::IsSharedPtr<T>::value) {
      return ProcessShared(field, value);
    } else if constexpr (HasStruct<T>()) {
      return ProcessRecord(field, value);
    } else {
      static_assert(detail::kAlwaysFalse<T>, "no JSON mapping for this type");
      return false;
    }
  }

  // A sequence (vector or list) as a JSON array. Load empties the sequence, sizes it to the
  // array and reads each element into a default element; a null value empties it, any
  // other non-array value leaves it unchanged and counts as null.
  template <typename Seq>
  bool ProcessSeq(Seq& seq, rapidjson::Value& value) {
    if (is_save) {
      value.SetArray();
      value.Reserve(static_cast<rapidjson::SizeType>(seq.size()), Allocator());
      for (auto& element : seq) {
        rapidjson::Value item;
        Process(element, item);
        value.PushBack(item, Allocator());
      }
      return false;
    }
    if (value.IsNull()) {
      seq.clear();
      return false;
    }
    if (!value.IsArray()) return true;
    seq.clear();
    seq.resize(value.Size());
    rapidjson::SizeType i = 0;
    for (auto& element : seq) Process(element, value[i++]);
    return false;
  }

  // A read-only sequence: saved as ProcessSeq, loaded into its load_type and built from it.
  template <typename Seq>
  bool ProcessWholeSeq(Seq& seq, rapidjson::Value& value) {
    if (is_save) {
      value.SetArray();
      value.Reserve(static_cast<rapidjson::SizeType>(seq.size()), Allocator());
      for (const auto& element : seq) {
        rapidjson::Value item;
        Process(const_cast<typename Seq::value_type&>(element), item);  // saving only reads it
        value.PushBack(item, Allocator());
      }
      return false;
    }
    typename Seq::load_type loaded;
    const bool unchanged = ProcessSeq(loaded, value);
    if (!unchanged) seq = Seq(loaded.begin(), loaded.end());
    return unchanged;
  }

  // A set of strings as an array in ascending order. Load rules as ProcessSeq.
  template <typename Set>
  bool ProcessSet(Set& set, rapidjson::Value& value) {
    if (is_save) {
      value.SetArray();
      value.Reserve(static_cast<rapidjson::SizeType>(set.size()), Allocator());
      for (std::string_view s : set) {
        rapidjson::Value item;
        SetString(item, s);
        value.PushBack(item, Allocator());
      }
      return false;
    }
    if (value.IsNull()) {
      set.clear();
      return false;
    }
    if (!value.IsArray()) return true;
    if constexpr (std::is_same_v<Set, hwlib::PackedStringSet>) {
      // Built once from the whole array: an insert per element would copy the set each time.
      std::vector<std::string> texts(value.Size());
      rapidjson::SizeType i = 0;
      for (auto& element : value.GetArray()) Process(texts[i++], element);
      set = Set(texts.begin(), texts.end());
    } else {
      set.clear();
      for (auto& element : value.GetArray()) {
        std::string s;
        Process(s, element);
        set.insert(std::move(s));
      }
    }
    return false;
  }

 protected:
  rapidjson::Document::AllocatorType& Allocator() { return doc->GetAllocator(); }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }

  // The one parse of the entry points: bounded in depth, never recursing, so no text can
  // exhaust the stack whoever passes it.
  template <unsigned Flags, typename Stream>
  bool Parse(Stream& stream) {
    hint_ = MemberHint{};  // the objects it knew are gone
    parse_result = detail::ParseDepthBounded<Flags>(stream, doc, kMaxJsonDepth);
    return !parse_result.IsError();
  }

  template <typename T>
  static constexpr bool HasStruct() {
    return requires(Derived& d, T& t) { d.DefineStruct(t); } ||
           requires(Derived* d, T& t) { DefineStruct(d, t); };
  }

  template <typename T>
  void CallDefineStruct(T& record) {
    if constexpr (requires(Derived& d, T& t) { d.DefineStruct(t); }) {
      Self().DefineStruct(record);
    } else {
      DefineStruct(&Self(), record);
    }
  }

  template <typename E>
  const auto& EnumTable() {
    if constexpr (requires(Derived& d, const E& e) { d.DefineEnum(e); }) {
      return Self().DefineEnum(E{});
    } else {
      return DefineEnum(&Self(), E{});
    }
  }

  void SetString(rapidjson::Value& value, std::string_view text) {
    value.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), Allocator());
  }

  void AppendMember(const char* key, rapidjson::Value& value) {
    rapidjson::Value name(key, static_cast<rapidjson::SizeType>(std::strlen(key)), Allocator());
    current->AddMember(name, value, Allocator());
  }

  // The first member named key (same bytes, case-sensitive), or null when current is not an
  // object or has no such member. A text written from the same declaration holds the members
  // in the order the items ask for them, some of them left out (a compact form): the search
  // goes on from the member after the last one taken. The members before that point were
  // taken or passed over, and a bit set of their names' hashes tells whether key may be among
  // them: when it cannot be, the first match from that point on is the first of its name, and
  // no match there means none at all; when it may be, a scan from the start decides. A bit set
  // of all the object's names turns most keys it lacks away at once.
  rapidjson::Value* FindMember(const char* key) {
    if (current == nullptr || !current->IsObject()) return nullptr;
    const size_t len = std::strlen(key);
    const size_t bit = NameBit(key, len);
    if (hint_.object != current) hint_ = MemberHint{current};
    const auto begin = current->MemberBegin();
    const rapidjson::SizeType count = current->MemberCount();
    if (MemberHint::Has(hint_.passed, bit)) {
      for (auto m = begin; m != current->MemberEnd(); ++m) {
        if (detail::NameEquals(m->name, key, len)) return &m->value;
      }
      return nullptr;
    }
    // The next member, as in a text with every member of the declaration.
    if (hint_.next < count && detail::NameEquals(begin[hint_.next].name, key, len)) {
      MemberHint::Add(hint_.passed, bit);
      return &begin[hint_.next++].value;
    }
    if (!hint_.named) {
      hint_.named = true;
      for (auto m = begin; m != current->MemberEnd(); ++m) {
        MemberHint::Add(hint_.names, NameBit(m->name.GetString(), m->name.GetStringLength()));
      }
    }
    if (!MemberHint::Has(hint_.names, bit)) return nullptr;
    for (rapidjson::SizeType j = hint_.next; j < count; ++j) {
      if (!detail::NameEquals(begin[j].name, key, len)) continue;
      for (rapidjson::SizeType k = hint_.next; k < j; ++k) {
        MemberHint::Add(hint_.passed, NameBit(begin[k].name.GetString(), begin[k].name.GetStringLength()));
      }
      MemberHint::Add(hint_.passed, bit);
      hint_.next = j + 1;
      return &begin[j].value;
    }
    return nullptr;
  }

  static size_t NameBit(const char* name, size_t len) {
    if (len == 0) return 0;
    return (len * 131 + static_cast<unsigned char>(name[0]) * 31 + static_cast<unsigned char>(name[len / 2]) * 7 +
            static_cast<unsigned char>(name[len - 1])) %
           256;
  }

  // Nested record: its declaration runs with value as the current object. On load the
  // result is whether the record's own items met a null.
  template <typename T>
  bool ProcessRecord(T& record, rapidjson::Value& value) {
    rapidjson::Value* saved = current;
    const MemberHint saved_hint = hint_;
    current = &value;
    hint_ = MemberHint{};  // set up by the first lookup in value
    if (is_save) {
      value.SetObject();
    } else {
      has_null = false;
    }
    CallDefineStruct(record);
    current = saved;
    hint_ = saved_hint;
    return is_save ? false : has_null;
  }

  // Where FindMember goes on in object, and bit sets (by NameBit) of the names of the members
  // before that point and (once a key was not next) of all its members.
  struct MemberHint {
    const rapidjson::Value* object = nullptr;
    rapidjson::SizeType next = 0;
    uint64_t passed[4] = {0, 0, 0, 0};
    uint64_t names[4] = {0, 0, 0, 0};
    bool named = false;  // names is set
    static void Add(uint64_t* set, size_t bit) { set[bit / 64] |= uint64_t{1} << (bit % 64); }
    static bool Has(const uint64_t* set, size_t bit) { return (set[bit / 64] >> (bit % 64) & 1) != 0; }
  };
  MemberHint hint_;

  // Shared record: null pointer <-> JSON null on save; load never leaves a null pointer and
  // loads into the existing record in place.
  template <typename T>
  bool ProcessShared(std::shared_ptr<T>& ptr, rapidjson::Value& value) {
    if (is_save) {
      if (!ptr) {
        value.SetNull();
        return false;
      }
      return ProcessRecord(*ptr, value);
    }
    if (!ptr) ptr = std::make_shared<T>();
    return ProcessRecord(*ptr, value);
  }

  // Lenient enum through DefineEnum: unknown values are written as "", unknown names are
  // ignored, a non-string value counts as null.
  template <typename E>
  bool ProcessEnum(E& field, rapidjson::Value& value) {
    const auto& table = EnumTable<E>();
    if (is_save) {
      auto it = table.find(field);
      const char* name = it == table.end() ? "" : it->second;
      value.SetString(name, static_cast<rapidjson::SizeType>(std::strlen(name)), Allocator());
      return false;
    }
    if (!value.IsString()) return true;
    const char* text = value.GetString();
    for (const auto& [code, name] : table) {
      if (std::strcmp(name, text) == 0) {
        field = code;
        break;
      }
    }
    return false;
  }

  // A map with string keys as an object in ascending key order. Load merges the object into
  // the map: a null member removes its key, other members update or add theirs. Keys are the
  // member names whole, so keys holding blanks (combination instruments) read back intact.
  template <typename Map>
  bool ProcessMap(Map& map, rapidjson::Value& value) {
    if (is_save) {
      value.SetObject();
      for (auto& [key, element] : map) {
        rapidjson::Value name;
        SetString(name, key);
        rapidjson::Value item;
        Process(element, item);
        value.AddMember(name, item, Allocator());
      }
      return false;
    }
    if (value.IsNull()) return false;
    if (!value.IsObject()) return true;
    for (auto m = value.MemberBegin(); m != value.MemberEnd(); ++m) {
      std::string key(m->name.GetString(), m->name.GetStringLength());
      if (m->value.IsNull()) {
        map.erase(key);
        continue;
      }
      // A record entry that met a null member stays: the null only left that member as it was.
      Process(map[key], m->value);
    }
    return false;
  }

  // ---- Streaming save (WriteString): each value as Process would save it ---------------------

  void EmitString(std::string_view text) {
    stream_->String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  }
  void Emit(bool& field) { stream_->Bool(field); }
  void Emit(int& field) { stream_->Int(field); }
  void Emit(long& field) { stream_->Int64(field); }
  void Emit(double& field) { stream_->Double(field); }
  void Emit(std::string& field) { EmitString(field); }
  void Emit(char& field) { EmitString(std::string_view(&field, 1)); }
  void Emit(std::optional<long>& field) {
    if (field) {
      stream_->Int64(*field);
    } else {
      stream_->Null();
    }
  }
  void Emit(std::any& field) {
    rapidjson::Value value;
    SaveAny(field, value);
    value.Accept(*stream_);
  }
  void Emit(std::pair<std::string, bool>& field) {
    stream_->StartArray();
    EmitString(field.first);
    stream_->Bool(field.second);
    stream_->EndArray();
  }
  void Emit(hwlib::CompactString& field) { EmitString(field.view()); }
  void Emit(hwlib::NString& field) {
    const char* text = field.data();
    EmitString(text == nullptr ? "" : text);
  }
  template <typename T>
  void Emit(T& field) {
    if constexpr (std::is_enum_v<T>) {
      const auto& table = EnumTable<T>();
      auto it = table.find(field);
      EmitString(it == table.end() ? "" : it->second);
    } else if constexpr (detail::LoadsWhole<T>) {
      stream_->StartArray();
      for (const auto& element : field) Emit(const_cast<typename T::value_type&>(element));  // read only
      stream_->EndArray();
    } else if constexpr (detail::IsSequence<T>::value) {
      stream_->StartArray();
      for (auto& element : field) Emit(element);
      stream_->EndArray();
    } else if constexpr (detail::IsStringSet<T>::value) {
      stream_->StartArray();
      for (std::string_view element : field) EmitString(element);
      stream_->EndArray();
    } else if constexpr (detail::IsStringMap<T>::value) {
      stream_->StartObject();
      for (auto& [key, element] : field) {
        stream_->Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        Emit(element);
      }
      stream_->EndObject();
    } else if constexpr (detail::IsSharedPtr<T>::value) {
      if (field) {
        Emit(*field);
      } else {
        stream_->Null();
      }
    } else if constexpr (HasStruct<T>()) {
      // A nested record is written whole, also within a compact save.
      const CompactSave saved = compact_;
      compact_ = CompactSave{};
      stream_->StartObject();
      CallDefineStruct(field);
      stream_->EndObject();
      compact_ = saved;
    } else {
      static_assert(detail::kAlwaysFalse<T>, "no JSON mapping for this type");
    }
  }

  detail::TextWriter* stream_ = nullptr;  // set while WriteString runs

  // The record a compact save writes (AppendCompactString) and a default-made one of its type;
  // record is null otherwise.
  struct CompactSave {
    const char* record = nullptr;
    const char* defaults = nullptr;
    size_t size = 0;
  };
  CompactSave compact_;

  // Whether field, an item of the record a compact save writes, holds what the default-made
  // record holds at the same place. A field outside the record is never at its default.
  template <typename T>
  bool AtDefault(const T& field) const {
    const char* at = reinterpret_cast<const char*>(&field);
    if (at < compact_.record || at + sizeof(T) > compact_.record + compact_.size) return false;
    return detail::SameValue(field, *reinterpret_cast<const T*>(compact_.defaults + (at - compact_.record)));
  }

  // ---- One-pass reading (ReadText) ---------------------------------------------------------
  // Each Read...Text reads the value at the cursor as Process loads it, or declines (false).

  using ItemReader = bool (Serializer::*)(JsonCursor&, void* field, const void* table);
  // A record's items as its declaration lists them: where each field lies in the record.
  struct TextPlan {
    struct Item {
      const char* key;
      size_t length;
      size_t offset;
      ItemReader read;
      const void* table;  // of an enum item with a name table
    };
    static constexpr size_t kMostItems = 256;
    std::vector<Item> items;
    const char* base = nullptr;  // the record the declaration ran on
    size_t size = 0;
    bool usable = true;
    void Add(const char* key, const void* field, ItemReader read, const void* table) {
      const size_t offset = static_cast<size_t>(static_cast<const char*>(field) - base);
      const size_t length = std::strlen(key);
      // A field outside the record (the declaration reads through something else), a field or a
      // name listed twice, a name that is not a plain word, or too many items: not for this reader.
      if (static_cast<const char*>(field) < base || offset >= size || items.size() >= kMostItems) usable = false;
      for (size_t i = 0; i < length; ++i) {
        const char c = key[i];
        if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) usable = false;
      }
      for (const Item& item : items) {
        if (item.offset == offset || (item.length == length && std::memcmp(item.key, key, length) == 0)) usable = false;
      }
      items.push_back(Item{key, length, offset, read, table});
    }
  };
  TextPlan* plan_ = nullptr;  // set while a declaration is run to make a plan
  static constexpr bool ReadsText() {
    if constexpr (requires { Derived::kReadsTextInOnePass; }) {
      return Derived::kReadsTextInOnePass;
    } else {
      return false;
    }
  }

  template <typename T>
  static const TextPlan& PlanOf() {
    static const TextPlan plan = [] {
      TextPlan made;
      if constexpr (!std::is_default_constructible_v<T> || !std::is_default_constructible_v<Derived>) {
        made.usable = false;
      } else {
        auto record = std::make_unique<T>();
        made.base = reinterpret_cast<const char*>(record.get());
        made.size = sizeof(T);
        Derived maker;
        Serializer& s = maker;
        s.plan_ = &made;
        s.CallDefineStruct(*record);
        s.plan_ = nullptr;
      }
      return made;
    }();
    return plan;
  }

  // A record: its members in any order, each read once (the first of a name), the others passed over.
  template <typename T>
  bool ReadRecordText(JsonCursor& c, T& record) {
    const TextPlan& plan = PlanOf<T>();
    if (!plan.usable) return false;
    if (c.Next() != '{') return c.Skip();  // not an object: no item is read
    if (!c.Enter('{')) return false;
    uint64_t taken[TextPlan::kMostItems / 64] = {};
    char* const base = reinterpret_cast<char*>(&record);
    const size_t count = plan.items.size();
    size_t next = 0;  // the item after the last one read
    for (bool first = true;; first = false) {
      bool end;
      if (!c.MemberStart(first, &end)) return false;
      if (end) return true;
      // A text written from the declaration holds its members in this order, some left out:
      // the names from the next item on are tried as they stand in the text (declared names
      // are plain words), any other name is read and looked up.
      size_t found = count;
      for (size_t j = next; j < count; ++j) {
        if (c.TakeName(plan.items[j].key, plan.items[j].length)) {
          found = j;
          break;
        }
      }
      if (found == count) {
        std::string_view name;
        if (!c.MemberName(&name)) return false;
        for (size_t j = 0; j < count; ++j) {
          const auto& item = plan.items[j];
          if (item.length == name.size() && std::memcmp(item.key, name.data(), name.size()) == 0) {
            found = j;
            break;
          }
        }
      }
      if (found == count || (taken[found / 64] >> (found % 64) & 1) != 0) {
        if (!c.Skip()) return false;
        continue;
      }
      taken[found / 64] |= uint64_t{1} << (found % 64);
      next = found + 1;
      // A null member leaves its field as it is.
      if (c.Next() == 'n') {
        if (!c.Null()) return false;
        continue;
      }
      const auto& item = plan.items[found];
      if (!(this->*item.read)(c, base + item.offset, item.table)) return false;
    }
  }

  template <typename T>
  bool ReadItemText(JsonCursor& c, void* field, const void*) {
    return ReadValueText(c, *static_cast<T*>(field));
  }

  // An enum item with a name table: a name of the table, or a code ReadsEnumCode takes.
  template <typename T>
  bool ReadEnumItemText(JsonCursor& c, void* field, const void* table) {
    std::string_view text;
    if (!c.String(&text)) return false;
    for (const auto& [code, name] : *static_cast<const std::map<T, const char*>*>(table)) {
      if (text == name) {
        *static_cast<T*>(field) = code;
        return true;
      }
    }
    return false;  // a code, or a refusal: the document decides
  }

  // The text of a string value up to its first zero character (as GetString() reads it).
  static std::string_view UpToZero(std::string_view text) {
    const void* zero = std::memchr(text.data(), '\0', text.size());
    return zero ? text.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - text.data())) : text;
  }

  bool ReadValueText(JsonCursor& c, bool& field) {
    if (c.Next() == 'n') return c.Null();
    if (c.Next() != 't' && c.Next() != 'f') return false;
    return c.Bool(&field);
  }
  bool ReadValueText(JsonCursor& c, int& field) {
    const char next = c.Next();
    if (next != '-' && next != 'N' && next != 'I' && (next < '0' || next > '9')) return c.Skip();  // counts as null
    JsonCursor::Number n;
    if (!c.ReadNumber(&n)) return false;
    if (n.integer) {
      if (n.i >= std::numeric_limits<int>::min() && n.i <= std::numeric_limits<int>::max()) field = static_cast<int>(n.i);
    } else if (n.d >= std::numeric_limits<int>::min() && n.d <= std::numeric_limits<int>::max() &&
               n.d == std::trunc(n.d)) {
      field = static_cast<int>(n.d);
    }
    return true;
  }
  bool ReadValueText(JsonCursor& c, long& field) {
    if (c.Next() == 'n') return c.Null();
    JsonCursor::Number n;
    if (!c.ReadNumber(&n) || !n.integer) return false;
    field = n.i;
    return true;
  }
  bool ReadValueText(JsonCursor& c, double& field) {
    const char next = c.Next();
    if (next != '-' && next != 'N' && next != 'I' && (next < '0' || next > '9')) {
      field = std::numeric_limits<double>::quiet_NaN();
      return c.Skip();
    }
    JsonCursor::Number n;
    if (!c.ReadNumber(&n)) return false;
    field = n.integer ? static_cast<double>(n.i) : n.d;
    return true;
  }
  // The text kinds a record holds (std::string, hwlib::CompactString, hwlib::NString).
  template <typename S>
    requires std::is_same_v<S, std::string> || std::is_same_v<S, hwlib::CompactString> ||
             std::is_same_v<S, hwlib::NString>
  bool ReadValueText(JsonCursor& c, S& field) {
    if (c.Next() == 'n') return c.Null();
    std::string_view text;
    if (!c.String(&text)) return false;
    field = UpToZero(text);
    return true;
  }
  bool ReadValueText(JsonCursor& c, char& field) {
    if (c.Next() == 'n') return c.Null();
    std::string_view text;
    if (!c.String(&text)) return false;
    field = text.empty() ? '\0' : text[0];
    return true;
  }
  bool ReadValueText(JsonCursor& c, std::optional<long>& field) {
    if (c.Next() == 'n') return c.Null();
    JsonCursor::Number n;
    if (!c.ReadNumber(&n) || !n.integer) return false;
    field = n.i;
    return true;
  }
  bool ReadValueText(JsonCursor&, std::any&) { return false; }
  bool ReadValueText(JsonCursor&, std::pair<std::string, bool>&) { return false; }

  template <typename T>
  bool ReadValueText(JsonCursor& c, T& field) {
    if constexpr (std::is_enum_v<T>) {
      // Lenient: a name of the table, else unchanged; a value that is no string counts as null.
      if (c.Next() != '"') return c.Skip();
      std::string_view text;
      if (!c.String(&text)) return false;
      text = UpToZero(text);
      for (const auto& [code, name] : EnumTable<T>()) {
        if (text == name) {
          field = code;
          break;
        }
      }
      return true;
    } else if constexpr (detail::LoadsWhole<T>) {
      if (c.Next() != '[') return c.Next() == 'n' ? false : c.Skip();
      typename T::load_type loaded;
      if (!ReadSeqText(c, loaded)) return false;
      field = T(loaded.begin(), loaded.end());
      return true;
    } else if constexpr (detail::IsSequence<T>::value) {
      if (c.Next() != '[') return c.Next() == 'n' ? false : c.Skip();
      return ReadSeqText(c, field);
    } else if constexpr (detail::IsStringSet<T>::value) {
      if (c.Next() != '[') return c.Next() == 'n' ? false : c.Skip();
      if (!c.Enter('[')) return false;
      // Built once from the whole array, as ProcessSet builds it: an insert per element would
      // copy a packed set each time.
      std::vector<std::string> texts;
      for (bool first = true;; first = false) {
        bool end;
        if (!c.Element(first, &end)) return false;
        if (end) break;
        if (!ReadValueText(c, texts.emplace_back())) return false;
      }
      field = T(texts.begin(), texts.end());
      return true;
    } else if constexpr (detail::IsStringMap<T>::value) {
      return false;
    } else if constexpr (detail::IsSharedPtr<T>::value) {
      if (!field) field = std::make_shared<typename T::element_type>();
      return ReadRecordText(c, *field);
    } else if constexpr (HasStruct<T>()) {
      return ReadRecordText(c, field);
    } else {
      static_assert(detail::kAlwaysFalse<T>, "no JSON mapping for this type");
      return false;
    }
  }

  // A sequence's array (at '['): each element read into a default element.
  template <typename Seq>
  bool ReadSeqText(JsonCursor& c, Seq& seq) {
    seq.clear();
    if (!c.Enter('[')) return false;
    for (bool first = true;; first = false) {
      bool end;
      if (!c.Element(first, &end)) return false;
      if (end) return true;
      seq.emplace_back();
      if (!ReadValueText(c, seq.back())) return false;
    }
  }

  void SaveAny(const std::any& field, rapidjson::Value& value) {
    if (const auto* p = std::any_cast<const char*>(&field)) {
      if (*p == nullptr) {
        value.SetNull();
      } else {
        value.SetString(*p, static_cast<rapidjson::SizeType>(std::strlen(*p)), Allocator());
      }
    } else if (const auto* s = std::any_cast<std::string>(&field)) {
      SetString(value, *s);
    } else if (const auto* i = std::any_cast<int>(&field)) {
      value.SetInt(*i);
    } else if (const auto* d = std::any_cast<double>(&field)) {
      value.SetDouble(*d);
    } else if (const auto* b = std::any_cast<bool>(&field)) {
      value.SetBool(*b);
    } else if (const auto* l = std::any_cast<long>(&field)) {
      value.SetInt64(*l);
    } else if (const auto* u = std::any_cast<unsigned long>(&field)) {
      value.SetUint64(*u);
    } else if (std::any_cast<std::nullptr_t>(&field) != nullptr) {
      value.SetNull();
    }
  }
};

}  // namespace brisk_serialize
