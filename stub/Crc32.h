// Crc32.h - the CRC-32 of the ZIP format (polynomial 0xEDB88320, reflected,
// initial and final value 0xFFFFFFFF), for checking a file against the
// member it was extracted from. Portable.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of `size` more bytes after those that gave `crc` (0 at first).
uint32_t Crc32Update(uint32_t crc, const uint8_t *data, size_t size);
