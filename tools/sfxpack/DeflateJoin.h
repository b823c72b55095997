// DeflateJoin.h - one Deflate stream from pieces compressed on their own.
// libdeflate compresses a whole buffer into a complete stream whose last
// block is marked final. Any piece but a member's last is made joinable:
// that mark cleared, and an empty stored block behind it (what zlib's sync
// flush writes) brings the piece to a byte boundary, where the next piece's
// stream begins. Each piece starts without the previous piece's last 32 KiB
// as history (libdeflate takes none); with pieces of 1 MiB that costs about
// 0.1 % of the compressed size, and keeps every piece independent, so the
// result does not depend on which thread compressed what.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

// Bytes a joinable piece may need beyond the stream it was made from.
constexpr size_t kJoinRoom = 5;

// Finds the block boundaries of libdeflate's output with zlib's inflate,
// which stops at each block's end when asked to (Z_BLOCK) and says how many
// bits of the last byte it read are still unused.
class TDeflateJoiner {
public:
  TDeflateJoiner();
  ~TDeflateJoiner();
  TDeflateJoiner(const TDeflateJoiner &) = delete;
  TDeflateJoiner &operator=(const TDeflateJoiner &) = delete;

  // Turns the complete raw Deflate stream in data[0, size) into a joinable
  // piece in place; `data` has room for size + kJoinRoom bytes. Answers the
  // piece's size. Throws std::runtime_error when `data` is not one complete
  // stream.
  size_t MakeJoinable(uint8_t *data, size_t size);

private:
  z_stream stream_{};
  uint8_t scratch_[1 << 15];
};
