// FrmSelfExtractRun.cpp - the run sequence, the start timer's handler:
// extract the archive, launch the configured program and wait for it, then
// remove the work folder and close the window.
#include "FrmSelfExtract.h"

#include "ExitCodes.h"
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

std::string LaunchFailureText(const TRunResult &run) {
  if (run.CommandTooLong)
    return "the command line is longer than " + std::to_string(kMaxCommandLine) + " characters";
  return "the program could not be started (system error " + std::to_string(run.SystemError) + ")";
}

} // namespace

void TSelfExtract::Failed(int exitCode) {
  if (exitCode_ == exit_code::kCompleted)
    exitCode_ = exitCode;
}

void TSelfExtract::Timer1Timer() {
  Timer1.SetEnabled(false);
  SetBusyCursor(true);

  // A failure shows in the status line (when the window is shown) and in the
  // exit code; the status texts of a run that goes well stay as they were.
  std::optional<std::string> failure;
  try {
    int32_t engineResult = 0;
    if (ExtractPayloadArchive(UnzipProgressProc(), &engineResult)) {
      Sleep(500);
      const std::string configPath = WorkDir + ConfigName;
      const std::string command = ReadLaunchCommand(configPath);
      if (!command.empty()) {
        SetStatusText("Launch Exe Module[" + command + "], please wait...");
        ProcessMessages();
        const std::string commandLine = LaunchCommandLine(WorkDir, configPath);
        ChangeFolder(WorkDir);
        const TRunResult run = RunProgram(commandLine, kShowNormal);
        if (!run.Started) {
          Failed(exit_code::kLaunchFailed);
          SetStatusText("Launch failed: " + LaunchFailureText(run));
          ProcessMessages();
        }
        ChangeFolder(StartDir);
      }
    } else {
      Failed(exit_code::ExtractionFailed(engineResult));
      SetStatusText("Extraction failed: " + ExtractionFailureText(engineResult));
      ProcessMessages();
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
    Failed(exit_code::kRunError);
    ReportError(*failure);
  }
}
