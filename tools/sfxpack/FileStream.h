// FileStream.h - a TStream over a file on disk, read piecemeal, so that
// listing a container reads its headers and not its data.
#pragma once

#include "StrmApi.h"

#include <filesystem>
#include <fstream>

class TFileStream : public TStream {
public:
  // Throws EPackerError when the file cannot be opened or is not a file.
  explicit TFileStream(const std::filesystem::path &path);
  int64_t Size() const override { return size_; }
  size_t Read(void *buffer, size_t count) override;

private:
  std::ifstream file_;
  int64_t size_ = 0;
};

// The size of an input file; throws EPackerError (naming `what`) when it is
// missing, not a regular file, or cannot be read.
int64_t InputFileSize(const std::filesystem::path &path, const std::string &what);
// The whole of a small input file (the stub, a configuration entry); throws
// EPackerError as InputFileSize does, and when the file cannot be read whole.
std::string ReadInputFile(const std::filesystem::path &path, const std::string &what);
