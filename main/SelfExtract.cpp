// The main routine: start-up, then the run control.
#include "AppError.h"
#include "RunControl.h"
#include "Startup.h"

#include <windows.h>

#include <new>

namespace {

// The default report of an error that escapes start-up.
int ReportStartupError(const char *message) {
  MessageBoxA(nullptr, message, "Application Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
  return 1;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictLibrarySearch();
  try {
    if (RunStartup() == TStartupOutcome::EndSilently)
      return 0;
  } catch (const EAppError &error) {
    return ReportStartupError(error.what());
  } catch (const std::bad_alloc &) {
    return ReportStartupError(app_error::kOutOfMemory);
  }
  return RunApplication();
}
