// FrmSelfExtractRun.cpp - the run sequence, the start timer's handler:
// extract the archive, launch the configured program and wait for it, then
// remove the work folder and close the window.
#include "FrmSelfExtract.h"

#include "ConfigFormat.h"
#include "ConfigText.h"
#include "LaunchOptions.h"
#include "ExitCodes.h"
#include "SelfExtractUnit.h"
#include "Utils.h"

#include <exception>
#include <optional>

namespace {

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

// The program that [Launch] File names, held open from now until its process
// exists, so that nothing can take its place, and checked against the member
// it was extracted from: a file changed in the moment between the engine's
// writing and this hold is not launched. A File that names no member of the
// archive is held as it is.
THeldProgram HoldExtractedProgram(const std::string &archivePath, const std::string &file,
                                  bool &changed) {
  THeldProgram held = HoldProgram(ProgramPath(WorkDir, file));
  changed = false;
  if (!held.File.valid())
    return held;
  const std::string member = held.Path.substr(WorkDir.size());
  if (const std::optional<TMemberRecord> record = FindMemberRecord(archivePath, member))
    changed = !HeldContentMatches(held, record->Crc32, record->Size);
  return held;
}

std::string LaunchFailureText(const TRunResult &run) {
  if (run.CommandTooLong)
    return "the command line is longer than " + std::to_string(cfg::kMaxCommandLine) +
           " characters";
  return "the program could not be started (system error " + std::to_string(run.SystemError) + ")";
}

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
      const std::string configPath = WorkDir + ConfigName;
      const std::string heldFile = ReadLaunchEntry(configPath).File;
      bool changed = false;
      THeldProgram held;
      if (!heldFile.empty())
        held = HoldExtractedProgram(extraction.ArchivePath, heldFile, changed);
      Sleep(500);
      const TRunOptions options = ReadRunOptions(configPath);
      const bool unicodeLaunch = options.ChangeLaunch() || IsUnicodeConfig(configPath);
      const std::string command = unicodeLaunch ? std::string() : ReadLaunchCommand(configPath);
      if (unicodeLaunch) {
        // The launcher that knows the options and Unicode text. The program
        // stays held while it starts when its name could be held; a name
        // beyond the ANSI code page is launched by its Unicode name alone.
        if (changed) {
          outcome.Failure = TRunFailure::Launch;
          SetStatusText("Launch failed: the extracted program was changed before its launch");
          ProcessMessages();
        } else {
          outcome = LaunchConfiguredProgram(configPath, options);
          if (outcome.Failure == TRunFailure::Launch) {
            SetStatusText("Launch failed: the program could not be started");
            ProcessMessages();
          }
        }
      } else if (!command.empty()) {
        SetStatusText("Launch Exe Module[" + command + "], please wait...");
        ProcessMessages();
        const std::string commandLine = LaunchCommandLine(WorkDir, configPath);
        ChangeFolder(WorkDir);
        std::string whyNot;
        if (ReadLaunchEntry(configPath).File != heldFile)
          whyNot = "the configuration changed before the launch";
        else if (changed)
          whyNot = "the extracted program was changed before its launch";
        else if (!held.File.valid())
          whyNot =
              "the program could not be started (system error " + std::to_string(held.Error) + ")";
        if (whyNot.empty()) {
          const TRunResult run = RunHeldProgram(held, commandLine, kShowNormal);
          if (!run.Started)
            whyNot = LaunchFailureText(run);
        }
        if (!whyNot.empty()) {
          outcome.Failure = TRunFailure::Launch;
          SetStatusText("Launch failed: " + whyNot);
          ProcessMessages();
        }
        ChangeFolder(StartDir);
      }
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
