// Byte format of one object crossing a process queue.
//
// An object is N chunks of 1024 bytes; concatenated they form one stream: bytes 0-7
// hold N (u64 little-endian), byte 8 the type id, then the object's fields in the
// order of its field list with no tags or fill, then zeros to the end of the last
// chunk. Values may straddle chunk boundaries. Encodings (little-endian, unaligned):
// bool and one-byte enums 1 byte; int32 4; int64 and double 8; strings (std::string
// and interned strings) a u64 length then the bytes; sequences a u64 count then the
// elements; nested structures (or shared pointers to them) their fields in place.
//
// The decoder trusts nothing it reads: the chunk count must match the chunks given,
// and every length and count must fit the bytes that remain; a message that breaks
// either is refused as a whole.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "process/process_message_queue.h"

namespace hwlib {

// Values are copied as they lie in memory, which is the wire order on this platform.
static_assert(std::endian::native == std::endian::little);

inline constexpr size_t kChunkHeaderBytes = 9;

class BinaryEncoder {
 public:
  BinaryEncoder();
  // Appends n bytes at the write position, starting new chunks as needed.
  void AppendBytes(const void* bytes, size_t n);
  // Appends a length or count as u64 little-endian.
  void Append(uint64_t value);
  // Puts the type byte at stream byte 8.
  void SetTypeID(uint8_t type_id);
  // Finishes the message: the chunk count goes into bytes 0-7 of the first chunk.
  Chunks Encode();

 private:
  Chunks chunks_;
  Chunk current_;
  size_t position_;
};

class BinaryDecoder {
 public:
  // Reads from stream byte 9 on; the chunks must outlive the decoder.
  explicit BinaryDecoder(const Chunks& chunks);
  // Copies the next n bytes to dst and advances; false (nothing copied) when fewer
  // than n bytes remain.
  bool DecoderBytes(void* dst, size_t n);
  // Bytes left in the received chunks after the read position.
  size_t Remaining() const { return total_ - position_; }

 private:
  const Chunks& chunks_;
  size_t total_;
  size_t position_;
};

// Stream bytes 0-7 and 8 of a message; count 0 and type 0 for no chunks.
uint64_t ChunkCountOf(const Chunks& chunks);
uint8_t TypeIdOf(const Chunks& chunks);

namespace binary_detail {
template <class T> struct IsSequence : std::false_type {};
template <class T, class A> struct IsSequence<std::vector<T, A>> : std::true_type {};
template <class T, class A> struct IsSequence<std::list<T, A>> : std::true_type {};
template <class T> struct IsSharedPtr : std::false_type {};
template <class T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
// An interned string type: built from a string view, exposes data() and size().
template <class T>
concept InternedString = !std::is_same_v<T, std::string> &&
    std::is_constructible_v<T, std::string_view> && requires(const T& t) {
      { t.data() } -> std::convertible_to<const char*>;
      { t.size() } -> std::convertible_to<size_t>;
    };
}  // namespace binary_detail

// Encoder and decoder of one message at a time, driven by field lists: free functions
// `void DefineStruct(Derived&, T&)` found by argument-dependent lookup, so the lists
// of different families of types can live in different headers. A field list calls
// Process on each field; the same list writes or reads according to IsWriting().
template <class Derived>
class BinarySerializer {
 public:
  // The message for object under type_id.
  template <class T>
  Chunks Serialize(uint8_t type_id, const T& object) {
    BinaryEncoder encoder;
    encoder.SetTypeID(type_id);
    encoder_ = &encoder;
    decoder_ = nullptr;
    failure_.clear();
    Process(const_cast<T&>(object));
    encoder_ = nullptr;
    return encoder.Encode();
  }

  // Reads object from a message. False with *error when the message is malformed
  // (count disagrees with the chunks, a length or count runs past the data, a field
  // cannot be decoded); object is then partly overwritten and must be dropped.
  template <class T>
  bool Deserialize(const Chunks& chunks, T* object, std::string* error) {
    failure_.clear();
    if (chunks.empty() || ChunkCountOf(chunks) != chunks.size()) {
      failure_ = "chunk count disagrees with the chunks received";
    } else {
      BinaryDecoder decoder(chunks);
      decoder_ = &decoder;
      encoder_ = nullptr;
      Process(*object);
      decoder_ = nullptr;
    }
    if (!failure_.empty()) {
      if (error) *error = failure_;
      return false;
    }
    return true;
  }

  bool IsWriting() const { return encoder_ != nullptr; }
  // True once a read went wrong; later reads do nothing.
  bool Failed() const { return !failure_.empty(); }
  void Fail(const std::string& why) {
    if (failure_.empty()) failure_ = why;
  }

  template <class T>
  void Process(T& value) {
    using binary_detail::InternedString;
    using binary_detail::IsSequence;
    using binary_detail::IsSharedPtr;
    if constexpr (std::is_same_v<T, bool>) {
      uint8_t byte = value ? 1 : 0;
      Raw(&byte, 1);
      if (!IsWriting()) value = byte != 0;
    } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
      static_assert(sizeof(T) == 1 || sizeof(T) == 4 || sizeof(T) == 8,
                    "field width not carried by the process format");
      Raw(&value, sizeof(T));
    } else if constexpr (std::is_same_v<T, std::string>) {
      ProcessText(value);
    } else if constexpr (InternedString<T>) {
      if (IsWriting()) {
        std::string_view text(value.data() ? value.data() : "", value.size());
        encoder_->Append(text.size());
        encoder_->AppendBytes(text.data(), text.size());
      } else {
        std::string text;
        ProcessText(text);
        if (!Failed()) value = T(std::string_view(text));
      }
    } else if constexpr (IsSequence<T>::value) {
      ProcessSequence(value);
    } else if constexpr (IsSharedPtr<T>::value) {
      using Element = typename T::element_type;
      if (IsWriting()) {
        if (value) {
          Process(*value);
        } else {
          Element empty{};
          Process(empty);
        }
      } else {
        if (!value) value = std::make_shared<Element>();
        Process(*value);
      }
    } else {
      DefineStruct(static_cast<Derived&>(*this), value);
    }
  }

 protected:
  BinaryEncoder* encoder_ = nullptr;
  BinaryDecoder* decoder_ = nullptr;

  void Raw(void* bytes, size_t n) {
    if (IsWriting()) {
      encoder_->AppendBytes(bytes, n);
    } else if (!Failed() && !decoder_->DecoderBytes(bytes, n)) {
      Fail("message ends inside a field");
    }
  }

  void ProcessText(std::string& text) {
    if (IsWriting()) {
      encoder_->Append(text.size());
      encoder_->AppendBytes(text.data(), text.size());
      return;
    }
    uint64_t length = 0;
    Raw(&length, 8);
    if (Failed()) return;
    if (length > decoder_->Remaining()) {
      Fail("string length runs past the message");
      return;
    }
    text.resize(length);
    Raw(text.data(), length);
  }

  template <class Seq>
  void ProcessSequence(Seq& seq) {
    if (IsWriting()) {
      encoder_->Append(seq.size());
      for (auto& element : seq) Process(element);
      return;
    }
    uint64_t count = 0;
    Raw(&count, 8);
    if (Failed()) return;
    // Every element takes at least one byte, so a larger count is damage; elements
    // are added one at a time, so memory grows only with bytes actually read.
    if (count > decoder_->Remaining()) {
      Fail("sequence count runs past the message");
      return;
    }
    if (count < seq.size()) seq.resize(count);
    uint64_t read = 0;
    for (auto it = seq.begin(); it != seq.end() && !Failed(); ++it, ++read) Process(*it);
    while (read < count && !Failed()) {
      seq.emplace_back();
      if constexpr (binary_detail::IsSharedPtr<typename Seq::value_type>::value) {
        seq.back() = std::make_shared<typename Seq::value_type::element_type>();
      }
      Process(seq.back());
      ++read;
    }
  }

 private:
  std::string failure_;
};

}  // namespace hwlib
