// FrmSelfExtractRun.cpp - the run sequence, the start timer's handler:
// extract the archive, launch the configured program and wait for it, then
// remove the work folder and close the window.
#include "FrmSelfExtract.h"

#include "LaunchOptions.h"
#include "LaunchPlan.h"
#include "SelfExtractUnit.h"
#include "Utils.h"

#include <exception>
#include <optional>

namespace {

std::string MessageOf(const std::exception &error) { return error.what(); }

} // namespace

void TSelfExtract::Timer1Timer() {
  Timer1.SetEnabled(false);
  SetBusyCursor(true);

  // A failure shows in the status line (when the window is shown) and in the
  // exit code; the status texts of a run that goes well stay as they were.
  std::optional<std::string> failure;
  TRunOutcome outcome;
  try {
    TExtraction extraction;
    if (ExtractPayloadArchive(UnzipProgressProc(), &extraction)) {
      // The entry is held since start-up: what is read now is what the
      // installer carries. The program is held from here to its end.
      const std::string configPath = WorkDir + ConfigName;
      const TRunOptions options = ReadRunOptions(configPath);
      const TLaunchPlan plan =
          PlanLaunch(configPath, WorkDir, options,
                     options.PassArgs ? ArgumentsOf(GetCommandLineW()) : std::wstring_view());
      bool changed = false;
      THeldProgram held = HoldPlannedProgram(plan, extraction.ArchivePath, changed);
      Sleep(500);
      outcome = LaunchPlanned(plan, held, changed);
    } else {
      outcome.Failure = TRunFailure::Extraction;
      outcome.EngineResult = extraction.EngineResult;
      SetStatusText("Extraction failed: " + ExtractionFailureText(extraction.EngineResult));
      ProcessMessages();
    }
  } catch (const std::exception &error) {
    failure = MessageOf(error);
  }

  // Closing steps, on every path. An error of the removal does not stop the
  // steps after it; it is reported unless an earlier error is.
  try {
    RemoveWorkFolder();
  } catch (const std::exception &error) {
    if (!failure)
      failure = MessageOf(error);
  }
  SetStatusText("Done!");
  ProcessMessages();
  SetBusyCursor(false);
  Close();

  if (failure) {
    if (outcome.Failure == TRunFailure::None)
      outcome.Failure = TRunFailure::Error;
    ReportError(*failure);
  }
  exitCode_ = RunExitCode(outcome);
}
