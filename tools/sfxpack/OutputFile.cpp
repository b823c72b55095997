#include "OutputFile.h"

#include "PackerError.h"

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

void TOutputFile::Write(const void *data, size_t size) {
  file_.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
  if (!file_)
    throw EPackerError("cannot write " + temporary_.string() + " (disk full?)");
  written_ += static_cast<int64_t>(size);
}

void TOutputFile::Commit() {
  file_.close();
  if (file_.fail())
    throw EPackerError("cannot write " + temporary_.string() + " (disk full?)");
  std::string problem = ReplaceFileWith(temporary_, target_);
  if (!problem.empty())
    throw EPackerError("cannot rename the output into place as " + target_.string() + ": " +
                       problem);
  committed_ = true;
}
