// Fs: the file-system layer of the engine (Fs_win.cpp with the wide Win32
// API, Fs_posix.cpp). Paths are UTF-8. Every failure throws ZipError with
// the system's error code: DUNZIP_ERR_OPEN for the archive, DUNZIP_ERR_WRITE
// for output.
#pragma once

#include "ByteView.h"

#include <cstdint>
#include <memory>
#include <string>

char PathSeparator();

// The archive file, mapped read-only for the life of the object.
class MappedFile {
public:
  static MappedFile Open(const std::string &path);
  MappedFile(MappedFile &&) noexcept;
  MappedFile &operator=(MappedFile &&) noexcept;
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;
  ~MappedFile();
  ByteView View() const { return view_; }
  // Tells the system that view bytes [offset, offset + length) are not
  // needed for now, with the pages around them that it may have loaded
  // along: they leave the process's resident set, and reading them again
  // loads them again. So memory does not grow with the archive's size.
  // Only a hint; never fails.
  void ReleasePages(uint64_t offset, uint64_t length) const;

  struct Impl;

private:
  explicit MappedFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  ByteView view_;
};

// The pages to release for view bytes [offset, offset + length) of a
// mapping of `viewSize` bytes: widened by what the system may read around a
// page fault (a neighbour's pages caught in it are merely read again),
// page-aligned at the start and kept inside the view. False when empty.
inline bool PagesAround(uint64_t viewSize, uint64_t offset, uint64_t length, uint64_t pageSize,
                        uint64_t &start, uint64_t &end) {
  constexpr uint64_t kReadAround = 64 * 1024;
  if (length == 0 || offset >= viewSize || pageSize == 0)
    return false;
  start = offset > kReadAround ? offset - kReadAround : 0;
  start -= start % pageSize;
  end = length > viewSize - offset ? viewSize : offset + length;
  end = viewSize - end > kReadAround ? end + kReadAround : viewSize;
  return true;
}

// Memory for a whole member, straight from the system rather than the
// heap: given back the moment it is freed (a heap keeps large freed blocks
// for later, and with one heap per thread that would grow with the
// workers), and mapped in one go rather than page by page.
class PageBuffer {
public:
  PageBuffer() = default;
  // An empty buffer (data() == nullptr) when the system has no memory.
  static PageBuffer Allocate(size_t size);
  PageBuffer(PageBuffer &&other) noexcept;
  PageBuffer &operator=(PageBuffer &&other) noexcept;
  PageBuffer(const PageBuffer &) = delete;
  PageBuffer &operator=(const PageBuffer &) = delete;
  ~PageBuffer();
  uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

private:
  void Free();
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

enum class EntryKind { Missing, File, Directory, Link, Other };

struct EntryInfo {
  EntryKind kind = EntryKind::Missing;
  bool readOnly = false;
  int64_t modifiedTicks = 0; // 100 ns ticks since 1601 UTC
};

// What stands at `path`, without following a link: a symbolic link, a
// junction or any other reparse point is EntryKind::Link.
EntryInfo Inspect(const std::string &path);

// The destination as the layer wants it: absolute on Windows (so that the
// long-path form can be used), no trailing separator.
std::string PrepareDestination(const std::string &destination);

// Creates one folder; an existing folder is fine.
void MakeFolder(const std::string &path);

// A new output file in `folder`, created exclusively (never opening what
// already stands there, never through a link), under the name
// `temporaryPath` or, where the system can, as a file without a name that
// Commit names: one change of the folder instead of two, and folder
// changes are what parallel writers into one folder wait for. Removed on
// destruction unless committed.
class OutputFile {
public:
  // `expectedSize` is reserved on the disk at once where the system allows,
  // so that the file's blocks are allocated in one piece.
  static OutputFile CreateNew(const std::string &folder, const std::string &temporaryPath,
                              uint64_t expectedSize);
  OutputFile(OutputFile &&) noexcept;
  OutputFile &operator=(OutputFile &&) noexcept;
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  ~OutputFile();

  void Write(const uint8_t *data, size_t size);
  // Sets the modification (and access) time, closes the file, applies the
  // read-only attribute when asked, and renames it to `finalPath`,
  // replacing a file that stands there.
  void Commit(const std::string &finalPath, int64_t modifiedTicks, bool readOnly);

  struct Impl;

private:
  explicit OutputFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Clears the read-only attribute of an existing file.
void ClearReadOnly(const std::string &path);

// A value that differs from process to process and from call to call:
// the seed of temporary names.
uint64_t NameSalt();

// Bytes free for the caller at `path`; UINT64_MAX when unknown.
uint64_t FreeBytes(const std::string &path);

// A DOS date and time (local time) as 100 ns ticks since 1601 UTC.
int64_t DosTimeToTicks(uint32_t dosDateTime);

inline PageBuffer::PageBuffer(PageBuffer &&other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}
inline PageBuffer &PageBuffer::operator=(PageBuffer &&other) noexcept {
  if (this != &other) {
    Free();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}
inline PageBuffer::~PageBuffer() { Free(); }
