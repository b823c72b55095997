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

  // Writes at the current position, which then moves behind the data.
  void Write(const void *data, size_t size);
  // The current position: the file's size once committed.
  int64_t Written() const { return written_; }
  // Writes over earlier bytes (a header whose sizes are known only behind
  // its data); the current position stays.
  void WriteAt(int64_t offset, const void *data, size_t size);
  // Moves the current position back to `offset`, to write that part again;
  // whatever lay behind it and is not written again is cut off on Commit.
  void SeekBack(int64_t offset);
  // Hands what was written to the file, so that it can be read back while
  // it stays open for writing.
  void Flush();
  // Flushes and closes the temporary file, cut to the current position, so
  // that it can be read as written; nothing can be written after it.
  void Close();
  const std::filesystem::path &TemporaryPath() const { return temporary_; }
  // Closes the temporary file (when still open) and renames it over the
  // target.
  void Commit();

private:
  void Check();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::ofstream file_;
  int64_t written_ = 0;
  int64_t highest_ = 0; // the furthest any write reached
  bool committed_ = false;
};

// Platform part (OutputFile_posix.cpp, OutputFile_win.cpp): replaces `target`
// with `source` in one step; answers an error text, empty on success.
std::string ReplaceFileWith(const std::filesystem::path &source,
                            const std::filesystem::path &target);
