// Crc32.cpp - a table-driven CRC-32; the stub has no zlib of its own, and the
// files it checks are a program or two.
#include "Crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

// Made by the compiler: a table filled at first use would need a guarded
// local static, whose thread-safe guard brings the POSIX threads library in.
constexpr std::array<uint32_t, 256> kTable = MakeTable();

} // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t *data, size_t size) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i)
    crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
