#include "FileStream.h"

#include "PackerError.h"

#include <system_error>

namespace fs = std::filesystem;

int64_t InputFileSize(const fs::path &path, const std::string &what) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status))
    throw EPackerError(what + " " + path.string() + " does not exist");
  if (!fs::is_regular_file(status))
    throw EPackerError(what + " " + path.string() + " is not a file");
  const auto size = fs::file_size(path, ec);
  if (ec)
    throw EPackerError("cannot read " + what + " " + path.string() + ": " + ec.message());
  std::ifstream probe(path, std::ios::binary);
  if (!probe.is_open())
    throw EPackerError("cannot read " + what + " " + path.string());
  return static_cast<int64_t>(size);
}

TFileStream::TFileStream(const fs::path &path) {
  size_ = InputFileSize(path, "the file");
  file_.open(path, std::ios::binary);
  if (!file_.is_open())
    throw EPackerError("cannot read " + path.string());
}

size_t TFileStream::Read(void *buffer, size_t count) {
  if (position_ < 0 || position_ >= size_ || count == 0)
    return 0;
  file_.clear();
  file_.seekg(position_);
  file_.read(static_cast<char *>(buffer), static_cast<std::streamsize>(count));
  const auto n = static_cast<size_t>(file_.gcount());
  position_ += static_cast<int64_t>(n);
  return n;
}

std::string ReadInputFile(const fs::path &path, const std::string &what) {
  const int64_t size = InputFileSize(path, what);
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (in.gcount() != size || in.peek() != std::ifstream::traits_type::eof())
    throw EPackerError(what + " " + path.string() + " changed while it was read");
  return bytes;
}
