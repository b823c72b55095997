#include "OutputFile.h"

#include "PackerError.h"

#include <algorithm>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path TemporaryBeside(const fs::path &target) {
  std::random_device random;
  fs::path name = target.filename();
  name += ".sfxpack-" + std::to_string(random() % 1000000000u) + ".tmp";
  return target.parent_path() / name;
}

} // namespace

TOutputFile::TOutputFile(const fs::path &target) : target_(target) {
  std::error_code ec;
  if (fs::is_directory(target_, ec))
    throw EPackerError("cannot write " + target_.string() + ": it is a folder");
  for (int attempt = 0; attempt < 8 && !file_.is_open(); ++attempt) {
    temporary_ = TemporaryBeside(target_);
    if (!fs::exists(temporary_, ec))
      file_.open(temporary_, std::ios::binary | std::ios::trunc);
  }
  if (!file_.is_open())
    throw EPackerError("cannot create a file beside " + target_.string());
}

TOutputFile::~TOutputFile() {
  if (file_.is_open())
    file_.close();
  if (!committed_) {
    std::error_code ec;
    fs::remove(temporary_, ec);
  }
}

void TOutputFile::Check() {
  if (!file_)
    throw EPackerError("cannot write " + temporary_.string() + " (disk full?)");
}

void TOutputFile::Write(const void *data, size_t size) {
  file_.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
  Check();
  written_ += static_cast<int64_t>(size);
  highest_ = std::max(highest_, written_);
}

void TOutputFile::WriteAt(int64_t offset, const void *data, size_t size) {
  file_.seekp(offset);
  file_.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
  file_.seekp(written_);
  Check();
  highest_ = std::max(highest_, offset + static_cast<int64_t>(size));
}

void TOutputFile::SeekBack(int64_t offset) {
  file_.seekp(offset);
  Check();
  written_ = offset;
}

void TOutputFile::Flush() {
  file_.flush();
  Check();
}

void TOutputFile::Close() {
  if (!file_.is_open())
    return;
  file_.close();
  if (file_.fail())
    throw EPackerError("cannot write " + temporary_.string() + " (disk full?)");
  if (highest_ > written_) {
    std::error_code ec;
    std::filesystem::resize_file(temporary_, static_cast<uintmax_t>(written_), ec);
    if (ec)
      throw EPackerError("cannot write " + temporary_.string() + ": " + ec.message());
  }
}

void TOutputFile::Commit() {
  Close();
  std::string problem = ReplaceFileWith(temporary_, target_);
  if (!problem.empty())
    throw EPackerError("cannot rename the output into place as " + target_.string() + ": " +
                       problem);
  committed_ = true;
}
