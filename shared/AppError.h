// AppError.h - the one exception type of the stub's units. It carries the
// message that the user is shown and, where there is one, the system's error
// code, so that a failure keeps its cause on its way up.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

// Derived from std::exception itself: std::runtime_error keeps its message in
// the C++ run-time's second, reference-counted string implementation, which
// the stub would otherwise carry whole.
class EAppError : public std::exception {
public:
  enum class TKind { Read, Open, Create, Write, OutOfMemory, InOut, Path, Damaged, WorkFolder };

  EAppError(TKind kind, const std::string &message, uint32_t systemCode = 0)
      : message_(message), kind_(kind), systemCode_(systemCode) {}

  const char *what() const noexcept override { return message_.c_str(); }
  TKind Kind() const { return kind_; }
  uint32_t SystemCode() const { return systemCode_; }

private:
  std::string message_;
  TKind kind_;
  uint32_t systemCode_;
};

// The messages of the container readers, the file loads and saves, and the
// folder changes.
namespace app_error {
inline const char *const kStreamRead = "Stream read error";
inline const char *const kStreamWrite = "Stream write error";
inline const char *const kOutOfMemory = "Out of memory while expanding memory stream";

inline EAppError StreamRead() { return EAppError(EAppError::TKind::Read, kStreamRead); }
inline EAppError StreamWrite(uint32_t code = 0) {
  return EAppError(EAppError::TKind::Write, kStreamWrite, code);
}
inline EAppError OutOfMemory() { return EAppError(EAppError::TKind::OutOfMemory, kOutOfMemory); }
inline EAppError CannotOpen(const std::string &path, uint32_t code = 0) {
  return EAppError(EAppError::TKind::Open, "Cannot open file " + path, code);
}
inline EAppError CannotCreate(const std::string &path, uint32_t code = 0) {
  return EAppError(EAppError::TKind::Create, "Cannot create file " + path, code);
}
// A folder that the run cannot work with: the system cannot tell where it is,
// or the ANSI file calls cannot reach it.
inline EAppError NoTempFolder(uint32_t code) {
  return EAppError(EAppError::TKind::Path, "Cannot determine the temp folder", code);
}
inline EAppError NoSystemFolder(uint32_t code) {
  return EAppError(EAppError::TKind::Path, "Cannot determine the system folder", code);
}
inline EAppError NoAnsiForm(const std::string &path) {
  return EAppError(
      EAppError::TKind::Path,
      "Cannot use the folder " + path +
          ": the system's ANSI code page cannot hold its name, and it has no short name");
}
// No work folder can be had under the temp folder: "_TempDir" and every
// sibling name are taken or cannot be made there.
inline EAppError NoWorkFolder(const std::string &tempDir, uint32_t code) {
  return EAppError(EAppError::TKind::WorkFolder,
                   "Cannot create a work folder in " + tempDir + " (system error " +
                       std::to_string(code) + ")",
                   code);
}
// The progress window, which runs the whole run from its timer, cannot be made.
inline EAppError NoWindow(uint32_t code) {
  return EAppError(EAppError::TKind::Create,
                   "Cannot create the progress window (system error " + std::to_string(code) + ")",
                   code);
}
// The installer's own file differs from its payload record (PayloadRecord.h);
// `problem` says how ("it ends 100 bytes early").
inline EAppError Damaged(const std::string &problem) {
  return EAppError(EAppError::TKind::Damaged,
                   "The installer is damaged or incomplete (" + problem +
                       ") and cannot run. Please download it again.");
}
// A failed change of the current folder, in the run-time library's wording.
inline EAppError InOut(uint32_t code) {
  return EAppError(EAppError::TKind::InOut, "I/O error " + std::to_string(code), code);
}
} // namespace app_error
