// LaunchPlan.h - what the run sequence starts: one plan, built once from the
// configuration entry (ANSI or Unicode text) and its run-time options, the
// program held and checked for it, and the words for a launch that fails.
#pragma once

#include "LaunchOptions.h"
#include "Utils.h"

#include <string>
#include <string_view>

struct TLaunchPlan {
  // [Launch] File, and one blank and ARG when ARG is not empty, as read:
  // what the status line names. Empty when there is nothing to start.
  std::wstring Command;
  // The file that is held and started: the work folder, then File, with
  // ".exe" appended when its name has no extension.
  std::wstring ProgramPath;
  // That file's path under the work folder in UTF-8: the member it was
  // extracted from has this path.
  std::string MemberPath;
  // The program's path between double quotes, so that a work folder under
  // a path with blanks still starts the program that was extracted; ARG
  // after one blank, as written; the installer's own arguments after one
  // more with PassArgs.
  std::wstring CommandLine;
  // Why the plan cannot be started whatever the files hold, for the status
  // line after "Launch failed: "; empty when it can.
  std::string Refused;
  TRunOptions Options;

  bool Empty() const { return Command.empty(); }
};

// The plan of the entry at `configPath` for the work folder `workDir` (ANSI,
// ending in a backslash), under `options`; `installerArguments` follow with
// PassArgs. A File that the engine's rule for a member's name refuses (an
// absolute path, a drive, a ".." step, a device name, ...) names no file
// inside the work folder: the plan is refused.
TLaunchPlan PlanLaunch(const std::string &configPath, const std::string &workDir,
                       const TRunOptions &options, std::wstring_view installerArguments);

// The planned program, held from now until the caller lets it go, and
// checked against the record of the member of `archivePath` that it was
// extracted from: `changed` when its bytes differ. A File that names no
// member is held as it is. Nothing is held for an empty or refused plan.
THeldProgram HoldPlannedProgram(const TLaunchPlan &plan, const std::string &archivePath,
                                bool &changed);

// Why the planned launch must not go ahead, for the status line after
// "Launch failed: ": the plan is refused, the program was changed, or it
// could not be held. Empty when it may.
std::string LaunchRefusal(const TLaunchPlan &plan, const THeldProgram &held, bool changed);

// Why a launch went wrong, in the same words; empty when the program ran and
// ended.
std::string LaunchFailureText(const TLaunchResult &run);
