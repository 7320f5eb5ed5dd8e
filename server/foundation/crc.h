// Checksums: CRC-16/CCITT-FALSE (ids of backend servers) and the zlib CRC-32.
#pragma once

#include <cstdint>

namespace lm {

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, no reflection, no final xor) of the first
// `length` bytes of `data`.
uint16_t CalcCRC16(const void* data, uint8_t length);

// Builds the CRC-32 table; CalcCRC32 calls it on first use, once per process.
void InitCRC32Table();

// Continues the IEEE 802.3 CRC-32 from `crc` (0 to start) over `length` bytes of `data`.
uint32_t CalcCRC32(const void* data, uint32_t length, uint32_t crc);

}  // namespace lm
