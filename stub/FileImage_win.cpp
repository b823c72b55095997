// FileImage_win.cpp - the file image read through a window, and the saves.
#include "FileImage.h"

#include "AppError.h"

#include <algorithm>
#include <cstring>

namespace {

// The window: the container's headers, names and the configuration entry
// lie in a few kilobytes; anything larger is read straight into its target.
constexpr size_t kWindowSize = 64 * 1024;
// The piece of one ReadFile or WriteFile when a range is copied.
constexpr DWORD kPiece = 1u << 20;

EAppError ReadError(DWORD code) {
  return EAppError(EAppError::TKind::Read, app_error::kStreamRead, code);
}

} // namespace

TFileImage::TFileImage(const std::string &path) {
  file_ = TFileHandle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  Open(path);
}

TFileImage::TFileImage(const std::wstring &path, const std::string &shownPath) {
  file_ = TFileHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  Open(shownPath);
}

void TFileImage::Open(const std::string &path) {
  if (!file_.valid())
    throw app_error::CannotOpen(path, GetLastError());
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file_.get(), &size))
    throw app_error::CannotOpen(path, GetLastError());
  // Sizes and offsets in the container are signed 32-bit values.
  if (size.QuadPart > INT32_MAX)
    throw app_error::OutOfMemory();
  size_ = size.QuadPart;
}

void TFileImage::ReadAt(int64_t offset, void *buffer, size_t count) {
  auto *out = static_cast<uint8_t *>(buffer);
  while (count > 0) {
    const DWORD want = count > kPiece ? kPiece : DWORD(count);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!ReadFile(file_.get(), out, want, &got, &at))
      throw ReadError(GetLastError());
    if (got != want)
      throw app_error::StreamRead(); // the file is shorter than it was
    out += want;
    offset += want;
    count -= want;
  }
}

const uint8_t *TFileImage::View(int64_t offset, size_t count) {
  if (offset < 0 || offset > size_ || count > kWindowSize || int64_t(count) > size_ - offset)
    return nullptr;
  const bool inside = offset >= windowOffset_ &&
                      offset + int64_t(count) <= windowOffset_ + int64_t(window_.size());
  if (!inside) {
    // The window starts at the range and takes what follows, as far as the file goes.
    window_.resize(size_t(std::min<int64_t>(kWindowSize, size_ - offset)));
    windowOffset_ = offset;
    ReadAt(offset, window_.data(), window_.size());
  }
  return window_.data() + (offset - windowOffset_);
}

size_t TFileImage::Read(void *buffer, size_t count) {
  if (position_ < 0 || position_ >= size_)
    return 0;
  count = size_t(std::min<int64_t>(int64_t(count), size_ - position_));
  if (const uint8_t *view = count <= kWindowSize ? View(position_, count) : nullptr)
    std::memcpy(buffer, view, count);
  else
    ReadAt(position_, buffer, count);
  position_ += int64_t(count);
  return count;
}

std::vector<uint8_t> TFileImage::ReadRange(int64_t offset, size_t size) {
  if (offset < 0 || offset > size_ || int64_t(size) > size_ - offset)
    throw app_error::StreamRead();
  std::vector<uint8_t> bytes(size);
  ReadAt(offset, bytes.data(), size);
  return bytes;
}

void SaveToFile(const std::string &path, const uint8_t *data, size_t size) {
  TFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid())
    throw app_error::CannotCreate(path, GetLastError());
  while (size > 0) {
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file.get(), data, chunk, &written, nullptr) || written != chunk)
      throw app_error::StreamWrite(GetLastError());
    data += chunk;
    size -= chunk;
  }
}

void TFileImage::SaveRange(const std::string &path, int64_t offset, size_t size) {
  if (offset < 0 || offset > size_ || int64_t(size) > size_ - offset)
    throw app_error::StreamRead();
  TFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid())
    throw app_error::CannotCreate(path, GetLastError());
  std::vector<uint8_t> buffer(size < kPiece ? size : kPiece);
  while (size > 0) {
    const DWORD want = size > kPiece ? kPiece : static_cast<DWORD>(size);
    ReadAt(offset, buffer.data(), want);
    DWORD written = 0;
    if (!WriteFile(file.get(), buffer.data(), want, &written, nullptr) || written != want)
      throw app_error::StreamWrite(GetLastError());
    offset += want;
    size -= want;
  }
}

bool TFileImage::SameBytes(const TFileHandle &file, int64_t offset, size_t size) {
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(file.get(), &length) || uint64_t(length.QuadPart) != size)
    return false;
  std::vector<uint8_t> carried(size < kPiece ? size : kPiece), written(carried.size());
  for (int64_t done = 0; size > 0;) {
    const DWORD want = size > kPiece ? kPiece : static_cast<DWORD>(size);
    ReadAt(offset + done, carried.data(), want);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(done);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(done) >> 32);
    DWORD got = 0;
    if (!ReadFile(file.get(), written.data(), want, &got, &at) || got != want ||
        std::memcmp(carried.data(), written.data(), want) != 0)
      return false;
    done += want;
    size -= want;
  }
  return true;
}

TFileHandle TFileImage::SaveRangeHeld(const std::string &path, int64_t offset, size_t size) {
  SaveRange(path, offset, size);
  // The hold cannot be the writing handle itself: the engine opens the
  // archive sharing no writing. So the file is written, closed and held, and
  // a change in that moment shows in the bytes.
  TFileHandle held(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held.valid())
    throw app_error::CannotCreate(path, GetLastError());
  if (!SameBytes(held, offset, size))
    throw app_error::CannotCreate(path);
  return held;
}
