// LzmaDecode: ZIP's LZMA members (method 14, APPNOTE 5.8.8), decoded by
// liblzma (LzmaDecode_liblzma.cpp). A member's data starts with a header of
// its own, the LZMA SDK version that wrote it (2 bytes), the size of the
// properties (2 bytes, always 5) and the properties (the lc/lp/pb byte and
// the dictionary size, 4 bytes), and raw LZMA data follows, with or without
// an end-of-stream marker (flag bit 1 says which; either is taken, at the
// member's declared size and nowhere else).
//
// The dictionary is what LZMA costs in memory, and the properties ask for
// any size up to 4 GiB: the decoder never takes more than the member's
// declared size (no match can reach further back than the member's own
// beginning), and the caller counts what it does take against a budget
// (MemberDecoder.h).
#pragma once

#include "ByteView.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct LzmaProperties {
  unsigned lc = 0, lp = 0, pb = 0; // literal context bits, literal position bits, position bits
  uint32_t dictionarySize = 0;
};

// The member header's bytes in front of the LZMA data.
constexpr uint64_t kLzmaHeaderSize = 9;

// Reads a member's header from the start of its data. Throws ZipError:
// FORMAT when the data is shorter than the header, the properties are not 5
// bytes, or the lc/lp/pb byte is out of LZMA's range; UNSUPPORTED when
// lc + lp is above 4 (LZMA allows up to 12, liblzma and the writers in use
// keep to 4), and in a build without the LZMA decoder.
LzmaProperties ReadLzmaHeader(ByteView data);

// The bytes that the decoder of a member of `size` bytes holds: its
// dictionary (the properties' size, but never more than the member's and
// never less than LZMA's 4 KiB) and its state.
uint64_t LzmaDecoderMemory(const LzmaProperties &properties, uint64_t size);

// One member's raw LZMA data, decoded step by step into the caller's
// buffers. Made for each member, ended with it (the dictionary goes too).
class LzmaStream {
public:
  // Throws std::bad_alloc when the dictionary cannot be had.
  LzmaStream(const LzmaProperties &properties, uint64_t size);
  ~LzmaStream();
  LzmaStream(const LzmaStream &) = delete;
  LzmaStream &operator=(const LzmaStream &) = delete;

  enum class Step {
    More,    // progress made, or more input wanted
    Stalled, // no progress without more input
    End      // `size` bytes out and the stream ended there
  };
  // Decodes from in[inPos, inSize) into out[outPos, outSize), moving both
  // positions on. Throws ZipError(FORMAT) for damaged data, which includes
  // a stream that goes on past `size` bytes.
  Step Code(const uint8_t *in, size_t inSize, size_t &inPos, uint8_t *out, size_t outSize,
            size_t &outPos);

private:
  struct State;
  std::unique_ptr<State> state_;
};
