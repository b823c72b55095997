// ExitCodes.h - the process's exit codes, as README.md's table gives them.
// The first failure of a run decides its code; a run that extracted its
// archive and launched its program (or had none to launch) ends with 0,
// whatever the program returned.
#pragma once

#include <cstdint>

namespace exit_code {
constexpr int kCompleted = 0;
// An error of start-up (the "Application Error" box), or an unzip library
// that cannot be loaded (the "Warning" box).
constexpr int kStartupError = 1;
// The configured program could not be started.
constexpr int kLaunchFailed = 2;
// An error of the run sequence, reported in the "Error" box after the
// closing steps: the installer's own file cannot be read again or is cut
// short, the archive cannot be written, a folder change fails.
constexpr int kRunError = 3;
// No work folder can be had under the temp folder (the "Application Error"
// box says so).
constexpr int kNoWorkFolder = 4;
// The installer's own file is damaged or incomplete: it differs from the
// payload record that sfxpack wrote into it (the "Application Error" box
// says so, silent installer or not). Nothing was written.
constexpr int kDamaged = 5;
// The extraction failed: 100 plus the engine's return code (DunzipApi.h),
// or 100 alone when the engine gave none.
constexpr int kExtractionFailed = 100;
constexpr int ExtractionFailed(int32_t engineResult) {
  return engineResult > 0 && engineResult < 100 ? kExtractionFailed + engineResult
                                                : kExtractionFailed;
}
} // namespace exit_code
