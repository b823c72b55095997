// Crc32.h - the CRC-32 of the ZIP format (polynomial 0xEDB88320, reflected,
// initial and final value 0xFFFFFFFF): the stub checks an extracted program
// against its member with it, and the stub and sfxpack check an installer's
// payload against the record that sfxpack wrote. Portable, over libdeflate.
#pragma once

#include <cstddef>
#include <cstdint>

// In a namespace of its own: the engine, which sfxpack links too, keeps a
// Crc32Update of its own (the same libdeflate call) that the stub does not link.
namespace crc32 {
// The CRC-32 of `size` more bytes after those that gave `crc` (0 at first).
uint32_t Update(uint32_t crc, const uint8_t *data, size_t size);
} // namespace crc32
