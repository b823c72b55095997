// ZipError: the one exception type inside the engine library. It carries the
// DunzipResult that the `dunzip` entry hands back, the system's error code
// where an OS call failed, and the member that the failure concerns, so that
// a failure keeps its cause up to the C boundary and can be told in words.
#pragma once

#include "DunzipApi.h"

#include <cstdint>
#include <exception>
#include <string>

// Derived from std::exception itself: std::runtime_error would bring the
// library's whole second string implementation along, for its message.
class ZipError : public std::exception {
public:
  ZipError(DunzipResult code, const std::string &what, uint32_t systemCode = 0)
      : what_(what), code_(code), systemCode_(systemCode) {}
  const char *what() const noexcept override { return what_.c_str(); }
  DunzipResult code() const { return code_; }
  uint32_t systemCode() const { return systemCode_; }
  // The member's name (UTF-8) when the failure concerns one member; empty
  // otherwise. The innermost code that knows the member names it.
  const std::string &member() const { return member_; }
  void SetMemberIfUnset(const std::string &name) {
    if (member_.empty())
      member_ = name;
  }

private:
  std::string what_;
  std::string member_;
  DunzipResult code_;
  uint32_t systemCode_;
};

// Fails with `code` when `condition` is false; keeps the failing check's text.
#define ZIP_CHECK(condition, code)                                                                 \
  do {                                                                                             \
    if (!(condition))                                                                              \
      throw ZipError((code), "check failed: " #condition);                                         \
  } while (0)
