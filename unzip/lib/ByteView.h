// ByteView: a window on untrusted bytes (the mapped archive). Every read
// goes through Need(), so a damaged or hostile archive fails the same way
// everywhere: ZipError(DUNZIP_ERR_FORMAT), never a read past the end.
#pragma once

#include "ZipError.h"

#include <cstddef>
#include <cstdint>

class ByteView {
public:
  ByteView() = default;
  ByteView(const uint8_t *data, uint64_t size) : data_(data), size_(size) {}

  const uint8_t *data() const { return data_; }
  uint64_t size() const { return size_; }

  // True when [offset, offset + length) lies inside the view; overflow-safe.
  bool Holds(uint64_t offset, uint64_t length) const {
    return length <= size_ && offset <= size_ - length;
  }
  void Need(uint64_t offset, uint64_t length) const {
    if (!Holds(offset, length))
      throw ZipError(DUNZIP_ERR_FORMAT, "record runs past the end of the archive");
  }

  ByteView Sub(uint64_t offset, uint64_t length) const {
    Need(offset, length);
    return ByteView(data_ + offset, length);
  }
  uint8_t U8(uint64_t offset) const {
    Need(offset, 1);
    return data_[offset];
  }
  uint16_t U16(uint64_t offset) const {
    Need(offset, 2);
    return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
  }
  uint32_t U32(uint64_t offset) const {
    Need(offset, 4);
    const uint8_t *p = data_ + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  uint64_t U64(uint64_t offset) const {
    return uint64_t(U32(offset)) | uint64_t(U32(offset + 4)) << 32;
  }
  std::string Text(uint64_t offset, uint64_t length) const {
    Need(offset, length);
    return std::string(reinterpret_cast<const char *>(data_ + offset), size_t(length));
  }

private:
  const uint8_t *data_ = nullptr;
  uint64_t size_ = 0;
};
