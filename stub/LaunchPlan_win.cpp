// LaunchPlan_win.cpp - the launch plan of a configuration entry, the hold of
// its program, and the words for a launch that fails.
#include "LaunchPlan.h"

#include "ConfigFormat.h"
#include "ConfigText.h"
#include "MemberName.h"
#include "WideText.h"
#include "ZipUtil.h"

#include <windows.h>

#include <optional>

namespace {

std::string SystemErrorText(uint32_t error) {
  return " (system error " + std::to_string(error) + ")";
}

} // namespace

TLaunchPlan PlanLaunch(const std::string &configPath, const std::string &workDir,
                       const TRunOptions &options, std::wstring_view installerArguments) {
  TLaunchPlan plan;
  plan.Options = options;
  const TLaunchText launch = ReadLaunchText(configPath);
  if (launch.File.empty())
    return plan;
  plan.Command = launch.Arg.empty() ? launch.File : launch.File + L" " + launch.Arg;

  const std::optional<std::string> file = wide_text::FromWide(CP_UTF8, launch.File);
  const char *unsafe = file ? UnsafeNameReason(*file) : "the name cannot be read";
  if (unsafe) {
    plan.Refused =
        std::string("[Launch] File names no file inside the work folder (") + unsafe + ")";
    return plan;
  }
  // The work folder's own name, widened: a program path without it would be
  // looked for beside the installer.
  const std::optional<std::wstring> folder = wide_text::ToWide(CP_ACP, workDir);
  if (!folder || folder->empty()) {
    plan.Refused = "the work folder's name cannot be read";
    return plan;
  }
  plan.ProgramPath = ProgramPath(*folder, launch.File);
  plan.MemberPath =
      wide_text::FromWide(CP_UTF8, plan.ProgramPath.substr(folder->size())).value_or(*file);
  plan.CommandLine = L"\"" + *folder + launch.File + L"\"";
  if (!launch.Arg.empty())
    plan.CommandLine += L" " + launch.Arg;
  if (options.PassArgs)
    plan.CommandLine = AppendArguments(std::move(plan.CommandLine), installerArguments);
  return plan;
}

THeldProgram HoldPlannedProgram(const TLaunchPlan &plan, const std::string &archivePath,
                                bool &changed) {
  changed = false;
  if (plan.Empty() || !plan.Refused.empty())
    return THeldProgram();
  THeldProgram held = HoldProgram(plan.ProgramPath);
  if (!held.File.valid())
    return held;
  if (const std::optional<TMemberRecord> record = FindMemberRecord(archivePath, plan.MemberPath))
    changed = !HeldContentMatches(held, record->Crc32, record->Size);
  return held;
}

std::string LaunchRefusal(const TLaunchPlan &plan, const THeldProgram &held, bool changed) {
  if (!plan.Refused.empty())
    return plan.Refused;
  if (changed)
    return "the extracted program was changed before its launch";
  if (!held.File.valid())
    return "the program could not be started" + SystemErrorText(held.Error);
  return std::string();
}

std::string LaunchFailureText(const TLaunchResult &run) {
  switch (run.Outcome) {
  case TLaunchOutcome::Ended:
    break;
  case TLaunchOutcome::TooLong:
    return "the command line is longer than " + std::to_string(cfg::kMaxCommandLine) +
           " characters";
  case TLaunchOutcome::NotStarted:
    return "the program could not be started" + SystemErrorText(run.SystemError);
  case TLaunchOutcome::NotAwaited:
    return "the end of the program could not be awaited" + SystemErrorText(run.SystemError);
  }
  return std::string();
}
