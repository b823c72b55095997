// FileImage.h - a whole file as a read-only mapping: the file image that the
// container walks read, without a heap copy that grows with the payload.
#pragma once

#include "UniqueHandle.h"

#include <cstddef>
#include <cstdint>
#include <string>

class TFileImage {
public:
  // Maps the whole file read-only. Throws EAppError "Cannot open file %s"
  // when it cannot be opened, "Out of memory while expanding memory stream"
  // when it cannot be mapped. An empty file gives an empty image.
  explicit TFileImage(const std::string &path);
  // The same for a file named by its wide path, which any name reaches;
  // `shownPath` is the path that the error message gives.
  TFileImage(const std::wstring &path, const std::string &shownPath);
  TFileImage(TFileImage &&other) noexcept;
  TFileImage &operator=(TFileImage &&) = delete;
  TFileImage(const TFileImage &) = delete;
  TFileImage &operator=(const TFileImage &) = delete;
  ~TFileImage();

  const uint8_t *Data() const { return view_; }
  size_t Size() const { return size_; }

  // Writes the file's bytes [offset, offset + size), which lie inside it, to
  // `path` as SaveToFile does, reading them piece by piece from the file
  // rather than through the mapping: every page of the mapping that a copy
  // touched would stay in the process's working set, which then grew with
  // the payload. Throws what SaveToFile throws, and "Stream read error".
  void SaveRange(const std::string &path, int64_t offset, size_t size) const;
  // SaveRange, then the written file held: open for reading and sharing
  // nothing but reading, so that no process can write, replace, rename or
  // delete it while the returned handle lives, and checked under that hold
  // to hold exactly the bytes written. A file that another process changed
  // between the writing and the hold, or holds open for writing, throws
  // "Cannot create file %s": what the run goes on to read from it is what
  // the installer carries.
  TFileHandle SaveRangeHeld(const std::string &path, int64_t offset, size_t size) const;

private:
  void Map(const std::string &shownPath);
  // Whether `file`, from its start, holds exactly this file's bytes
  // [offset, offset + size).
  bool SameBytes(const TFileHandle &file, int64_t offset, size_t size) const;

  TFileHandle file_;
  TMappingHandle mapping_;
  const uint8_t *view_ = nullptr;
  size_t size_ = 0;
};

// Writes `size` bytes to `path`, creating the file or replacing one of that
// name. Throws EAppError "Cannot create file %s" or "Stream write error".
void SaveToFile(const std::string &path, const uint8_t *data, size_t size);
