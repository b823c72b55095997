// LittleEndian.h - the byte order of every format that sfxpack reads and
// writes (ZIP records, PE headers and resources, icon files, version
// resources, UTF-16LE text): fields of 1 to 8 bytes in a byte string. The
// caller has checked that the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline uint64_t GetLe(const uint8_t *bytes, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | bytes[i];
  return value;
}

inline uint64_t GetLe(const std::string &bytes, size_t at, int width) {
  return GetLe(reinterpret_cast<const uint8_t *>(bytes.data()) + at, width);
}

inline void PutLe(std::string &bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes[at + size_t(i)] = char(uint8_t(value >> (8 * i)));
}

inline void AppendLe(std::string &bytes, uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes.push_back(char(uint8_t(value >> (8 * i))));
}
