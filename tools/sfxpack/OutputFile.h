// OutputFile.h - an output written to a temporary file beside its target and
// renamed into place on Commit, so that a failure never leaves a half-written
// installer (nor spoils one already there).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

class TOutputFile {
public:
  // Creates the temporary file; throws EPackerError when it cannot.
  explicit TOutputFile(const std::filesystem::path &target);
  ~TOutputFile(); // removes the temporary file unless committed
  TOutputFile(const TOutputFile &) = delete;
  TOutputFile &operator=(const TOutputFile &) = delete;

  void Write(const void *data, size_t size);
  int64_t Written() const { return written_; }
  // Flushes, closes and renames the temporary file over the target.
  void Commit();

private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::ofstream file_;
  int64_t written_ = 0;
  bool committed_ = false;
};

// Platform part (OutputFile_posix.cpp, OutputFile_win.cpp): replaces `target`
// with `source` in one step; answers an error text, empty on success.
std::string ReplaceFileWith(const std::filesystem::path &source,
                            const std::filesystem::path &target);
