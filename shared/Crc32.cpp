// Crc32.cpp - CRC-32 eight bytes at a time (slicing by 8): the stub checks a
// whole installer of up to 2 GiB with it before it writes anything, where
// the one-table loop took four times as long (2.4 GB/s against 0.5 GB/s
// here). It carries no zlib or libdeflate of its own for this.
#include "Crc32.h"

#include <array>

namespace {

using TTables = std::array<std::array<uint32_t, 256>, 8>;

// Table k gives the CRC of a byte followed by k zero bytes.
constexpr TTables MakeTables() {
  TTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (size_t k = 1; k < t.size(); ++k)
    for (size_t i = 0; i < 256; ++i)
      t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

// Made by the compiler: tables filled at first use would need a guarded
// local static, whose thread-safe guard brings the POSIX threads library in.
constexpr TTables kTables = MakeTables();

uint32_t LittleEndian32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

uint32_t crc32::Update(uint32_t crc, const uint8_t *data, size_t size) {
  crc = ~crc;
  for (; size >= 8; data += 8, size -= 8) {
    const uint32_t low = LittleEndian32(data) ^ crc;
    const uint32_t high = LittleEndian32(data + 4);
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
          kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^
          kTables[2][(high >> 8) & 0xFF] ^ kTables[1][(high >> 16) & 0xFF] ^
          kTables[0][high >> 24];
  }
  for (; size > 0; ++data, --size)
    crc = kTables[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
