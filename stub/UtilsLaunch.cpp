// UtilsLaunch.cpp - program launch (Win32): the held program file, the one
// launch of a process and its wait, and the job that waits for a whole
// process tree.
#include "Utils.h"

#include "ConfigFormat.h"
#include "Crc32.h"
#include "UniqueHandle.h"
#include "WideText.h"

#include <windows.h>

#include <optional>
#include <vector>

namespace {

constexpr ULONG_PTR kJobKey = 1;
// Job messages come on a best-effort basis; should the last one be lost, the
// count of active processes still ends the wait.
constexpr DWORD kJobRecheckMs = 1000;

// A job whose messages reach a completion port of its own: processes that a
// member starts are members too, and the port hears when the last one ends.
struct TWaitJob {
  TJobHandle Job;
  TPortHandle Port;
};

TWaitJob CreateWaitJob() {
  TWaitJob wait;
  wait.Job.reset(CreateJobObjectW(nullptr, nullptr));
  wait.Port.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (!wait.Job.valid() || !wait.Port.valid())
    return {};
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT port{};
  port.CompletionKey = reinterpret_cast<PVOID>(kJobKey);
  port.CompletionPort = wait.Port.get();
  if (!SetInformationJobObject(wait.Job.get(), JobObjectAssociateCompletionPortInformation, &port,
                               sizeof port))
    return {};
  return wait;
}

bool JobHasProcesses(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                 nullptr))
    return false;
  return info.ActiveProcesses != 0;
}

void WaitUntilJobIsEmpty(const TWaitJob &wait) {
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    if (GetQueuedCompletionStatus(wait.Port.get(), &message, &key, &detail, kJobRecheckMs)) {
      if (key == kJobKey && message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO)
        return;
    } else if (!JobHasProcesses(wait.Job.get())) {
      return;
    }
  }
}

TLaunchResult Failed(TLaunchOutcome outcome, DWORD error) {
  TLaunchResult result;
  result.Outcome = outcome;
  result.SystemError = error;
  return result;
}

} // namespace

int32_t RunAndWait(const std::string &commandLine, uint16_t showMode) {
  const std::optional<std::wstring> wide = wide_text::ToWide(CP_ACP, commandLine);
  if (!wide)
    return -1;
  const TLaunchResult run = LaunchAndWait(nullptr, *wide, showMode, false);
  return run.Outcome == TLaunchOutcome::Ended ? static_cast<int32_t>(run.ExitCode) : -1;
}

std::wstring ProgramPath(const std::wstring &folder, const std::wstring &file) {
  const std::wstring path = folder + file;
  const size_t nameStart = path.find_last_of(L"\\/");
  const size_t dot = path.rfind(L'.');
  const bool hasExtension =
      dot != std::wstring::npos && (nameStart == std::wstring::npos || dot > nameStart);
  return hasExtension ? path : path + L".exe";
}

THeldProgram HoldProgram(const std::wstring &path) {
  THeldProgram held;
  held.Path = path;
  // Process creation opens the image for reading and executing, sharing
  // reading and deleting, and a command interpreter reads its batch file
  // while it runs: this handle lets both, and nothing that writes.
  held.File.reset(CreateFileW(LongPathForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held.File.valid())
    held.Error = GetLastError();
  return held;
}

bool HeldContentMatches(const THeldProgram &held, uint32_t crc32, uint64_t size) {
  if (!held.File.valid())
    return false;
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(held.File.get(), start, nullptr, FILE_BEGIN))
    return false;
  std::vector<uint8_t> buffer(1 << 16);
  uint32_t crc = 0;
  uint64_t total = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(held.File.get(), buffer.data(), DWORD(buffer.size()), &got, nullptr))
      return false;
    if (got == 0)
      break;
    crc = crc32::Update(crc, buffer.data(), got);
    total += got;
  }
  return crc == crc32 && total == size;
}

TLaunchResult LaunchAndWait(const THeldProgram *held, const std::wstring &commandLine,
                            uint16_t showMode, bool waitAll) {
  // A line beyond the system's limit is refused: cut short, it would start
  // the program with other arguments.
  if (commandLine.size() > cfg::kMaxCommandLine)
    return Failed(TLaunchOutcome::TooLong, ERROR_FILENAME_EXCED_RANGE);
  // CreateProcessW may write into its command line.
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = showMode;

  // With the wait for the whole tree, the program starts suspended until it
  // is in the job, so that nothing it starts can escape the wait.
  TWaitJob wait = waitAll ? CreateWaitJob() : TWaitJob{};
  const DWORD flags =
      CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS | (wait.Job.valid() ? CREATE_SUSPENDED : 0);
  TProcessInformation process;
  if (!CreateProcessW(held ? held->Path.c_str() : nullptr, buffer.data(), nullptr, nullptr, FALSE,
                      flags, nullptr, nullptr, &startup, process.Receive()))
    return Failed(TLaunchOutcome::NotStarted, GetLastError());
  if (wait.Job.valid()) {
    // Where the system refuses the job (an installer already in a job that
    // allows no other), the wait falls back to the program alone.
    if (!AssignProcessToJobObject(wait.Job.get(), process.Process()))
      wait = TWaitJob{};
    // A program left suspended would keep the run waiting for ever: one
    // that cannot be resumed is ended before it ran, and was not started.
    if (ResumeThread(process.Thread()) == DWORD(-1)) {
      const DWORD error = GetLastError();
      TerminateProcess(process.Process(), ERROR_PROCESS_ABORTED);
      return Failed(TLaunchOutcome::NotStarted, error);
    }
  }

  // A wait or an exit code that fails tells nothing of the program's end:
  // never taken for an end with exit code 0, or STILL_ACTIVE.
  if (WaitForSingleObject(process.Process(), INFINITE) != WAIT_OBJECT_0)
    return Failed(TLaunchOutcome::NotAwaited, GetLastError());
  if (wait.Job.valid())
    WaitUntilJobIsEmpty(wait);
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process.Process(), &exitCode))
    return Failed(TLaunchOutcome::NotAwaited, GetLastError());
  TLaunchResult result;
  result.Outcome = TLaunchOutcome::Ended;
  result.ExitCode = exitCode;
  return result;
}
