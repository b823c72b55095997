// Incompressible.h - whether a stretch of a file is worth compressing at all,
// told from samples: Deflate's fastest level on a few stretches spread over
// it. When none of them shrinks, the stretch is taken for data that does not
// compress (random bytes, or data compressed already): compressing a gigabyte
// of such data only to store it costs more than all the rest the packer does.
// The choice rests on the bytes alone, so it does not depend on the number of
// threads. Both methods ask it (ParallelDeflate.cpp, ParallelLzma.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Stretches smaller than this are compressed without being sampled.
constexpr size_t kSampledMinimum = size_t(128) << 10;
// The samples' size: enough for a Huffman table to pay off.
constexpr size_t kSampleSize = size_t(8) << 10;
constexpr size_t kSampleCount = 4;

// One thread's sampler (Deflate's fastest compressor and room for a sample).
class TIncompressibleTest {
public:
  TIncompressibleTest();
  ~TIncompressibleTest();
  TIncompressibleTest(const TIncompressibleTest &) = delete;
  TIncompressibleTest &operator=(const TIncompressibleTest &) = delete;

  // Where sample k of a stretch of `length` bytes (at least kSampledMinimum)
  // starts.
  static size_t SampleOffset(size_t length, size_t k) {
    return (length - kSampleSize) * k / (kSampleCount - 1);
  }
  // True when the sample of kSampleSize bytes does not shrink.
  bool SampleDoesNotShrink(const uint8_t *sample);
  // True when no sample of data[0, length) shrinks.
  bool LooksIncompressible(const uint8_t *data, size_t length);

private:
  struct TState;
  std::unique_ptr<TState> state_;
};
