// probe - a launched program of the whole-run tests. It writes, as UTF-8 JSON,
// its command line, its current folder, its own path, every file and folder
// under its current folder and that folder's mandatory integrity label, then
// exits with the code it is told.
//
//   probe [--report PATH] [--exit N] [--hold PATH] [--child-report PATH] [--run COMMAND]
//         [--system NAME] [--keep-open NAME]
//   probe --signal NAME
//   probe --await NAME [--timeout MS]
//
// Without --report the report goes to C:\probe-report.json, so that a
// configuration entry without ARG can launch it too; it appears whole or not
// at all (written beside, then renamed). Exit code N (default 0); 99 when
// the report cannot be written.
//
// --hold PATH keeps it running, and so the installer that waits for it,
// until the test lets it go: once the report is written it creates the empty
// file PATH.held, then waits until the file PATH exists (at most ten
// minutes). A test waits for the first file, looks at the installer for as
// long as it needs, and creates the second itself, or has wininspect create
// it once a question waits in the window's queue (wininspect text
// --release). 98 when PATH.held cannot be written.
//
// --child-report starts a second probe that outlives this one and takes the
// hold over: it waits until this process has ended, holds as above, and only
// then lists its current folder into its report. So a test can look at the
// installer while the child, and nothing but the child, is still running,
// and learn from the report what the folder held once it let the child go.
// 97 when the child cannot be started.
//
// --run starts COMMAND (an installer, say) and waits for it before the
// report is made, which then holds its exit code and the files as they are
// after it.
//
// --system NAME gives the file NAME (relative to the current folder) the
// system attribute before the report is made. --keep-open NAME opens it for
// reading, sharing neither its deletion nor writes, with a handle that the
// child of --child-report inherits: the file is in use until both have
// ended. 96 when either cannot be done.
//
// --signal and --await are for the events of the other helpers (statuslog):
// --signal sets the manual-reset event NAME; --await ends with 0 when it is
// set, 1 when MS milliseconds (default 120,000) pass first.
#include <windows.h>

#include <aclapi.h>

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

bool WriteBytes(const std::wstring &path, const std::string &bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

// The child of --child-report: this program again, with an inherited handle
// of this process to wait on, and the hold.
bool StartChild(const std::wstring &report, const std::wstring &hold) {
  HANDLE self = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                       SYNCHRONIZE, TRUE, 0))
    return false;
  wchar_t module[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH * 4);
  std::wstring line = L"\"" + std::wstring(module) + L"\" --report \"" + report +
                      L"\" --wait-parent " + std::to_wstring(reinterpret_cast<UINT_PTR>(self));
  if (!hold.empty())
    line += L" --hold \"" + hold + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(module, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child))
    return false;
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return true;
}

// --hold: says that it holds (PATH.held), then waits until PATH exists. The
// bound only keeps a probe that a failed test left behind from holding its
// installer for ever.
bool Hold(const std::wstring &release) {
  if (release.empty())
    return true;
  if (!WriteBytes(release + L".held", ""))
    return false;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 600000; Sleep(20))
    if (GetFileAttributesW(release.c_str()) != INVALID_FILE_ATTRIBUTES)
      break;
  return true;
}

// A manual-reset event shared by name with another helper.
HANDLE NamedEvent(const std::wstring &name) {
  return CreateEventW(nullptr, TRUE, FALSE, name.c_str());
}

int Signal(const std::wstring &name) {
  HANDLE event = NamedEvent(name);
  if (!event || !SetEvent(event))
    return 1;
  // The event lives while a handle is open: the waiter has one.
  CloseHandle(event);
  return 0;
}

int Await(const std::wstring &name, DWORD timeoutMs) {
  HANDLE event = NamedEvent(name);
  if (!event)
    return 2;
  DWORD got = WaitForSingleObject(event, timeoutMs);
  CloseHandle(event);
  return got == WAIT_OBJECT_0 ? 0 : 1;
}

// Starts `command` and waits for it; its exit code, or -1 when it did not start.
long long RunToEnd(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// The folder's mandatory label as JSON ({"rid", "mask", "flags"} of its ACE),
// or null when it carries none that the system reports.
std::string LabelJson(const std::wstring &folder) {
  HANDLE handle = CreateFileW(folder.c_str(), READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return "null";
  PACL sacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::string json = "null";
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                      &sacl, &descriptor) == ERROR_SUCCESS &&
      sacl) {
    for (DWORD i = 0; i < sacl->AceCount; ++i) {
      void *ace = nullptr;
      if (!GetAce(sacl, i, &ace))
        break;
      auto *label = static_cast<SYSTEM_MANDATORY_LABEL_ACE *>(ace);
      if (label->Header.AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE)
        continue;
      PSID sid = &label->SidStart;
      DWORD rid = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
      json = "{\"rid\": " + std::to_string(rid) + ", \"mask\": " + std::to_string(label->Mask) +
             ", \"flags\": " + std::to_string(label->Header.AceFlags) + "}";
      break;
    }
  }
  if (descriptor)
    LocalFree(descriptor);
  CloseHandle(handle);
  return json;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::wstring report = L"C:\\probe-report.json";
  int exitCode = 0;
  std::wstring hold, childReport, run, signal, await, system, keepOpen;
  HANDLE parent = nullptr;
  DWORD timeoutMs = 120000;
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv && i + 1 < argc; ++i) {
    if (std::wcscmp(argv[i], L"--report") == 0)
      report = argv[++i];
    else if (std::wcscmp(argv[i], L"--exit") == 0)
      exitCode = _wtoi(argv[++i]);
    else if (std::wcscmp(argv[i], L"--hold") == 0)
      hold = argv[++i];
    else if (std::wcscmp(argv[i], L"--child-report") == 0)
      childReport = argv[++i];
    else if (std::wcscmp(argv[i], L"--wait-parent") == 0)
      parent = reinterpret_cast<HANDLE>(UINT_PTR(_wcstoui64(argv[++i], nullptr, 10)));
    else if (std::wcscmp(argv[i], L"--run") == 0)
      run = argv[++i];
    else if (std::wcscmp(argv[i], L"--signal") == 0)
      signal = argv[++i];
    else if (std::wcscmp(argv[i], L"--await") == 0)
      await = argv[++i];
    else if (std::wcscmp(argv[i], L"--timeout") == 0)
      timeoutMs = DWORD(_wtoi(argv[++i]));
    else if (std::wcscmp(argv[i], L"--system") == 0)
      system = argv[++i];
    else if (std::wcscmp(argv[i], L"--keep-open") == 0)
      keepOpen = argv[++i];
  }
  std::vector<std::wstring> args(argv ? argv : nullptr, argv ? argv + argc : nullptr);
  LocalFree(argv);
  if (!signal.empty())
    return Signal(signal);
  if (!await.empty())
    return Await(await, timeoutMs);

  const long long runExit = run.empty() ? 0 : RunToEnd(run);

  if (!system.empty() &&
      !SetFileAttributesW(system.c_str(), (GetFileAttributesW(system.c_str()) &
                                           ~DWORD(FILE_ATTRIBUTE_NORMAL)) |
                                              FILE_ATTRIBUTE_SYSTEM))
    return 96;
  if (!keepOpen.empty()) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    // Never closed: the process's end (and its child's) closes it.
    if (CreateFileW(keepOpen.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherited, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr) == INVALID_HANDLE_VALUE)
      return 96;
  }

  // The child of --child-report holds before it lists the folder.
  if (parent) {
    WaitForSingleObject(parent, INFINITE);
    if (!Hold(hold))
      return 98;
  }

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
          ",\n  \"module\": " + JsonString(module) + ",\n  \"label\": " + LabelJson(current);
  if (!run.empty())
    json += ",\n  \"run_exit\": " + std::to_string(runExit);
  json += ",\n  \"files\": [";
  for (size_t i = 0; i < files.size(); ++i)
    json += (i ? ", " : "") + JsonString(files[i]);
  json += "]\n}\n";

  const std::wstring partial = report + L".partial";
  if (!WriteBytes(partial, json) ||
      !MoveFileExW(partial.c_str(), report.c_str(), MOVEFILE_REPLACE_EXISTING))
    return 99;
  if (!childReport.empty())
    return StartChild(childReport, hold) ? exitCode : 97;
  if (!parent && !Hold(hold))
    return 98;
  return exitCode;
}
