// Move-only owners of Win32 handles; the invalid value is part of the type.
#pragma once

#include <windows.h>

template <HANDLE (*Invalid)()> class UniqueWinHandle {
public:
  UniqueWinHandle() = default;
  explicit UniqueWinHandle(HANDLE h) : h_(h) {}
  UniqueWinHandle(UniqueWinHandle &&o) noexcept : h_(o.release()) {}
  UniqueWinHandle &operator=(UniqueWinHandle &&o) noexcept {
    if (this != &o)
      reset(o.release());
    return *this;
  }
  UniqueWinHandle(const UniqueWinHandle &) = delete;
  UniqueWinHandle &operator=(const UniqueWinHandle &) = delete;
  ~UniqueWinHandle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != Invalid(); }
  HANDLE release() {
    HANDLE h = h_;
    h_ = Invalid();
    return h;
  }
  void reset(HANDLE h = Invalid()) {
    if (h_ != Invalid())
      CloseHandle(h_);
    h_ = h;
  }

private:
  HANDLE h_ = Invalid();
};

inline HANDLE InvalidFileHandle() { return INVALID_HANDLE_VALUE; }
inline HANDLE NullHandle() { return nullptr; }

using UniqueFileHandle = UniqueWinHandle<InvalidFileHandle>; // CreateFileW
using UniqueMappingHandle = UniqueWinHandle<NullHandle>;     // CreateFileMappingW
using UniqueThreadHandle = UniqueWinHandle<NullHandle>;      // CreateThread
