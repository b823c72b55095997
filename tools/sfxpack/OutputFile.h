// OutputFile.h - an output written to a temporary file beside its target and
// renamed into place on Commit, so that a failure never leaves a half-written
// installer (nor spoils one already there). An interrupted pack leaves none
// either: while the temporary file exists, SIGINT, SIGTERM and SIGHUP (on
// Windows Ctrl-C, Ctrl-Break and a closed console window) remove it before
// the process ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

class TOutputFile {
public:
  // Creates the temporary file; throws EPackerError, with the system's
  // reason, when it cannot.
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
  // Writes out what is buffered and closes the temporary file, cut to the
  // current position, so that it can be read as written; nothing can be
  // written after it.
  void Close();
  const std::filesystem::path &TemporaryPath() const { return temporary_; }
  // Closes the temporary file (when still open) and renames it over the
  // target; refuses when the process is being interrupted.
  void Commit();

private:
  [[noreturn]] void FailWrite(const std::string &problem) const;

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::intptr_t file_;
  std::vector<char> buffer_; // written, not yet in the file: the bytes from bufferStart_
  int64_t bufferStart_ = 0;
  int64_t written_ = 0;
  bool committed_ = false;
};

// A scratch file beside `beside`, for data that waits longer than memory
// should hold it: appended to and read back by offset, from any thread
// (each call holds a lock). It has no name once made (POSIX) or goes when
// its handle closes (Windows), so that nothing is left of it however the
// process ends. Throws EPackerError.
class TScratchFile {
public:
  explicit TScratchFile(const std::filesystem::path &beside);
  ~TScratchFile();
  TScratchFile(const TScratchFile &) = delete;
  TScratchFile &operator=(const TScratchFile &) = delete;

  // Answers where the bytes went.
  uint64_t Append(const void *data, size_t size);
  void Read(uint64_t offset, void *data, size_t size);

private:
  [[noreturn]] void Fail(const std::string &what, const std::string &problem) const;

  std::mutex mutex_;
  std::filesystem::path path_;
  std::intptr_t file_;
  uint64_t size_ = 0;
};

// The platform part (OutputFile_posix.cpp, OutputFile_win.cpp). The file
// functions answer the system's reason for a failure, empty on success.
namespace output_file {

using THandle = std::intptr_t; // a file descriptor, or a HANDLE
constexpr THandle kNoFile = -1;

// Creates `path` for writing, only when nothing of that name exists, open
// for removal while it is written (so that an interrupt can remove it).
// Answers kNoFile with the reason, and whether the name was taken, when it
// cannot.
THandle CreateNew(const std::filesystem::path &path, std::string &problem, bool &taken);
std::string WriteAt(THandle file, int64_t offset, const char *data, size_t size);
// Creates `path` for reading and writing, only when nothing of that name
// exists, removed at once (POSIX) or when its handle closes (Windows).
THandle CreateScratch(const std::filesystem::path &path, std::string &problem, bool &taken);
// Reads exactly `size` bytes at `offset`.
std::string ReadAt(THandle file, int64_t offset, char *data, size_t size);
std::string Resize(THandle file, int64_t size);
std::string Close(THandle file);

// Replaces `target` with `source` in one step.
std::string ReplaceFileWith(const std::filesystem::path &source,
                            const std::filesystem::path &target);

// The one temporary file that an interrupt removes (sfxpack writes one
// output at a time): armed once it exists, disarmed once it is renamed into
// place or removed.
void RemoveOnInterrupt(const std::filesystem::path &path);
void KeepOnInterrupt();
// An interrupt came while the file could not be removed at once (Windows,
// while it is read for the archive's test): the pack must not go on.
bool Interrupted();

} // namespace output_file
