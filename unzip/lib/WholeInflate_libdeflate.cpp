#include "WholeInflate.h"

#include <libdeflate.h>
#include <new>

uint32_t Crc32Update(uint32_t crc, const uint8_t *data, size_t size) {
  return libdeflate_crc32(crc, data, size);
}

WholeInflater::WholeInflater() : state_(libdeflate_alloc_decompressor()) {
  if (!state_)
    throw std::bad_alloc();
}

WholeInflater::~WholeInflater() {
  libdeflate_free_decompressor(static_cast<libdeflate_decompressor *>(state_));
}

WholeInflateResult WholeInflater::Inflate(const uint8_t *in, size_t inSize, uint8_t *out,
                                          size_t outSize, size_t &consumed, size_t &produced) {
  consumed = produced = 0;
  libdeflate_result rc =
      libdeflate_deflate_decompress_ex(static_cast<libdeflate_decompressor *>(state_), in, inSize,
                                       out, outSize, &consumed, &produced);
  if (rc == LIBDEFLATE_SUCCESS)
    return WholeInflateResult::Done;
  return rc == LIBDEFLATE_INSUFFICIENT_SPACE ? WholeInflateResult::NoRoom
                                             : WholeInflateResult::BadData;
}
