// HostileMarker.cpp - the program that hostile installers launch: it writes
// its command line and the files of its current folder into the file that
// its last argument names, so a test can tell whether (and into what) a
// launch happened. Windows only, no dependencies. Options before the last
// argument:
//   --hold=PATH       wait until PATH exists before ending, so that a test
//                     can change the disk while it runs (at most ten minutes,
//                     so that a case that failed leaves nothing for ever);
//   --keep-open=FILE  leave a process of its own behind that holds FILE open
//                     (no sharing for delete) until the --hold path exists,
//                     after this program has ended.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void WaitFor(const char *path) {
  for (DWORD start = GetTickCount();
       GetTickCount() - start < 600000 && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES;)
    Sleep(20);
}

const char *Option(const char *name) {
  size_t n = std::strlen(name);
  for (int i = 1; i + 1 < __argc; ++i)
    if (std::strncmp(__argv[i], name, n) == 0)
      return __argv[i] + n;
  return nullptr;
}

// Closes a handle when it goes. The empty value is part of the type: NULL for
// processes, threads and events, INVALID_HANDLE_VALUE for files.
template <intptr_t Empty> class THandle {
public:
  explicit THandle(HANDLE handle) : handle_(handle) {}
  THandle(const THandle &) = delete;
  THandle &operator=(const THandle &) = delete;
  ~THandle() {
    if (valid())
      CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != reinterpret_cast<HANDLE>(Empty); }

private:
  HANDLE handle_;
};
using TKernelHandle = THandle<0>;
using TFileHandle = THandle<-1>;

// The event that the holder sets once it holds its file; named after the
// program that starts it, so that concurrent runs do not meet.
std::string HeldEventName(DWORD starterId) {
  return "Local\\HostileMarkerHeld-" + std::to_string(starterId);
}

// The process left behind: holds `file` open until `release` exists.
int Holder(const char *file, const char *release, DWORD starterId) {
  TFileHandle held(
      CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  {
    TKernelHandle opened(OpenEventA(EVENT_MODIFY_STATE, FALSE, HeldEventName(starterId).c_str()));
    if (opened.valid())
      SetEvent(opened.get());
  }
  WaitFor(release);
  return 0;
}

// Starts the holder and returns once it holds the file (or has ended).
void StartHolder(const char *file, const char *release) {
  const DWORD self = GetCurrentProcessId();
  TKernelHandle opened(CreateEventA(nullptr, TRUE, FALSE, HeldEventName(self).c_str()));
  char image[MAX_PATH];
  GetModuleFileNameA(nullptr, image, MAX_PATH);
  std::string commandLine = std::string("\"") + image + "\" --holder=" + file +
                            " --starter=" + std::to_string(self) + " " + release;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!opened.valid() || !CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                         nullptr, nullptr, &startup, &process))
    return;
  TKernelHandle holder(process.hProcess), thread(process.hThread);
  const HANDLE either[] = {opened.get(), holder.get()};
  WaitForMultipleObjects(2, either, FALSE, INFINITE);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (__argc < 2)
    return 2;
  if (const char *file = Option("--holder=")) {
    const char *starter = Option("--starter=");
    return Holder(file, __argv[__argc - 1],
                  starter ? DWORD(std::strtoul(starter, nullptr, 10)) : 0);
  }
  const char *hold = Option("--hold=");
  if (const char *file = Option("--keep-open="))
    StartHolder(file, hold ? hold : "");
  FILE *mark = std::fopen(__argv[__argc - 1], "wb");
  if (!mark)
    return 3;
  std::fprintf(mark, "%s\n", GetCommandLineA());
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("*", &found);
  if (search != INVALID_HANDLE_VALUE) {
    do
      std::fprintf(mark, "%s\n", found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
  }
  std::fclose(mark);
  if (hold && !Option("--keep-open="))
    WaitFor(hold);
  return 0;
}
