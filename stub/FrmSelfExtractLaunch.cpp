// FrmSelfExtractLaunch.cpp - the run sequence's launch step, one for every
// kind of entry: the planned program, held and checked since the extraction,
// started from the held file, awaited, and only then let go.
#include "FrmSelfExtract.h"

#include "SelfExtractUnit.h"
#include "Utils.h"

#include <windows.h>

TRunOutcome TSelfExtract::LaunchPlanned(const TLaunchPlan &plan, THeldProgram &held, bool changed) {
  TRunOutcome outcome;
  outcome.PassExitCode = plan.Options.PassExitCode;
  if (plan.Empty())
    return outcome;
  SetStatusText(L"Launch Exe Module[" + plan.Command + L"], please wait...");
  ProcessMessages();

  ChangeFolder(WorkDir);
  std::string whyNot = LaunchRefusal(plan, held, changed);
  if (whyNot.empty()) {
    const TLaunchResult run =
        LaunchAndWait(&held, plan.CommandLine, kShowNormal, plan.Options.WaitAll);
    outcome.ProgramEnded = run.Outcome == TLaunchOutcome::Ended;
    outcome.ProgramExitCode = run.ExitCode;
    whyNot = LaunchFailureText(run);
  }
  // The program, and whatever it started that the run waits for, has ended.
  held.File.reset();
  if (!whyNot.empty()) {
    outcome.Failure = TRunFailure::Launch;
    SetStatusText("Launch failed: " + whyNot);
    ProcessMessages();
  }
  ChangeFolder(StartDir);
  return outcome;
}
