#include "Stream.h"

#include <cstring>

size_t TMemoryView::Read(void *buffer, size_t count) {
  if (position_ < 0 || position_ >= Size())
    return 0;
  size_t available = size_ - static_cast<size_t>(position_);
  size_t n = count < available ? count : available;
  std::memcpy(buffer, data_ + position_, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

const uint8_t *TMemoryView::View(int64_t offset, size_t count) {
  if (offset < 0 || static_cast<uint64_t>(offset) > size_ || count > size_ - offset)
    return nullptr;
  return data_ + offset;
}
