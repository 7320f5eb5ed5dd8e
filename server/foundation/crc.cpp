#include "foundation/crc.h"

#include <mutex>

namespace lm {

uint32_t CRC32_poly = 0xEDB88320u;

namespace {
uint32_t CRC32_Tbl[256];
bool bIsCRCTableInit = false;
std::once_flag crc32_once;

void BuildCRC32Table() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ CRC32_poly : c >> 1;
    CRC32_Tbl[i] = c;
  }
  bIsCRCTableInit = true;
}
}  // namespace

uint16_t CalcCRC16(const void* data, uint8_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t crc = 0xFFFF;
  for (uint8_t i = 0; i < length; ++i) {
    uint8_t x = static_cast<uint8_t>((crc >> 8) ^ p[i]);
    x ^= x >> 4;
    crc = static_cast<uint16_t>((crc << 8) ^ (x << 12) ^ (x << 5) ^ x);
  }
  return crc;
}

void InitCRC32Table() { std::call_once(crc32_once, BuildCRC32Table); }

uint32_t CalcCRC32(const void* data, uint32_t length, uint32_t crc) {
  if (length == 0) return crc;
  InitCRC32Table();
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~crc;
  for (uint32_t i = 0; i < length; ++i) c = CRC32_Tbl[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace lm
