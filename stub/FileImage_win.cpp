// FileImage_win.cpp - whole-file mapping and whole-buffer save.
#include "FileImage.h"

#include "AppError.h"

#include <cstring>
#include <utility>
#include <vector>

TFileImage::TFileImage(const std::string &path) {
  file_ = TFileHandle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  Map(path);
}

TFileImage::TFileImage(const std::wstring &path, const std::string &shownPath) {
  file_ = TFileHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  Map(shownPath);
}

void TFileImage::Map(const std::string &path) {
  if (!file_.valid())
    throw app_error::CannotOpen(path, GetLastError());
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file_.get(), &size))
    throw app_error::CannotOpen(path, GetLastError());
  // Sizes and offsets in the container are signed 32-bit values.
  if (size.QuadPart > INT32_MAX)
    throw app_error::OutOfMemory();
  size_ = static_cast<size_t>(size.QuadPart);
  if (size_ == 0)
    return; // a mapping of nothing is refused; there is nothing to read either
  mapping_ = TMappingHandle(CreateFileMappingA(file_.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping_.valid())
    throw EAppError(EAppError::TKind::OutOfMemory, app_error::kOutOfMemory, GetLastError());
  view_ = static_cast<const uint8_t *>(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0));
  if (!view_)
    throw EAppError(EAppError::TKind::OutOfMemory, app_error::kOutOfMemory, GetLastError());
}

TFileImage::TFileImage(TFileImage &&other) noexcept
    : file_(std::move(other.file_)), mapping_(std::move(other.mapping_)), view_(other.view_),
      size_(other.size_) {
  other.view_ = nullptr;
  other.size_ = 0;
}

TFileImage::~TFileImage() {
  if (view_)
    UnmapViewOfFile(view_);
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

namespace {

constexpr DWORD kPiece = 1u << 20;

// Reads `want` bytes at `offset` of `file` (positioned reads, so that no one
// file pointer is shared); false when fewer come.
bool ReadAt(const TFileHandle &file, uint8_t *buffer, DWORD want, int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  return ReadFile(file.get(), buffer, want, &got, &at) && got == want;
}

} // namespace

void TFileImage::SaveRange(const std::string &path, int64_t offset, size_t size) const {
  TFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid())
    throw app_error::CannotCreate(path, GetLastError());
  std::vector<uint8_t> buffer(size < kPiece ? size : kPiece);
  while (size > 0) {
    DWORD want = size > kPiece ? kPiece : static_cast<DWORD>(size);
    if (!ReadAt(file_, buffer.data(), want, offset))
      throw EAppError(EAppError::TKind::Read, app_error::kStreamRead, GetLastError());
    DWORD written = 0;
    if (!WriteFile(file.get(), buffer.data(), want, &written, nullptr) || written != want)
      throw app_error::StreamWrite(GetLastError());
    offset += want;
    size -= want;
  }
}

bool TFileImage::SameBytes(const TFileHandle &file, int64_t offset, size_t size) const {
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(file.get(), &length) || uint64_t(length.QuadPart) != size)
    return false;
  std::vector<uint8_t> carried(size < kPiece ? size : kPiece), written(carried.size());
  for (int64_t done = 0; size > 0;) {
    const DWORD want = size > kPiece ? kPiece : static_cast<DWORD>(size);
    if (!ReadAt(file_, carried.data(), want, offset + done) ||
        !ReadAt(file, written.data(), want, done) ||
        std::memcmp(carried.data(), written.data(), want) != 0)
      return false;
    done += want;
    size -= want;
  }
  return true;
}

TFileHandle TFileImage::SaveRangeHeld(const std::string &path, int64_t offset, size_t size) const {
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
