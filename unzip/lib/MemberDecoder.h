// MemberDecoder: turns one member's compressed bytes into its content,
// verifying CRC-32 and size. A Deflate member that fits in memory is
// inflated in one call into a buffer (WholeInflate, libdeflate's) and
// checked before any of it is handed on; larger members stream through
// zlib's raw inflate in fixed chunks, so memory stays bounded whatever the member's
// size. LZMA members stream through liblzma (LzmaDecode.h), their
// dictionaries counted against a budget of their own. One decoder per
// worker thread: its buffers and inflate states are reused from member to
// member.
#pragma once

#include "ByteView.h"
#include "Fs.h"
#include "LzmaDecode.h"
#include "Sync.h"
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

// What the LZMA dictionaries of all decoders may hold together. Unlike a
// whole-member buffer, a dictionary is not a choice: a member waits until
// its share is free. A member that needs more than all of it is refused
// when the extraction is planned (Extract.h), so the share can always be
// had once the others are done.
class DictionaryBudget {
public:
  explicit DictionaryBudget(uint64_t bytes) : total_(bytes), left_(bytes) {}
  uint64_t Total() const { return total_; }
  // Waits for `bytes`; false when the budget was abandoned (the run stops)
  // or `bytes` is more than the whole budget.
  bool Take(uint64_t bytes);
  void Give(uint64_t bytes);
  // Wakes every waiting Take, which then fails, and fails every later one.
  void Abandon();

private:
  const uint64_t total_;
  uint64_t left_;
  bool abandoned_ = false;
  Mutex mutex_;
  Condition freed_;
};

// The extraction's dictionary budget: a few large dictionaries at once
// (xz's and 7-Zip's highest presets use 64 MiB), or many of the sizes that
// sfxpack writes.
constexpr uint64_t kDictionaryBudget = 128 * 1024 * 1024;

struct InflateStream;

class MemberDecoder {
public:
  MemberDecoder(BufferBudget &budget, DictionaryBudget &dictionaries);
  ~MemberDecoder();
  MemberDecoder(const MemberDecoder &) = delete;
  MemberDecoder &operator=(const MemberDecoder &) = delete;

  // Decodes `entry`'s data (`compressed`, exactly its compressed size).
  // Throws ZipError: UNSUPPORTED for a method other than stored, Deflate and
  // LZMA, CHECKSUM when the data yields more or fewer bytes than the
  // entry declares or a different CRC-32 (decoding stops as soon as the
  // output would pass the declared size), FORMAT for a broken Deflate or
  // LZMA stream, MEMORY for an LZMA dictionary larger than the whole
  // budget, CANCELLED when the dictionary budget is abandoned while the
  // member waits for its share. `inputDone`, when set, hears of the ranges of `compressed`
  // that are read and not needed again, all of it by the end.
  void Decode(const ZipEntry &entry, ByteView compressed, const DecodedChunkFn &onChunk,
              const RangeDoneFn &inputDone = nullptr);

private:
  class Output;
  class InputRelease;
  bool InflateWhole(const ZipEntry &entry, ByteView in, Output &out);
  void InflateStreaming(ByteView in, Output &out, InputRelease &input);
  void DecodeLzma(const ZipEntry &entry, ByteView in, Output &out, InputRelease &input);
  uint8_t *Chunk();

  BufferBudget &budget_;
  DictionaryBudget &dictionaries_;
  std::unique_ptr<WholeInflater> whole_;
  PageBuffer wholeBuffer_;
  std::unique_ptr<InflateStream> stream_;
  std::unique_ptr<uint8_t[]> chunk_;
};
