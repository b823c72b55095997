// probe - a launched program of the whole-run tests. It writes, as UTF-8 JSON,
// its command line, its current folder, its own path and every file and folder
// under its current folder, then exits with the code it is told.
//
//   probe [--report PATH] [--exit N] [--sleep MS] [--hold PATH]
//
// Without --report the report goes to C:\probe-report.json, so that a
// configuration entry without ARG can launch it too. Exit code N (default 0);
// 99 when the report cannot be written. --sleep keeps it running for MS
// milliseconds after the report is written; --hold keeps it running until
// the file PATH exists (at most ten minutes), so that a test can look at the
// stub, which waits for this program, for as long as it needs and then let
// the run go on.
#include <windows.h>

#include "JsonText.h"

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

class TFindHandle {
public:
  explicit TFindHandle(HANDLE handle) : handle_(handle) {}
  TFindHandle(const TFindHandle &) = delete;
  TFindHandle &operator=(const TFindHandle &) = delete;
  ~TFindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE)
      FindClose(handle_);
  }
  HANDLE get() const { return handle_; }

private:
  HANDLE handle_;
};

// Relative paths under `folder`, folders with a trailing backslash.
void ListTree(const std::wstring &folder, const std::wstring &prefix,
              std::vector<std::wstring> &out) {
  WIN32_FIND_DATAW data;
  TFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (find.get() == INVALID_HANDLE_VALUE)
    return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..")
      continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.push_back(prefix + name + L"\\");
      ListTree(folder + L"\\" + name, prefix + name + L"\\", out);
    } else {
      out.push_back(prefix + name);
    }
  } while (FindNextFileW(find.get(), &data));
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::wstring report = L"C:\\probe-report.json";
  int exitCode = 0;
  DWORD sleepMs = 0;
  std::wstring hold;
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv && i + 1 < argc; ++i) {
    if (std::wcscmp(argv[i], L"--report") == 0)
      report = argv[++i];
    else if (std::wcscmp(argv[i], L"--exit") == 0)
      exitCode = _wtoi(argv[++i]);
    else if (std::wcscmp(argv[i], L"--sleep") == 0)
      sleepMs = DWORD(_wtoi(argv[++i]));
    else if (std::wcscmp(argv[i], L"--hold") == 0)
      hold = argv[++i];
  }
  std::vector<std::wstring> args(argv ? argv : nullptr, argv ? argv + argc : nullptr);
  LocalFree(argv);

  wchar_t current[MAX_PATH * 4] = {};
  GetCurrentDirectoryW(MAX_PATH * 4, current);
  wchar_t module[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH * 4);
  std::vector<std::wstring> files;
  ListTree(current, L"", files);

  std::string json = "{\n  \"command_line\": " + JsonString(GetCommandLineW()) + ",\n  \"argv\": [";
  for (size_t i = 0; i < args.size(); ++i)
    json += (i ? ", " : "") + JsonString(args[i]);
  json += "],\n  \"current_dir\": " + JsonString(current) +
          ",\n  \"module\": " + JsonString(module) + ",\n  \"files\": [";
  for (size_t i = 0; i < files.size(); ++i)
    json += (i ? ", " : "") + JsonString(files[i]);
  json += "]\n}\n";

  HANDLE file = CreateFileW(report.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 99;
  DWORD written = 0;
  BOOL ok = WriteFile(file, json.data(), DWORD(json.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || written != json.size())
    return 99;
  Sleep(sleepMs);
  for (DWORD start = GetTickCount(); !hold.empty() && GetTickCount() - start < 600000; Sleep(20))
    if (GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES)
      break;
  return exitCode;
}
