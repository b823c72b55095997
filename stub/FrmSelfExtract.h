// FrmSelfExtract.h - the progress window TSelfExtract: message text, logo,
// status line and progress bar, and the start timer whose handler is the run
// sequence. Plain Win32; the layout is resources/SelfExtractLayout.h.
#pragma once

#include "LaunchOptions.h"
#include "LaunchPlan.h"
#include "UniqueHandle.h"
#include "ZipUtil.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A top-level window that is destroyed with its owner, unless it is gone by then.
class TWindowHandle {
public:
  TWindowHandle() = default;
  TWindowHandle(TWindowHandle &&other) noexcept : hwnd_(other.hwnd_) { other.hwnd_ = nullptr; }
  TWindowHandle &operator=(TWindowHandle &&) = delete;
  TWindowHandle(const TWindowHandle &) = delete;
  TWindowHandle &operator=(const TWindowHandle &) = delete;
  ~TWindowHandle() {
    if (hwnd_ && IsWindow(hwnd_))
      DestroyWindow(hwnd_);
  }
  HWND get() const { return hwnd_; }
  void adopt(HWND hwnd) { hwnd_ = hwnd; }
  // The window has been destroyed by its own procedure.
  void forget() { hwnd_ = nullptr; }

private:
  HWND hwnd_ = nullptr;
};

// The window's timer: an id of its owner window, running or stopped.
class TTimer {
public:
  void Start(HWND owner, UINT_PTR id, UINT interval);
  void SetEnabled(bool enabled);
  bool Enabled() const { return enabled_; }
  UINT_PTR Id() const { return id_; }

private:
  HWND owner_ = nullptr;
  UINT_PTR id_ = 0;
  UINT interval_ = 0;
  bool enabled_ = false;
};

class TSelfExtract {
public:
  TSelfExtract() = default;
  TSelfExtract(const TSelfExtract &) = delete;
  TSelfExtract &operator=(const TSelfExtract &) = delete;

  // Builds the window, hidden, from its layout: default lines, "Status:", bar
  // at 0, and starts Timer1. False when the system refuses the window.
  bool Create(HINSTANCE instance);
  // Centres the window on the screen and shows it.
  void Show();
  // Takes the caption that the configuration entry gives ([Window] Caption),
  // if it gives one.
  void ApplyConfiguredCaption();
  // The process's exit code once the message loop has ended (RunExitCode).
  uint32_t ExitCode() const { return exitCode_; }

  // The operations that the run sequence uses.
  void SetStatusText(const std::string &text); // ANSI text
  void SetStatusText(const std::wstring &text);
  void SetPercent(int32_t percent);
  // Dispatches every pending message and returns as soon as none is left.
  void ProcessMessages();
  void SetBusyCursor(bool busy);
  // Marks the application to end; the window goes once the running handler
  // has returned, which ends the message loop.
  void Close();

  // Handlers.
  void Timer1Timer();
  void FormActivate();
  // The progress procedure handed to the extraction.
  void UnzipProgress(const std::string &item, const std::string &text, int32_t percent,
                     bool &cancel);
  TUnzipProgressProc UnzipProgressProc();

  HWND Handle() const { return window_.get(); }

  // Components, in the layout's declaration order. The controls are children
  // of the window and go with it.
  TTimer Timer1;
  HWND Panel2 = nullptr;
  HWND Image1 = nullptr;
  HWND statBar = nullptr;
  HWND lblStat = nullptr;
  HWND mmMsg = nullptr;

private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void CreateControls(HINSTANCE instance);
  int Scale(int pixels96) const;
  void SetMessageLines(const std::vector<std::string> &lines);
  void SetMessageLines(const std::vector<std::wstring> &lines);
  // The launch step of the run sequence (FrmSelfExtractLaunch.cpp): the
  // plan's program, held since the extraction (and `changed` since), started
  // and awaited; its hold ends when it has ended.
  TRunOutcome LaunchPlanned(const TLaunchPlan &plan, THeldProgram &held, bool changed);
  // Reports an error that left the run sequence, after its closing steps.
  void ReportError(const std::string &message);

  TWindowHandle window_;
  TGdiHandle<HFONT> font_;
  TGdiHandle<HBITMAP> logo_;
  int dpi_ = USER_DEFAULT_SCREEN_DPI;
  bool busy_ = false;
  bool runSequenceActive_ = false;
  bool closeRequested_ = false;
  uint32_t exitCode_ = 0;
};
