// LaunchOptions_win.cpp - the [Options] keys read through the profile
// functions, and the Unicode launch that knows them: the whole command line,
// and a job object when the clean-up is to wait for the whole process tree.
#include "LaunchOptions.h"

#include "ConfigFormat.h"

#include "UniqueHandle.h"
#include "Utils.h"

#include <windows.h>

#include <vector>

namespace {

constexpr ULONG_PTR kJobKey = 1;
// Job messages come on a best-effort basis; should the last one be lost, the
// count of active processes still ends the wait.
constexpr DWORD kJobRecheckMs = 1000;

bool OptionOn(const std::string &configPath, const char *key) {
  // Four bytes hold "1" and show that nothing longer followed it.
  char value[4] = {};
  GetPrivateProfileStringA(cfg::kOptionsSection, key, "", value, sizeof value, configPath.c_str());
  return value[0] == '1' && value[1] == '\0';
}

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

} // namespace

TRunOptions ReadRunOptions(const std::string &configPath) {
  TRunOptions options;
  if (!FileExists(configPath))
    return options;
  options.PassExitCode = OptionOn(configPath, cfg::kPassExitCodeKey);
  options.PassArgs = OptionOn(configPath, cfg::kPassArgsKey);
  options.WaitAll = OptionOn(configPath, cfg::kWaitAllKey);
  options.PerUser = OptionOn(configPath, cfg::kPerUserKey);
  return options;
}

TLaunchResult LaunchAndWait(const std::wstring &commandLine, uint16_t showMode, bool waitAll) {
  if (commandLine.empty() || commandLine.size() > cfg::kMaxCommandLine)
    return {};
  // CreateProcessW may write into its command line.
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = showMode;

  // The program starts suspended until it is in the job, so that nothing it
  // starts can escape the wait.
  TWaitJob wait = waitAll ? CreateWaitJob() : TWaitJob{};
  const DWORD flags =
      CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS | (wait.Job.valid() ? CREATE_SUSPENDED : 0);
  TProcessInformation process;
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &startup, process.Receive()))
    return {};
  if (wait.Job.valid()) {
    // Where the system refuses the job (an installer already in a job that
    // allows no other), the wait falls back to the program alone.
    if (!AssignProcessToJobObject(wait.Job.get(), process.Process()))
      wait = TWaitJob{};
    ResumeThread(process.Thread());
  }

  WaitForSingleObject(process.Process(), INFINITE);
  if (wait.Job.valid())
    WaitUntilJobIsEmpty(wait);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.Process(), &exitCode);
  return {true, exitCode};
}
