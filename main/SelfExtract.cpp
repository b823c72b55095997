// The main routine: start-up, then the run control.
#include "AppError.h"
#include "RunControl.h"
#include "Startup.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictLibrarySearch();
  try {
    if (RunStartup() == TStartupOutcome::EndSilently)
      return 0;
  } catch (const EAppError &error) {
    // The default report of an error that escapes start-up.
    MessageBoxA(nullptr, error.what(), "Application Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    return 1;
  }
  return RunApplication();
}
