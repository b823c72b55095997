#include "LzmaDecode.h"

#include <lzma.h>

#include <new>

namespace {

constexpr uint16_t kPropertiesSize = 5;
constexpr uint32_t kSmallestDictionary = 4096; // LZMA_DICT_SIZE_MIN
constexpr unsigned kLcLpMax = 4;               // LZMA_LCLP_MAX

uint32_t DictionaryFor(const LzmaProperties &p, uint64_t size) {
  uint64_t bytes = p.dictionarySize < size ? p.dictionarySize : size;
  return bytes < kSmallestDictionary ? kSmallestDictionary : uint32_t(bytes);
}

lzma_options_lzma DecoderOptions(const LzmaProperties &p, uint64_t size) {
  lzma_options_lzma o{};
  o.dict_size = DictionaryFor(p, size);
  o.lc = p.lc;
  o.lp = p.lp;
  o.pb = p.pb;
  // The marker may stand at the declared size whatever flag bit 1 says
  // (writers differ in setting it); anywhere else it is damage.
  o.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(o, size);
  return o;
}

} // namespace

LzmaProperties ReadLzmaHeader(ByteView data) {
  if (data.size() < kLzmaHeaderSize)
    throw ZipError(DUNZIP_ERR_FORMAT, "the LZMA member is shorter than its header");
  // Bytes 0-1: the version of the LZMA SDK that wrote it, which says nothing
  // about how to read it.
  if (data.U16(2) != kPropertiesSize)
    throw ZipError(DUNZIP_ERR_FORMAT, "the LZMA properties are " + std::to_string(data.U16(2)) +
                                          " bytes, not 5");
  unsigned byte = data.U8(4);
  if (byte >= 9 * 5 * 5)
    throw ZipError(DUNZIP_ERR_FORMAT, "the LZMA properties' lc/lp/pb byte is out of range");
  LzmaProperties p;
  p.lc = byte % 9;
  p.lp = byte / 9 % 5;
  p.pb = byte / 45;
  p.dictionarySize = data.U32(5);
  if (p.lc + p.lp > kLcLpMax)
    throw ZipError(DUNZIP_ERR_UNSUPPORTED, "LZMA with lc + lp above 4 (lc " + std::to_string(p.lc) +
                                               ", lp " + std::to_string(p.lp) +
                                               ") is not supported");
  return p;
}

uint64_t LzmaDecoderMemory(const LzmaProperties &properties, uint64_t size) {
  lzma_options_lzma o = DecoderOptions(properties, size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  return lzma_raw_decoder_memusage(filters);
}

struct LzmaStream::State {
  lzma_stream z = LZMA_STREAM_INIT;
  ~State() { lzma_end(&z); }
};

LzmaStream::LzmaStream(const LzmaProperties &properties, uint64_t size)
    : state_(std::make_unique<State>()) {
  lzma_options_lzma o = DecoderOptions(properties, size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_ret rc = lzma_raw_decoder(&state_->z, filters);
  if (rc == LZMA_MEM_ERROR)
    throw std::bad_alloc();
  if (rc != LZMA_OK)
    throw ZipError(DUNZIP_ERR_UNSUPPORTED, "liblzma cannot decode these LZMA properties");
}

LzmaStream::~LzmaStream() = default;

LzmaStream::Step LzmaStream::Code(const uint8_t *in, size_t inSize, size_t &inPos, uint8_t *out,
                                  size_t outSize, size_t &outPos) {
  lzma_stream &z = state_->z;
  z.next_in = in + inPos;
  z.avail_in = inSize - inPos;
  z.next_out = out + outPos;
  z.avail_out = outSize - outPos;
  lzma_ret rc = lzma_code(&z, LZMA_RUN);
  inPos = inSize - z.avail_in;
  outPos = outSize - z.avail_out;
  switch (rc) {
  case LZMA_OK:
    return Step::More;
  case LZMA_STREAM_END:
    return Step::End;
  case LZMA_BUF_ERROR:
    return Step::Stalled;
  case LZMA_MEM_ERROR:
    throw std::bad_alloc();
  default:
    throw ZipError(DUNZIP_ERR_FORMAT, "the LZMA data is damaged");
  }
}
