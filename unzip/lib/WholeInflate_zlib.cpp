#include "WholeInflate.h"

#include <zlib.h>

uint32_t Crc32Update(uint32_t crc, const uint8_t *data, size_t size) {
  uLong value = crc;
  while (size > 0) {
    uInt n = size > 0x40000000 ? 0x40000000 : uInt(size);
    value = crc32(value, data, n);
    data += n;
    size -= n;
  }
  return uint32_t(value);
}

bool WholeInflater::Available() { return false; }

WholeInflater::WholeInflater() = default;
WholeInflater::~WholeInflater() = default;

WholeInflateResult WholeInflater::Inflate(const uint8_t *, size_t, uint8_t *, size_t,
                                          size_t &consumed, size_t &produced) {
  consumed = produced = 0;
  return WholeInflateResult::BadData;
}
