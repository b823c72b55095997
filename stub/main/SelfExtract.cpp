// The main routine: start-up, then the run control.
#include "AppError.h"
#include "ExitCodes.h"
#include "LibrarySearch.h"
#include "RunControl.h"
#include "Startup.h"
#include "Utils.h"

#include <windows.h>

#include <exception>
#include <new>
#include <string>

namespace {

// The default report of an error that escapes start-up. A damaged installer
// is reported so too, by a silent one as well: nothing was done, and the user
// must fetch the file again.
int ReportStartupError(std::exception_ptr error) {
  // Should even the message not find memory, the box still says why.
  const char *text = app_error::kOutOfMemory;
  std::string message;
  std::wstring shown;
  try {
    message = StartupErrorMessage(error);
    text = message.c_str();
    shown = ShownText(message);
  } catch (const std::bad_alloc &) {
  }
  if (!shown.empty())
    MessageBoxW(nullptr, shown.c_str(), L"Application Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
  else
    MessageBoxA(nullptr, text, "Application Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
  return StartupExitCode(error);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictLibrarySearch();
  try {
    if (RunStartup() == TStartupOutcome::EndSilently)
      return 0;
    return RunApplication();
  } catch (...) {
    // Whatever leaves start-up, or the making of the window, is reported,
    // never left to end the process unseen.
    return ReportStartupError(std::current_exception());
  }
}
