// RunControl.cpp - after start-up: the progress window as the main window,
// hidden unless the container asks for it, and the message loop, in which
// the window's timer runs the run sequence once.
#include "RunControl.h"

#include "FrmSelfExtract.h"
#include "SelfExtractUnit.h"

#include <windows.h>

int RunApplication() {
  TSelfExtract window;
  if (!window.Create(GetModuleHandleW(nullptr)))
    return 0;
  if (ShowWindowFlag)
    window.Show();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return window.ExitCode();
}
