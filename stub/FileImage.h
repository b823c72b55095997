// FileImage.h - the executable file as the file image that the container
// walks read: a stream over the file that holds one bounded window of it in
// memory at a time, so that neither the heap nor the address space grows with
// the payload (a 32-bit process could not map a file of 2 GiB in one view).
#pragma once

#include "Stream.h"
#include "UniqueHandle.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TFileImage : public TStream {
public:
  // Opens the file for reading. Throws EAppError "Cannot open file %s" when
  // it cannot be opened, "Out of memory while expanding memory stream" for a
  // file beyond the signed 32-bit sizes of the container.
  explicit TFileImage(const std::string &path);
  // The same for a file named by its wide path, which any name reaches;
  // `shownPath` is the path that the error message gives.
  TFileImage(const std::wstring &path, const std::string &shownPath);
  TFileImage(const TFileImage &) = delete;
  TFileImage &operator=(const TFileImage &) = delete;

  int64_t Size() const override { return size_; }
  // Copies from the position: small reads through the window, large ones
  // straight from the file. Throws EAppError "Stream read error" with the
  // system's code when the file cannot be read.
  size_t Read(void *buffer, size_t count) override;
  // The bytes [offset, offset + count) in the window, which is moved to them;
  // nullptr for a range larger than the window, which callers then read.
  const uint8_t *View(int64_t offset, size_t count) override;

  // The file's bytes [offset, offset + size), which lie inside it, copied.
  // Throws "Stream read error" (and "Out of memory ..." for the copy).
  std::vector<uint8_t> ReadRange(int64_t offset, size_t size);

  // Writes the file's bytes [offset, offset + size), which lie inside it, to
  // `path` as SaveToFile does, piece by piece. Throws what SaveToFile throws,
  // and "Stream read error".
  void SaveRange(const std::string &path, int64_t offset, size_t size);
  // SaveRange, then the written file held: open for reading and sharing
  // nothing but reading, so that no process can write, replace, rename or
  // delete it while the returned handle lives, and checked under that hold
  // to hold exactly the bytes written. A file that another process changed
  // between the writing and the hold, or holds open for writing, throws
  // "Cannot create file %s": what the run goes on to read from it is what
  // the installer carries.
  TFileHandle SaveRangeHeld(const std::string &path, int64_t offset, size_t size);

private:
  void Open(const std::string &shownPath);
  // Reads exactly `count` bytes at `offset` or throws "Stream read error".
  void ReadAt(int64_t offset, void *buffer, size_t count);
  // Whether `file`, from its start, holds exactly this file's bytes
  // [offset, offset + size).
  bool SameBytes(const TFileHandle &file, int64_t offset, size_t size);

  TFileHandle file_;
  int64_t size_ = 0;
  std::vector<uint8_t> window_;
  int64_t windowOffset_ = 0; // where window_'s bytes come from
};

// Writes `size` bytes to `path`, creating the file or replacing one of that
// name. Throws EAppError "Cannot create file %s" or "Stream write error".
void SaveToFile(const std::string &path, const uint8_t *data, size_t size);
