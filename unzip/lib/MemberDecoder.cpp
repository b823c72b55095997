#include "MemberDecoder.h"

#include "ZipFormat.h"

#include <algorithm>
#include <mutex>

#include <zlib.h>

namespace {

// Members up to this size are inflated whole; larger ones stream. With the
// shared budget this bounds the memory of whole-member decoding.
constexpr uint64_t kWholeMemberLimit = 32 * 1024 * 1024;
// A whole-member buffer up to this size stays with its decoder for the
// next member; a larger one goes back to the budget at once.
constexpr uint64_t kKeptWholeBuffer = 512 * 1024;
// Streaming output goes through a buffer of this size per decoder: large
// writes, and little memory per worker.
constexpr size_t kStreamChunkSize = 512 * 1024;
// Streaming reads the mapped archive in slices and lets each go once
// inflated, so a large member's input does not stay resident.
constexpr uint64_t kInputSlice = 1024 * 1024;

} // namespace

bool DictionaryBudget::Take(uint64_t bytes) {
  std::lock_guard<Mutex> lock(mutex_);
  if (bytes > total_)
    return false;
  while (!abandoned_ && left_ < bytes)
    freed_.Wait(mutex_);
  if (abandoned_)
    return false;
  left_ -= bytes;
  return true;
}

void DictionaryBudget::Give(uint64_t bytes) {
  {
    std::lock_guard<Mutex> lock(mutex_);
    left_ += bytes;
  }
  freed_.NotifyAll();
}

void DictionaryBudget::Abandon() {
  {
    std::lock_guard<Mutex> lock(mutex_);
    abandoned_ = true;
  }
  freed_.NotifyAll();
}

bool BufferBudget::Take(uint64_t bytes) {
  uint64_t left = left_.load();
  do {
    if (left < bytes)
      return false;
  } while (!left_.compare_exchange_weak(left, left - bytes));
  return true;
}

struct InflateStream {
  z_stream z{};
  InflateStream() {
    // Negative window bits: raw deflate, as ZIP stores it (no zlib header).
    int rc = inflateInit2(&z, -MAX_WBITS);
    if (rc == Z_MEM_ERROR)
      throw std::bad_alloc();
    if (rc != Z_OK)
      throw ZipError(DUNZIP_ERR_FORMAT, "inflate cannot start");
  }
  ~InflateStream() { inflateEnd(&z); }
  InflateStream(const InflateStream &) = delete;
  InflateStream &operator=(const InflateStream &) = delete;
};

// Hands the content on: counts each chunk against the declared size first,
// so a member can never write more than it claims.
class MemberDecoder::Output {
public:
  Output(const ZipEntry &e, const DecodedChunkFn &fn) : entry_(e), fn_(fn) {}

  void Emit(const uint8_t *data, size_t size) {
    if (size == 0)
      return;
    if (size > entry_.uncompressedSize - produced_)
      throw ZipError(DUNZIP_ERR_CHECKSUM, "the data gives more bytes than the recorded size");
    crc_ = Crc32Update(crc_, data, size);
    Pass(data, size);
  }

  // Content already checked as a whole (size and CRC-32): passed on in
  // chunks without a second pass over it.
  void EmitVerified(const uint8_t *data, size_t size) {
    for (size_t pos = 0; pos < size; pos += kDecodeChunkSize)
      Pass(data + pos, size - pos < kDecodeChunkSize ? size - pos : kDecodeChunkSize);
    verified_ = true;
  }

  uint64_t Produced() const { return produced_; }

  void Finish() const {
    if (verified_)
      return;
    if (produced_ != entry_.uncompressedSize)
      throw ZipError(DUNZIP_ERR_CHECKSUM, "the data gives fewer bytes than the recorded size");
    if (crc_ != entry_.crc32)
      throw ZipError(DUNZIP_ERR_CHECKSUM, "the data's CRC-32 differs from the recorded one");
  }

private:
  void Pass(const uint8_t *data, size_t size) {
    produced_ += size;
    if (!fn_(data, size, produced_))
      throw ZipError(DUNZIP_ERR_CANCELLED, "cancelled");
  }

  const ZipEntry &entry_;
  const DecodedChunkFn &fn_;
  uint32_t crc_ = 0;
  uint64_t produced_ = 0;
  bool verified_ = false;
};

// Hands each part of the input to `done` once, in order; whatever is left
// at the end, whatever the outcome, goes when the member is done.
class MemberDecoder::InputRelease {
public:
  InputRelease(const RangeDoneFn &done, uint64_t size) : done_(done), size_(size) {}
  ~InputRelease() { DoneUpTo(size_); }
  void DoneUpTo(uint64_t end) {
    if (done_ && end > released_)
      done_(released_, end - released_);
    released_ = end > released_ ? end : released_;
  }

private:
  const RangeDoneFn &done_;
  const uint64_t size_;
  uint64_t released_ = 0;
};

MemberDecoder::MemberDecoder(BufferBudget &budget, DictionaryBudget &dictionaries)
    : budget_(budget), dictionaries_(dictionaries) {}

MemberDecoder::~MemberDecoder() { budget_.Give(wholeBuffer_.size()); }

void MemberDecoder::Decode(const ZipEntry &entry, ByteView compressed,
                           const DecodedChunkFn &onChunk, const RangeDoneFn &inputDone) {
  InputRelease input(inputDone, compressed.size());
  Output out(entry, onChunk);
  switch (entry.method) {
  case zipfmt::kMethodStored:
    for (uint64_t pos = 0; pos < compressed.size(); pos += kDecodeChunkSize) {
      uint64_t n = std::min<uint64_t>(compressed.size() - pos, kDecodeChunkSize);
      out.Emit(compressed.data() + pos, size_t(n));
      input.DoneUpTo(pos + n);
    }
    break;
  case zipfmt::kMethodDeflate:
    if (!InflateWhole(entry, compressed, out))
      InflateStreaming(compressed, out, input);
    break;
  case zipfmt::kMethodLzma:
    DecodeLzma(entry, compressed, out, input);
    break;
  default:
    throw ZipError(DUNZIP_ERR_UNSUPPORTED, "compression method " + std::to_string(entry.method));
  }
  out.Finish();
}

// False when the member is not for the whole-buffer path (too large, no
// budget, no whole-buffer inflater): the caller streams it.
bool MemberDecoder::InflateWhole(const ZipEntry &entry, ByteView in, Output &out) {
  const uint64_t size = entry.uncompressedSize;
  if (size == 0 || size > kWholeMemberLimit ||
      in.size() > SIZE_MAX)
    return false;
  // The input is resident while it is inflated (until Decode releases
  // it): it counts too.
  if (!budget_.Take(in.size()))
    return false;
  struct InputShare {
    BufferBudget &budget;
    uint64_t size;
    ~InputShare() { budget.Give(size); }
  } inputShare{budget_, in.size()};
  if (size > wholeBuffer_.size()) {
    // The kept buffer's share is already taken: only the growth is new.
    if (!budget_.Take(size - wholeBuffer_.size()))
      return false;
    wholeBuffer_ = PageBuffer(); // not both at once
    wholeBuffer_ = PageBuffer::Allocate(size_t(size));
    if (!wholeBuffer_.data()) {
      budget_.Give(size);
      return false; // short of memory: streaming needs far less
    }
  }
  // A large buffer goes back as soon as the member is done, whatever the
  // outcome; a small one stays for the next member.
  struct Shrink {
    MemberDecoder &decoder;
    ~Shrink() {
      if (decoder.wholeBuffer_.size() > kKeptWholeBuffer) {
        decoder.budget_.Give(decoder.wholeBuffer_.size());
        decoder.wholeBuffer_ = PageBuffer();
      }
    }
  } shrink{*this};
  if (!whole_)
    whole_ = std::make_unique<WholeInflater>();
  size_t consumed = 0, produced = 0;
  WholeInflateResult rc =
      whole_->Inflate(in.data(), size_t(in.size()), wholeBuffer_.data(), size_t(size), consumed,
                      produced);
  if (rc == WholeInflateResult::NoRoom)
    throw ZipError(DUNZIP_ERR_CHECKSUM, "the data gives more bytes than the recorded size");
  if (rc == WholeInflateResult::BadData)
    throw ZipError(DUNZIP_ERR_FORMAT, "the Deflate data is damaged");
  // Bytes may follow the stream's end inside the compressed size (some
  // writers pad): the stream ended properly, and size and CRC-32 decide.
  if (produced != size)
    throw ZipError(DUNZIP_ERR_CHECKSUM, "the data gives fewer bytes than the recorded size");
  if (Crc32Update(0, wholeBuffer_.data(), produced) != entry.crc32)
    throw ZipError(DUNZIP_ERR_CHECKSUM, "the data's CRC-32 differs from the recorded one");
  out.EmitVerified(wholeBuffer_.data(), produced);
  return true;
}

void MemberDecoder::InflateStreaming(ByteView in, Output &out, InputRelease &input) {
  if (!stream_)
    stream_ = std::make_unique<InflateStream>();
  else if (inflateReset(&stream_->z) != Z_OK)
    throw ZipError(DUNZIP_ERR_INTERNAL, "inflate cannot restart");
  uint8_t *chunk = Chunk();
  z_stream &z = stream_->z;
  z.avail_in = 0;
  uint64_t consumed = 0;
  for (;;) {
    if (z.avail_in == 0 && consumed < in.size()) {
      input.DoneUpTo(consumed);
      uint64_t n = in.size() - consumed;
      z.avail_in = uInt(n < kInputSlice ? n : kInputSlice);
      z.next_in = const_cast<Bytef *>(in.data() + consumed);
      consumed += z.avail_in;
    }
    z.next_out = chunk;
    z.avail_out = uInt(kStreamChunkSize);
    int rc = inflate(&z, Z_NO_FLUSH);
    out.Emit(chunk, kStreamChunkSize - z.avail_out);
    // Bytes after the stream's end, inside the compressed size, are left
    // unread, as on the whole-buffer path.
    if (rc == Z_STREAM_END)
      return;
    if (rc == Z_MEM_ERROR)
      throw std::bad_alloc();
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT)
      throw ZipError(DUNZIP_ERR_FORMAT, "the Deflate data is damaged");
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && consumed == in.size())
      throw ZipError(DUNZIP_ERR_FORMAT,
                     "the Deflate stream does not end within the member's compressed size");
  }
}

uint8_t *MemberDecoder::Chunk() {
  if (!chunk_)
    chunk_.reset(new uint8_t[kStreamChunkSize]);
  return chunk_.get();
}

void MemberDecoder::DecodeLzma(const ZipEntry &entry, ByteView in, Output &out,
                               InputRelease &input) {
  const LzmaProperties properties = ReadLzmaHeader(in);
  const uint64_t need = LzmaDecoderMemory(properties, entry.uncompressedSize);
  if (need > dictionaries_.Total())
    throw ZipError(DUNZIP_ERR_MEMORY, "its LZMA dictionary needs " + std::to_string(need) +
                                          " bytes, more than the " +
                                          std::to_string(dictionaries_.Total()) +
                                          " that the engine gives all LZMA members together");
  if (!dictionaries_.Take(need))
    throw ZipError(DUNZIP_ERR_CANCELLED, "stopped");
  struct Share {
    DictionaryBudget &budget;
    uint64_t bytes;
    ~Share() { budget.Give(bytes); }
  } share{dictionaries_, need};
  LzmaStream stream(properties, entry.uncompressedSize);
  uint8_t *chunk = Chunk();
  uint64_t consumed = kLzmaHeaderSize;
  size_t sliceSize = 0, slicePos = 0;
  const uint8_t *slice = nullptr;
  for (;;) {
    if (slicePos == sliceSize && consumed < in.size()) {
      input.DoneUpTo(consumed);
      uint64_t n = in.size() - consumed;
      sliceSize = size_t(n < kInputSlice ? n : kInputSlice);
      slice = in.data() + consumed;
      slicePos = 0;
      consumed += sliceSize;
    }
    size_t produced = 0;
    LzmaStream::Step step;
    try {
      step = stream.Code(slice, sliceSize, slicePos, chunk, kStreamChunkSize, produced);
    } catch (const ZipError &e) {
      // Every declared byte came out and the stream goes on: like Deflate
      // data that gives more than the recorded size.
      if (e.code() == DUNZIP_ERR_FORMAT && out.Produced() + produced == entry.uncompressedSize)
        throw ZipError(DUNZIP_ERR_CHECKSUM, "the data gives more bytes than the recorded size");
      throw;
    }
    out.Emit(chunk, produced);
    // Bytes after the stream's end, inside the compressed size, are left
    // unread, as with Deflate.
    if (step == LzmaStream::Step::End)
      return;
    if (produced == 0 && slicePos == sliceSize && consumed == in.size() &&
        (step == LzmaStream::Step::Stalled || sliceSize == 0))
      throw ZipError(DUNZIP_ERR_FORMAT,
                     "the LZMA stream does not end within the member's compressed size");
  }
}
