#include "OutputFile.h"

#include "PackerError.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <system_error>

namespace fs = std::filesystem;
using namespace output_file;

namespace {

// Writes reach the file in pieces of this size: the archive writer hands
// over many small records.
constexpr size_t kBufferSize = 1 << 20;

fs::path TemporaryBeside(const fs::path &target) {
  std::random_device random;
  fs::path name = target.filename();
  name += ".sfxpack-" + std::to_string(random() % 1000000000u) + ".tmp";
  return target.parent_path() / name;
}

[[noreturn]] void Interrupt() { throw EPackerError("interrupted; the output was not written"); }

} // namespace

TOutputFile::TOutputFile(const fs::path &target) : target_(target), file_(kNoFile) {
  std::error_code ec;
  if (fs::is_directory(target_, ec))
    throw EPackerError("cannot write " + target_.u8string() + ": it is a folder");
  std::string problem;
  for (int attempt = 0; attempt < 8 && file_ == kNoFile; ++attempt) {
    temporary_ = TemporaryBeside(target_);
    bool taken = false;
    file_ = CreateNew(temporary_, problem, taken);
    if (file_ == kNoFile && !taken)
      break;
  }
  if (file_ == kNoFile)
    throw EPackerError("cannot create a file beside " + target_.u8string() + ": " + problem);
  RemoveOnInterrupt(temporary_);
  buffer_.reserve(kBufferSize);
}

TOutputFile::~TOutputFile() {
  if (file_ != kNoFile)
    output_file::Close(file_);
  if (!committed_) {
    std::error_code ec;
    fs::remove(temporary_, ec);
  }
  KeepOnInterrupt();
}

void TOutputFile::FailWrite(const std::string &problem) const {
  throw EPackerError("cannot write " + temporary_.u8string() + ": " + problem);
}

void TOutputFile::Flush() {
  if (Interrupted())
    Interrupt();
  if (buffer_.empty())
    return;
  const std::string problem =
      output_file::WriteAt(file_, bufferStart_, buffer_.data(), buffer_.size());
  if (!problem.empty())
    FailWrite(problem);
  bufferStart_ += int64_t(buffer_.size());
  buffer_.clear();
}

void TOutputFile::Write(const void *data, size_t size) {
  if (file_ == kNoFile)
    FailWrite("it is closed");
  const char *bytes = static_cast<const char *>(data);
  while (size > 0) {
    if (buffer_.size() == kBufferSize)
      Flush();
    const size_t take = std::min(size, kBufferSize - buffer_.size());
    buffer_.insert(buffer_.end(), bytes, bytes + take);
    bytes += take;
    size -= take;
    written_ += int64_t(take);
  }
}

void TOutputFile::WriteAt(int64_t offset, const void *data, size_t size) {
  Flush();
  const std::string problem =
      output_file::WriteAt(file_, offset, static_cast<const char *>(data), size);
  if (!problem.empty())
    FailWrite(problem);
}

void TOutputFile::SeekBack(int64_t offset) {
  Flush();
  written_ = bufferStart_ = offset;
}

void TOutputFile::Close() {
  if (file_ == kNoFile)
    return;
  Flush();
  // What lay behind a part written again is cut off.
  std::string problem = Resize(file_, written_);
  const std::string closed = output_file::Close(file_);
  file_ = kNoFile;
  if (problem.empty())
    problem = closed;
  if (!problem.empty())
    FailWrite(problem);
}

void TOutputFile::Commit() {
  Close();
  if (Interrupted())
    Interrupt();
  const std::string problem = ReplaceFileWith(temporary_, target_);
  if (!problem.empty())
    throw EPackerError("cannot rename the output into place as " + target_.u8string() + ": " +
                       problem);
  committed_ = true;
}

TScratchFile::TScratchFile(const fs::path &beside) : file_(kNoFile) {
  std::string problem;
  for (int attempt = 0; attempt < 8 && file_ == kNoFile; ++attempt) {
    path_ = TemporaryBeside(beside);
    bool taken = false;
    file_ = CreateScratch(path_, problem, taken);
    if (file_ == kNoFile && !taken)
      break;
  }
  if (file_ == kNoFile)
    throw EPackerError("cannot create a scratch file beside " + beside.u8string() + ": " +
                       problem);
}

TScratchFile::~TScratchFile() { output_file::Close(file_); }

void TScratchFile::Fail(const std::string &what, const std::string &problem) const {
  throw EPackerError("cannot " + what + " the scratch file " + path_.u8string() + ": " + problem);
}

uint64_t TScratchFile::Append(const void *data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string problem =
      output_file::WriteAt(file_, int64_t(size_), static_cast<const char *>(data), size);
  if (!problem.empty())
    Fail("write", problem);
  const uint64_t at = size_;
  size_ += size;
  return at;
}

void TScratchFile::Read(uint64_t offset, void *data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string problem =
      output_file::ReadAt(file_, int64_t(offset), static_cast<char *>(data), size);
  if (!problem.empty())
    Fail("read back", problem);
}
