// MemberDecoder: turns one member's compressed bytes into its content,
// verifying CRC-32 and size. A Deflate member that fits in memory is
// inflated in one call into a buffer (WholeInflate, libdeflate's) and
// checked before any of it is handed on; larger members stream through
// zlib's raw inflate in fixed chunks, so memory stays bounded whatever the member's
// size. One decoder per worker thread: its buffers and inflate states are
// reused from member to member.
#pragma once

#include "ByteView.h"
#include "Fs.h"
#include "WholeInflate.h"
#include "ZipReader.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Receives the content in order, in chunks of at most kDecodeChunkSize.
// `produced` counts the bytes so far; returning false stops the decoding
// (cancel) with ZipError(DUNZIP_ERR_CANCELLED).
using DecodedChunkFn = std::function<bool(const uint8_t *data, size_t size, uint64_t produced)>;

constexpr size_t kDecodeChunkSize = 1024 * 1024;

// The bytes that all decoders' whole-member buffers may hold together, so
// that peak memory does not grow with the payload. A decoder that cannot
// get its share streams the member instead.
class BufferBudget {
public:
  explicit BufferBudget(uint64_t bytes) : left_(bytes) {}
  bool Take(uint64_t bytes);
  void Give(uint64_t bytes) { left_.fetch_add(bytes); }
  uint64_t Left() const { return left_.load(); }

private:
  std::atomic<uint64_t> left_;
};

struct InflateStream;

class MemberDecoder {
public:
  explicit MemberDecoder(BufferBudget &budget);
  ~MemberDecoder();
  MemberDecoder(const MemberDecoder &) = delete;
  MemberDecoder &operator=(const MemberDecoder &) = delete;

  // Decodes `entry`'s data (`compressed`, exactly its compressed size).
  // Throws ZipError: UNSUPPORTED for a method other than stored and
  // deflate, CHECKSUM when the data yields more or fewer bytes than the
  // entry declares or a different CRC-32 (decoding stops as soon as the
  // output would pass the declared size), FORMAT for a broken deflate
  // stream. `inputDone`, when set, hears of the ranges of `compressed`
  // that are read and not needed again, all of it by the end.
  void Decode(const ZipEntry &entry, ByteView compressed, const DecodedChunkFn &onChunk,
              const RangeDoneFn &inputDone = nullptr);

private:
  class Output;
  class InputRelease;
  bool InflateWhole(const ZipEntry &entry, ByteView in, Output &out);
  void InflateStreaming(ByteView in, Output &out, InputRelease &input);

  BufferBudget &budget_;
  std::unique_ptr<WholeInflater> whole_;
  PageBuffer wholeBuffer_;
  std::unique_ptr<InflateStream> stream_;
  std::unique_ptr<uint8_t[]> chunk_;
};
