#include "base/compact_string.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace hwlib {

size_t CompactString::size() const {
  if (!block_) return 0;
  uint32_t length;
  std::memcpy(&length, block_, sizeof length);
  return length;
}

void CompactString::Assign(std::string_view text) {
  if (text.empty()) {
    Free();
    return;
  }
  if (text.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("CompactString: text too long");
  // The new block first: text may view the old one.
  char* block = static_cast<char*>(::operator new(kHeader + text.size() + 1));
  const auto length = static_cast<uint32_t>(text.size());
  std::memcpy(block, &length, sizeof length);
  std::memcpy(block + kHeader, text.data(), text.size());
  block[kHeader + text.size()] = '\0';
  Free();
  block_ = block;
}

void CompactString::Free() noexcept {
  ::operator delete(std::exchange(block_, nullptr));
}

}  // namespace hwlib
