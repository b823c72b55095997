// FrmSelfExtractLaunch.cpp - the run sequence's launch for an entry that is
// Unicode text or asks for run-time options: the same steps as the ANSI
// launch, with the command as Unicode text, the installer's own arguments
// behind it on request, and the wait for the whole process tree on request.
#include "FrmSelfExtract.h"

#include "ConfigText.h"
#include "SelfExtractUnit.h"
#include "Utils.h"
#include "WideText.h"

#include <windows.h>

TRunOutcome TSelfExtract::LaunchConfiguredProgram(const std::string &configPath,
                                                  const TRunOptions &options) {
  TRunOutcome outcome;
  outcome.PassExitCode = options.PassExitCode;
  const TLaunchText launch = ReadLaunchText(configPath);
  if (launch.File.empty())
    return outcome;

  std::wstring command = launch.File;
  if (!launch.Arg.empty())
    command += L" " + launch.Arg;
  SetStatusText(L"Launch Exe Module[" + command + L"], please wait...");
  ProcessMessages();

  // The work folder's own name, widened: the folder that start-up made under
  // it. A program path without it would be looked for beside the installer.
  const std::optional<std::wstring> workDir = wide_text::ToWide(CP_ACP, WorkDir);
  if (!workDir || workDir->empty()) {
    outcome.Failure = TRunFailure::Launch;
    return outcome;
  }
  std::wstring commandLine = L"\"" + *workDir + launch.File + L"\"";
  if (!launch.Arg.empty())
    commandLine += L" " + launch.Arg;
  if (options.PassArgs)
    commandLine = AppendArguments(std::move(commandLine), ArgumentsOf(GetCommandLineW()));

  ChangeFolder(WorkDir);
  const TLaunchResult result = LaunchAndWait(commandLine, kShowNormal, options.WaitAll);
  ChangeFolder(StartDir);
  if (!result.Started)
    outcome.Failure = TRunFailure::Launch;
  outcome.ProgramEnded = result.Started;
  outcome.ProgramExitCode = result.ExitCode;
  return outcome;
}
