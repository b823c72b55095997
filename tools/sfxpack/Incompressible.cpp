#include "Incompressible.h"

#include <libdeflate.h>

#include <new>

struct TIncompressibleTest::TState {
  libdeflate_compressor *Compressor = libdeflate_alloc_compressor(1);
  uint8_t Out[kSampleSize];
  ~TState() { libdeflate_free_compressor(Compressor); }
};

TIncompressibleTest::TIncompressibleTest() : state_(std::make_unique<TState>()) {
  if (!state_->Compressor)
    throw std::bad_alloc();
}

TIncompressibleTest::~TIncompressibleTest() = default;

// The compressor answers 0 when its output does not fit in one byte less than
// the sample: then it does not shrink.
bool TIncompressibleTest::SampleDoesNotShrink(const uint8_t *sample) {
  return libdeflate_deflate_compress(state_->Compressor, sample, kSampleSize, state_->Out,
                                     kSampleSize - 1) == 0;
}

bool TIncompressibleTest::LooksIncompressible(const uint8_t *data, size_t length) {
  for (size_t k = 0; k < kSampleCount; ++k)
    if (!SampleDoesNotShrink(data + SampleOffset(length, k)))
      return false;
  return true;
}
