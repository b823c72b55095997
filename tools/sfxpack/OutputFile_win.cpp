#include "OutputFile.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace output_file {

namespace {

// What the console's control handler reads: a path copied once, then armed.
// The handler runs on a thread of its own, while the pack goes on.
wchar_t gInterruptPath[32768];
std::atomic<bool> gArmed{false};
std::atomic<bool> gInterrupted{false};
HANDLE gReleased = nullptr; // set when no temporary file is armed

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (!gArmed)
    return FALSE;
  gInterrupted = true;
  // The file is open for removal while it is written: it goes when the
  // process's handle closes, at its end. While it is read for the archive's
  // test it cannot go at once; the pack then stops before it renames the
  // file into place, removes it, and this handler waits for that.
  if (!DeleteFileW(gInterruptPath) && GetLastError() != ERROR_FILE_NOT_FOUND &&
      GetLastError() != ERROR_PATH_NOT_FOUND)
    WaitForSingleObject(gReleased, INFINITE);
  // Ctrl-C and Ctrl-Break end the process with the code that the system's
  // own handler gives them, at once: nothing else needs to run, and a run-time
  // lock that the packing thread holds cannot stop it. The system ends the
  // process itself after the other events.
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
    TerminateProcess(GetCurrentProcess(), DWORD(STATUS_CONTROL_C_EXIT));
  return FALSE;
}

std::string Reason(DWORD error) {
  wchar_t *text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::wstring wide(text ? text : L"", length);
  if (text)
    LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' ||
                           wide.back() == L'.'))
    wide.pop_back();
  std::string reason;
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  if (size > 0) {
    reason.resize(size_t(size));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), reason.data(), size, nullptr,
                        nullptr);
    reason += " ";
  }
  return reason + "(system error " + std::to_string(error) + ")";
}

HANDLE AsHandle(THandle file) { return reinterpret_cast<HANDLE>(file); }

// Moves `size` bytes between `data` and the file at `offset`, in pieces the
// system takes, until all are moved or a call fails or moves nothing.
template <typename Byte, typename Call>
std::string TransferAt(THandle file, int64_t offset, Byte *data, size_t size, Call call,
                       const char *nothingMoved) {
  while (size > 0) {
    OVERLAPPED at = {};
    at.Offset = DWORD(uint64_t(offset));
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    const DWORD piece = DWORD(size < (1u << 30) ? size : (1u << 30));
    DWORD n = 0;
    if (!call(AsHandle(file), data, piece, &n, &at))
      return Reason(GetLastError());
    if (n == 0)
      return nothingMoved;
    data += n;
    size -= n;
    offset += n;
  }
  return "";
}

} // namespace

THandle CreateNew(const std::filesystem::path &path, std::string &problem, bool &taken) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    problem = Reason(error);
    return kNoFile;
  }
  return reinterpret_cast<THandle>(file);
}

std::string WriteAt(THandle file, int64_t offset, const char *data, size_t size) {
  return TransferAt(file, offset, data, size, WriteFile, "nothing was written");
}

THandle CreateScratch(const std::filesystem::path &path, std::string &problem, bool &taken) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    problem = Reason(error);
    return kNoFile;
  }
  return reinterpret_cast<THandle>(file);
}

std::string ReadAt(THandle file, int64_t offset, char *data, size_t size) {
  return TransferAt(file, offset, data, size, ReadFile, "it ends early");
}

std::string Resize(THandle file, int64_t size) {
  LARGE_INTEGER end;
  end.QuadPart = size;
  if (!SetFilePointerEx(AsHandle(file), end, nullptr, FILE_BEGIN) || !SetEndOfFile(AsHandle(file)))
    return Reason(GetLastError());
  return "";
}

std::string Close(THandle file) {
  return CloseHandle(AsHandle(file)) ? "" : Reason(GetLastError());
}

std::string ReplaceFileWith(const std::filesystem::path &source,
                            const std::filesystem::path &target) {
  if (!MoveFileExW(source.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Reason(GetLastError());
  return "";
}

void RemoveOnInterrupt(const std::filesystem::path &path) {
  static const bool installed = [] {
    gReleased = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
  }();
  (void)installed;
  gArmed = false;
  const std::wstring &text = path.native();
  if (text.size() >= sizeof gInterruptPath / sizeof *gInterruptPath)
    return;
  text.copy(gInterruptPath, text.size());
  gInterruptPath[text.size()] = L'\0';
  ResetEvent(gReleased);
  gArmed = true;
}

void KeepOnInterrupt() {
  gArmed = false;
  if (gReleased)
    SetEvent(gReleased);
}

bool Interrupted() { return gInterrupted; }

} // namespace output_file
