// WholeInflate: the fast whole-buffer pieces of decoding, libdeflate's
// (WholeInflate_libdeflate.cpp): a member that fits in memory is inflated in
// one call, and CRC-32 runs several times faster than zlib's. The streaming
// inflate for members too large for a buffer is zlib's (MemberDecoder.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of `size` bytes, continuing from `crc` (0 to start).
uint32_t Crc32Update(uint32_t crc, const uint8_t *data, size_t size);

enum class WholeInflateResult {
  Done,    // the stream ended: `consumed` and `produced` say where
  BadData, // broken or cut-short deflate data
  NoRoom   // the stream holds more than `outSize` bytes
};

// One decompressor; not shared between threads.
class WholeInflater {
public:
  WholeInflater();
  ~WholeInflater();
  WholeInflater(const WholeInflater &) = delete;
  WholeInflater &operator=(const WholeInflater &) = delete;

  // Inflates the raw deflate stream in[0, inSize) into out[0, outSize).
  WholeInflateResult Inflate(const uint8_t *in, size_t inSize, uint8_t *out, size_t outSize,
                             size_t &consumed, size_t &produced);

private:
  void *state_ = nullptr;
};
