// FrmSelfExtractRun.cpp - the run sequence, the start timer's handler:
// extract the archive, launch the configured program and wait for it, then
// remove the work folder and close the window.
#include "FrmSelfExtract.h"

#include "ConfigText.h"
#include "LaunchOptions.h"
#include "SelfExtractUnit.h"
#include "Utils.h"

#include <exception>
#include <optional>

namespace {

constexpr uint16_t kShowNormal = 1; // SW_SHOWNORMAL for the launched program

// The program's path goes between double quotes, so that a work folder under
// a path with blanks still starts the program that was extracted, not one
// named by the path's first word; ARG follows after one blank, as written.
std::string LaunchCommandLine(const std::string &workDir, const std::string &configPath) {
  const TLaunchEntry launch = ReadLaunchEntry(configPath);
  std::string commandLine = "\"" + workDir + launch.File + "\"";
  if (!launch.Arg.empty())
    commandLine += " " + launch.Arg;
  return commandLine;
}

std::string MessageOf(const std::exception &error) { return error.what(); }

} // namespace

void TSelfExtract::Timer1Timer() {
  Timer1.SetEnabled(false);
  SetBusyCursor(true);

  std::optional<std::string> failure;
  TRunOutcome outcome;
  try {
    if (!ExtractPayloadArchive(UnzipProgressProc())) {
      outcome.Failure = TRunFailure::Extraction;
    } else {
      Sleep(500);
      const std::string configPath = WorkDir + ConfigName;
      // An entry in Unicode text or with run-time options goes to the
      // launcher that knows them; any other starts its program as it always has.
      const TRunOptions options = ReadRunOptions(configPath);
      if (options.ChangeLaunch() || IsUnicodeConfig(configPath)) {
        outcome = LaunchConfiguredProgram(configPath, options);
      } else if (const std::string command = ReadLaunchCommand(configPath); !command.empty()) {
        SetStatusText("Launch Exe Module[" + command + "], please wait...");
        ProcessMessages();
        const std::string commandLine = LaunchCommandLine(WorkDir, configPath);
        ChangeFolder(WorkDir);
        RunAndWait(commandLine, kShowNormal);
        ChangeFolder(StartDir);
      }
    }
  } catch (const std::exception &error) {
    failure = MessageOf(error);
  }

  // Closing steps, on every path. An error of the removal does not stop the
  // steps after it; it is reported unless an earlier error is.
  try {
    DeleteDirTree(WorkDir);
  } catch (const std::exception &error) {
    if (!failure)
      failure = MessageOf(error);
  }
  SetStatusText("Done!");
  ProcessMessages();
  SetBusyCursor(false);
  Close();

  if (failure) {
    outcome.Failure = TRunFailure::Error;
    ReportError(*failure);
  }
  exitCode_ = RunExitCode(outcome);
}
