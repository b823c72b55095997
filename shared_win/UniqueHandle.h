// UniqueHandle.h - move-only owners of Win32 handles, for the stub and the
// engine library alike. The invalid value and the way to close are part of
// the type (INVALID_HANDLE_VALUE for files and searches, NULL for processes,
// threads and mappings), copying is deleted, and there is no implicit
// conversion to the raw handle: get() lends it, release() gives it away.
#pragma once

#include <windows.h>

template <typename TTraits> class TUniqueHandle {
public:
  using THandle = typename TTraits::THandle;

  TUniqueHandle() = default;
  explicit TUniqueHandle(THandle handle) : handle_(handle) {}
  TUniqueHandle(TUniqueHandle &&other) noexcept : handle_(other.release()) {}
  TUniqueHandle &operator=(TUniqueHandle &&other) noexcept {
    if (this != &other)
      reset(other.release());
    return *this;
  }
  TUniqueHandle(const TUniqueHandle &) = delete;
  TUniqueHandle &operator=(const TUniqueHandle &) = delete;
  ~TUniqueHandle() { reset(); }

  THandle get() const { return handle_; }
  bool valid() const { return handle_ != TTraits::Invalid(); }
  THandle release() {
    THandle handle = handle_;
    handle_ = TTraits::Invalid();
    return handle;
  }
  // Keeps the thread's last error: `handle_.reset(CreateFileW(...))` and then
  // GetLastError() must tell why the new handle is invalid, not how closing
  // the old one went.
  void reset(THandle handle = TTraits::Invalid()) {
    if (valid()) {
      const DWORD error = GetLastError();
      TTraits::Close(handle_);
      SetLastError(error);
    }
    handle_ = handle;
  }

private:
  THandle handle_ = TTraits::Invalid();
};

namespace handle_traits {
struct TFile {
  using THandle = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE handle) { CloseHandle(handle); }
};
struct TKernelObject {
  using THandle = HANDLE;
  static HANDLE Invalid() { return nullptr; }
  static void Close(HANDLE handle) { CloseHandle(handle); }
};
struct TFind {
  using THandle = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE handle) { FindClose(handle); }
};
template <typename TObject> struct TGdiObject {
  using THandle = TObject;
  static TObject Invalid() { return nullptr; }
  static void Close(TObject object) { DeleteObject(object); }
};
} // namespace handle_traits

using TFileHandle = TUniqueHandle<handle_traits::TFile>;            // CreateFile
using TMappingHandle = TUniqueHandle<handle_traits::TKernelObject>; // CreateFileMapping
using TThreadHandle = TUniqueHandle<handle_traits::TKernelObject>;  // CreateThread
using TFindHandle = TUniqueHandle<handle_traits::TFind>;            // FindFirstFile
using TJobHandle = TUniqueHandle<handle_traits::TKernelObject>;     // CreateJobObject
using TEventHandle = TUniqueHandle<handle_traits::TKernelObject>;   // CreateEvent
using TProcessHandle = TUniqueHandle<handle_traits::TKernelObject>; // OpenProcess
using TPortHandle = TUniqueHandle<handle_traits::TKernelObject>;    // CreateIoCompletionPort
template <typename TObject> using TGdiHandle = TUniqueHandle<handle_traits::TGdiObject<TObject>>;

// What CreateProcess hands back: one owner that closes both handles.
class TProcessInformation {
public:
  TProcessInformation() = default;
  TProcessInformation(const TProcessInformation &) = delete;
  TProcessInformation &operator=(const TProcessInformation &) = delete;
  ~TProcessInformation() {
    if (info_.hThread)
      CloseHandle(info_.hThread);
    if (info_.hProcess)
      CloseHandle(info_.hProcess);
  }
  // For CreateProcess to fill; call it once, on a fresh object.
  PROCESS_INFORMATION *Receive() { return &info_; }
  HANDLE Process() const { return info_.hProcess; }
  HANDLE Thread() const { return info_.hThread; }

private:
  PROCESS_INFORMATION info_{};
};
