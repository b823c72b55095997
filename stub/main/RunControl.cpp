// RunControl.cpp - after start-up: the progress window as the main window,
// hidden unless the container asks for it, and the message loop, in which
// the window's timer runs the run sequence once.
#include "RunControl.h"

#include "AppError.h"
#include "FrmSelfExtract.h"
#include "SelfExtractUnit.h"

#include <windows.h>

int RunApplication() {
  TSelfExtract window;
  if (!window.Create(GetModuleHandleW(nullptr))) {
    // Without the window nothing is extracted or launched: the run fails
    // rather than ending as if it had succeeded. What start-up wrote into the
    // work folder goes, as at the end of a run.
    const DWORD error = GetLastError();
    try {
      RemoveWorkFolder();
    } catch (const EAppError &) {
    }
    throw app_error::NoWindow(error);
  }
  window.ApplyConfiguredCaption();
  if (ShowWindowFlag)
    window.Show();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(window.ExitCode());
}
