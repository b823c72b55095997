// The engine without its LZMA decoder, as libraries were before it had one:
// an LZMA member is refused like any method the engine does not read. Only
// the tests build it, to plant such a library where an installer looks.
#include "LzmaDecode.h"

LzmaProperties ReadLzmaHeader(ByteView) {
  throw ZipError(DUNZIP_ERR_UNSUPPORTED, "compression method 14 (LZMA) is not supported");
}

uint64_t LzmaDecoderMemory(const LzmaProperties &, uint64_t) { return 0; }

struct LzmaStream::State {};

LzmaStream::LzmaStream(const LzmaProperties &, uint64_t) {
  throw ZipError(DUNZIP_ERR_UNSUPPORTED, "compression method 14 (LZMA) is not supported");
}

LzmaStream::~LzmaStream() = default;

LzmaStream::Step LzmaStream::Code(const uint8_t *, size_t, size_t &, uint8_t *, size_t, size_t &) {
  return Step::Stalled;
}
