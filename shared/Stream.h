// Stream.h - the stream type that the container reader and the PE header
// reader read through: a size, a read position, copying reads, and where the
// bytes lie in memory, a direct view. Portable.
#pragma once

#include <cstddef>
#include <cstdint>

// A sequence of bytes with a size and a read position. Reads copy up to the
// requested count from the position and advance it by what they copied.
class TStream {
public:
  virtual ~TStream() = default;
  virtual int64_t Size() const = 0;
  int64_t Position() const { return position_; }
  void SetPosition(int64_t absolute) { position_ = absolute; }
  void SetPositionFromEnd(int64_t back) { position_ = Size() - back; }
  // Copies up to `count` bytes from the position; returns how many it copied.
  virtual size_t Read(void *buffer, size_t count) = 0;
  // The bytes at [offset, offset + count), which lie inside the stream; a
  // stream that holds no contiguous image may return nullptr, and callers
  // then fall back to Read.
  virtual const uint8_t *View(int64_t offset, size_t count) {
    (void)offset;
    (void)count;
    return nullptr;
  }

protected:
  int64_t position_ = 0;
};

// A stream over bytes that someone else owns (a mapped file, a buffer).
class TMemoryView : public TStream {
public:
  TMemoryView(const void *data, size_t size)
      : data_(static_cast<const uint8_t *>(data)), size_(size) {}
  int64_t Size() const override { return static_cast<int64_t>(size_); }
  size_t Read(void *buffer, size_t count) override;
  const uint8_t *View(int64_t offset, size_t count) override;

private:
  const uint8_t *data_;
  size_t size_;
};
