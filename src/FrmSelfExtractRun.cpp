// FrmSelfExtractRun.cpp - the run sequence, the start timer's handler:
// extract the archive, launch the configured program and wait for it, then
// remove the work folder and close the window.
#include "FrmSelfExtract.h"

#include "AppError.h"
#include "SelfExtractUnit.h"
#include "Utils.h"

#include <exception>
#include <optional>

namespace {

constexpr uint16_t kShowNormal = 1; // SW_SHOWNORMAL for the launched program

// One [Launch] value, read as ReadLaunchCommand reads it (2048-byte buffer).
std::string ReadLaunchValue(const std::string &configPath, const char *key) {
  char value[2048];
  GetPrivateProfileStringA("Launch", key, "", value, sizeof value, configPath.c_str());
  return value;
}

// Deviation from the plain `WorkDir` + command: the program's path goes
// between double quotes, so that a work folder under a path with blanks
// starts the right program; ARG follows after one blank, as written.
std::string LaunchCommandLine(const std::string &workDir, const std::string &configPath) {
  std::string file = ReadLaunchValue(configPath, "File");
  std::string arg = ReadLaunchValue(configPath, "ARG");
  std::string commandLine = "\"" + workDir + file + "\"";
  if (!arg.empty())
    commandLine += " " + arg;
  return commandLine;
}

void SetCurrentFolder(const std::string &folder) {
  if (SetCurrentDirectoryA(folder.c_str()))
    return;
  // The run-time library's wording for a failed folder change, as DeleteDirTree has it.
  const DWORD code = GetLastError();
  throw EAppError(EAppError::TKind::InOut, "I/O error " + std::to_string(code), code);
}

std::string MessageOf(const std::exception &error) { return error.what(); }

} // namespace

void TSelfExtract::Timer1Timer() {
  Timer1.SetEnabled(false);
  SetBusyCursor(true);

  std::optional<std::string> failure;
  try {
    if (ExtractPayloadArchive(UnzipProgressProc())) {
      Sleep(500);
      const std::string configPath = WorkDir + ConfigName;
      const std::string command = ReadLaunchCommand(configPath);
      if (!command.empty()) {
        SetStatusText("Launch Exe Module[" + command + "], please wait...");
        ProcessMessages();
        const std::string commandLine = LaunchCommandLine(WorkDir, configPath);
        SetCurrentFolder(WorkDir);
        RunAndWait(commandLine, kShowNormal);
        SetCurrentFolder(StartDir);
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

  if (failure)
    ReportError(*failure);
}
