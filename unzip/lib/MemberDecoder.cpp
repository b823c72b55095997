#include "MemberDecoder.h"

#include "ZipFormat.h"

#include <memory>
#include <zlib.h>

namespace {

class Crc32 {
public:
  void Add(const uint8_t *data, size_t size) {
    while (size > 0) {
      uInt n = size > 0x40000000 ? 0x40000000 : uInt(size);
      value_ = crc32(value_, data, n);
      data += n;
      size -= n;
    }
  }
  uint32_t value() const { return uint32_t(value_); }

private:
  uLong value_ = crc32(0L, Z_NULL, 0);
};

// Hands one chunk on: counts it against the declared size first, so a
// member can never write more than it claims.
class Output {
public:
  Output(const ZipEntry &e, const DecodedChunkFn &fn) : entry_(e), fn_(fn) {}
  void Emit(const uint8_t *data, size_t size) {
    if (size == 0)
      return;
    if (size > entry_.uncompressedSize - produced_)
      throw ZipError(DUNZIP_ERR_CHECKSUM, "member is larger than declared");
    crc_.Add(data, size);
    produced_ += size;
    if (!fn_(data, size, produced_))
      throw ZipError(DUNZIP_ERR_CANCELLED, "cancelled");
  }
  void Finish() const {
    if (produced_ != entry_.uncompressedSize)
      throw ZipError(DUNZIP_ERR_CHECKSUM, "member is smaller than declared");
    if (crc_.value() != entry_.crc32)
      throw ZipError(DUNZIP_ERR_CHECKSUM, "CRC-32 mismatch");
  }

private:
  const ZipEntry &entry_;
  const DecodedChunkFn &fn_;
  Crc32 crc_;
  uint64_t produced_ = 0;
};

void CopyStored(ByteView in, Output &out) {
  for (uint64_t pos = 0; pos < in.size(); pos += kDecodeChunkSize) {
    uint64_t n = in.size() - pos < kDecodeChunkSize ? in.size() - pos : kDecodeChunkSize;
    out.Emit(in.data() + pos, size_t(n));
  }
}

struct InflateStream {
  z_stream z{};
  bool ready = false;
  InflateStream() {
    // Negative window bits: raw deflate, as ZIP stores it (no zlib header).
    int rc = inflateInit2(&z, -MAX_WBITS);
    if (rc == Z_MEM_ERROR)
      throw std::bad_alloc();
    if (rc != Z_OK)
      throw ZipError(DUNZIP_ERR_FORMAT, "inflate cannot start");
    ready = true;
  }
  ~InflateStream() {
    if (ready)
      inflateEnd(&z);
  }
  InflateStream(const InflateStream &) = delete;
  InflateStream &operator=(const InflateStream &) = delete;
};

void InflateStreaming(ByteView in, Output &out) {
  InflateStream s;
  auto buffer = std::make_unique<uint8_t[]>(kDecodeChunkSize);
  uint64_t consumed = 0;
  for (;;) {
    if (s.z.avail_in == 0 && consumed < in.size()) {
      uint64_t n = in.size() - consumed;
      s.z.avail_in = n > 0x40000000 ? 0x40000000 : uInt(n);
      s.z.next_in = const_cast<Bytef *>(in.data() + consumed);
      consumed += s.z.avail_in;
    }
    s.z.next_out = buffer.get();
    s.z.avail_out = uInt(kDecodeChunkSize);
    int rc = inflate(&s.z, Z_NO_FLUSH);
    out.Emit(buffer.get(), kDecodeChunkSize - s.z.avail_out);
    if (rc == Z_STREAM_END) {
      // The stream must use the member's bytes exactly: bytes left over
      // would be data that the directory counts but nothing reads.
      if (s.z.avail_in != 0 || consumed != in.size())
        throw ZipError(DUNZIP_ERR_FORMAT, "deflate stream ends before the member's data");
      break;
    }
    if (rc == Z_MEM_ERROR)
      throw std::bad_alloc();
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT)
      throw ZipError(DUNZIP_ERR_FORMAT, "broken deflate stream");
    if (rc == Z_BUF_ERROR && s.z.avail_in == 0 && consumed == in.size())
      throw ZipError(DUNZIP_ERR_FORMAT, "deflate stream is cut short");
  }
  out.Finish();
}

} // namespace

void DecodeMember(const ZipEntry &entry, ByteView compressed, const DecodedChunkFn &onChunk) {
  Output out(entry, onChunk);
  switch (entry.method) {
  case zipfmt::kMethodStored:
    CopyStored(compressed, out);
    out.Finish();
    return;
  case zipfmt::kMethodDeflate:
    InflateStreaming(compressed, out);
    return;
  default:
    throw ZipError(DUNZIP_ERR_UNSUPPORTED, "compression method " + std::to_string(entry.method));
  }
}
