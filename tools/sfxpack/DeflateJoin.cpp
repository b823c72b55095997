#include "DeflateJoin.h"

#include <stdexcept>

namespace {

// An empty stored block's length field and its complement.
constexpr uint8_t kEmptyStoredLength[4] = {0x00, 0x00, 0xFF, 0xFF};
constexpr int kUnusedBitsMask = 7; // of z_stream::data_type
constexpr int kInFinalBlock = 64;
constexpr int kAtBlockEnd = 128;

} // namespace

TDeflateJoiner::TDeflateJoiner() {
  if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK)
    throw std::bad_alloc();
}

TDeflateJoiner::~TDeflateJoiner() { inflateEnd(&stream_); }

size_t TDeflateJoiner::MakeJoinable(uint8_t *data, size_t size) {
  inflateReset(&stream_);
  stream_.next_in = data;
  stream_.avail_in = uInt(size);
  // In bits from data[0]: where the final block's header starts, and where
  // its end-of-block code ends. inflate() stops behind every block,
  // the final one included, before it reads on.
  uint64_t lastBlockStart = 0, end = 0;
  bool endSeen = false;
  int rc;
  do {
    stream_.next_out = scratch_;
    stream_.avail_out = sizeof scratch_;
    rc = inflate(&stream_, Z_BLOCK);
    if (rc == Z_OK && (stream_.data_type & kAtBlockEnd)) {
      const uint64_t at =
          uint64_t(size - stream_.avail_in) * 8 - uint64_t(stream_.data_type & kUnusedBitsMask);
      if (stream_.data_type & kInFinalBlock) {
        end = at;
        endSeen = true;
      } else {
        lastBlockStart = at;
      }
    }
  } while (rc == Z_OK);
  if (rc != Z_STREAM_END || stream_.avail_in != 0 || !endSeen)
    throw std::runtime_error("the compressor's output is not one Deflate stream");

  data[lastBlockStart / 8] &= uint8_t(~(1u << (lastBlockStart % 8))); // BFINAL
  // The stored block's header is three zero bits at `end`, then zero bits up
  // to the next byte; the unused bits of the last byte are zero already.
  if (end % 8)
    data[end / 8] &= uint8_t((1u << (end % 8)) - 1);
  const size_t headerEnd = size_t((end + 3 + 7) / 8);
  for (size_t i = size; i < headerEnd; ++i)
    data[i] = 0;
  for (size_t i = 0; i < sizeof kEmptyStoredLength; ++i)
    data[headerEnd + i] = kEmptyStoredLength[i];
  return headerEnd + sizeof kEmptyStoredLength;
}
