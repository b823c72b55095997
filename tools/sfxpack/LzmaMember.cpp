#include "LzmaMember.h"

#include "PackerError.h"

#include <lzma.h>

#include <new>

namespace {

constexpr uint32_t kSmallestDictionary = 4096;
constexpr uint32_t kLevel9MatchLength = 128;
constexpr size_t kStagingSize = size_t(1) << 20;

bool IsWindowsImage(const uint8_t *head, size_t size) {
  return size >= 2 && head[0] == 'M' && head[1] == 'Z';
}

lzma_options_lzma Options(int level, uint64_t size, bool windowsImage) {
  lzma_options_lzma o{};
  if (lzma_lzma_preset(&o, uint32_t(level)))
    throw EPackerError("no LZMA preset " + std::to_string(level));
  uint32_t cap = o.dict_size < kLzmaMaxDictionary ? o.dict_size : kLzmaMaxDictionary;
  uint32_t dictionary = kSmallestDictionary;
  while (dictionary < cap && dictionary < size)
    dictionary <<= 1;
  o.dict_size = dictionary < cap ? dictionary : cap;
  if (level == kLzmaMaxLevel)
    o.nice_len = kLevel9MatchLength;
  if (windowsImage) {
    o.lc = 2;
    o.pb = 0;
  }
  return o;
}

} // namespace

struct TLzmaEncoder::TState {
  lzma_stream Stream = LZMA_STREAM_INIT;
  std::unique_ptr<uint8_t[]> Staging{new uint8_t[kStagingSize]};
  ~TState() { lzma_end(&Stream); }
};

TLzmaEncoder::TLzmaEncoder() : state_(std::make_unique<TState>()) {}

TLzmaEncoder::~TLzmaEncoder() = default;

uint64_t TLzmaEncoder::Memory(int level, uint64_t size) {
  lzma_options_lzma o = Options(level, size, false);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  return lzma_raw_encoder_memusage(filters);
}

void TLzmaEncoder::Start(int level, uint64_t size, const uint8_t *head, size_t headSize,
                         const TLzmaSink &sink) {
  // LZMA1EXT without the marker flag: no end-of-stream marker.
  lzma_options_lzma o = Options(level, size, IsWindowsImage(head, headSize));
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_ret rc = lzma_raw_encoder(&state_->Stream, filters);
  if (rc == LZMA_MEM_ERROR)
    throw std::bad_alloc();
  if (rc != LZMA_OK)
    throw EPackerError("liblzma cannot start an encoder at level " + std::to_string(level));
  const uint8_t header[kLzmaHeaderBytes] = {uint8_t(LZMA_VERSION_MAJOR),
                                            uint8_t(LZMA_VERSION_MINOR),
                                            5,
                                            0,
                                            uint8_t((o.pb * 5 + o.lp) * 9 + o.lc),
                                            uint8_t(o.dict_size),
                                            uint8_t(o.dict_size >> 8),
                                            uint8_t(o.dict_size >> 16),
                                            uint8_t(o.dict_size >> 24)};
  sink(header, sizeof header);
}

void TLzmaEncoder::Encode(const uint8_t *data, size_t size, const TLzmaSink &sink) {
  state_->Stream.next_in = data;
  state_->Stream.avail_in = size;
  Run(false, sink);
}

void TLzmaEncoder::Finish(const TLzmaSink &sink) {
  state_->Stream.next_in = nullptr;
  state_->Stream.avail_in = 0;
  Run(true, sink);
}

// Codes until the input is taken (or, finishing, the stream is ended),
// handing on the staging buffer whenever it is full.
void TLzmaEncoder::Run(bool finish, const TLzmaSink &sink) {
  lzma_stream &z = state_->Stream;
  for (;;) {
    z.next_out = state_->Staging.get();
    z.avail_out = kStagingSize;
    const lzma_ret rc = lzma_code(&z, finish ? LZMA_FINISH : LZMA_RUN);
    if (rc == LZMA_MEM_ERROR)
      throw std::bad_alloc();
    if (rc != LZMA_OK && rc != LZMA_STREAM_END)
      throw EPackerError("liblzma failed to encode (code " + std::to_string(int(rc)) + ")");
    const size_t produced = kStagingSize - z.avail_out;
    if (produced)
      sink(state_->Staging.get(), produced);
    if (finish ? rc == LZMA_STREAM_END : z.avail_in == 0 && z.avail_out != 0)
      return;
  }
}
