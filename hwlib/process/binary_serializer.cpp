#include "process/binary_serializer.h"

#include <algorithm>

namespace hwlib {

BinaryEncoder::BinaryEncoder() : position_(kChunkHeaderBytes) { current_.fill(0); }

void BinaryEncoder::AppendBytes(const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    size_t room = kChunkSize - position_;
    size_t take = std::min(room, n);
    std::memcpy(current_.data() + position_, p, take);
    position_ += take;
    p += take;
    n -= take;
    if (position_ == kChunkSize) {
      chunks_.push_back(current_);
      current_.fill(0);
      position_ = 0;
    }
  }
}

void BinaryEncoder::Append(uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  AppendBytes(bytes, 8);
}

void BinaryEncoder::SetTypeID(uint8_t type_id) {
  if (chunks_.empty()) {
    current_[8] = type_id;
  } else {
    chunks_.front()[8] = type_id;
  }
}

Chunks BinaryEncoder::Encode() {
  if (position_ != 0) {
    chunks_.push_back(current_);
    current_.fill(0);
    position_ = 0;
  }
  uint64_t n = chunks_.size();
  for (int i = 0; i < 8; ++i) chunks_.front()[i] = static_cast<uint8_t>(n >> (8 * i));
  return std::move(chunks_);
}

BinaryDecoder::BinaryDecoder(const Chunks& chunks)
    : chunks_(chunks), total_(chunks.size() * kChunkSize), position_(kChunkHeaderBytes) {
  if (total_ < position_) position_ = total_;
}

bool BinaryDecoder::DecoderBytes(void* dst, size_t n) {
  if (n > Remaining()) return false;
  uint8_t* out = static_cast<uint8_t*>(dst);
  while (n > 0) {
    size_t chunk = position_ / kChunkSize;
    size_t offset = position_ % kChunkSize;
    size_t take = std::min(kChunkSize - offset, n);
    std::memcpy(out, chunks_[chunk].data() + offset, take);
    out += take;
    position_ += take;
    n -= take;
  }
  return true;
}

uint64_t ChunkCountOf(const Chunks& chunks) {
  if (chunks.empty()) return 0;
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | chunks.front()[i];
  return n;
}

uint8_t TypeIdOf(const Chunks& chunks) { return chunks.empty() ? 0 : chunks.front()[8]; }

}  // namespace hwlib
