// FrmSelfExtract.cpp - the progress window: creation from the layout table,
// its controls, message handling, and the operations of the run sequence.
// The run sequence itself (Timer1Timer) is FrmSelfExtractRun.cpp.
#include "FrmSelfExtract.h"

#include "ConfigText.h"
#include "LibrarySearch.h"
#include "SelfExtractLayout.h"
#include "SelfExtractRes.h"
#include "SelfExtractUnit.h"
#include "ShownText.h"
#include "Utils.h"

#include <commctrl.h>

namespace {

constexpr wchar_t kWindowClass[] = L"TSelfExtract";
constexpr wchar_t kImageClass[] = L"TSelfExtractImage";
constexpr UINT_PTR kTimer1Id = 1;

// Image1: paints the logo that its creator hands over in GWLP_USERDATA,
// stretched to the control's size, so that it scales with the DPI.
LRESULT CALLBACK ImageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PAINT)
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd, &paint);
  auto bitmap = reinterpret_cast<HBITMAP>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  BITMAP info{};
  if (bitmap && GetObjectW(bitmap, sizeof info, &info)) {
    RECT client;
    GetClientRect(hwnd, &client);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(source, bitmap);
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, 0, 0, client.right, client.bottom, source, 0, 0, info.bmWidth, info.bmHeight,
               SRCCOPY);
    SelectObject(source, previous);
    DeleteDC(source);
  }
  EndPaint(hwnd, &paint);
  return 0;
}

bool RegisterClasses(HINSTANCE instance, WNDPROC windowProc) {
  WNDCLASSEXW image{};
  image.cbSize = sizeof image;
  image.lpfnWndProc = ImageProc;
  image.hInstance = instance;
  image.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  image.lpszClassName = kImageClass;
  WNDCLASSEXW window{};
  window.cbSize = sizeof window;
  window.lpfnWndProc = windowProc;
  window.hInstance = instance;
  window.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window.lpszClassName = kWindowClass;
  auto registered = [](const WNDCLASSEXW &wc) {
    return RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  };
  return registered(image) && registered(window);
}

int SystemDpi() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : USER_DEFAULT_SCREEN_DPI;
  if (screen)
    ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// Fixed dialog frame: caption and close box, no minimize or maximize box,
// no sizing border.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

} // namespace

// --- TTimer ---

void TTimer::Start(HWND owner, UINT_PTR id, UINT interval) {
  owner_ = owner;
  id_ = id;
  interval_ = interval;
  SetEnabled(true);
}

void TTimer::SetEnabled(bool enabled) {
  if (!owner_ || enabled == enabled_)
    return;
  if (enabled)
    enabled_ = SetTimer(owner_, id_, interval_, nullptr) != 0;
  else {
    KillTimer(owner_, id_);
    enabled_ = false;
  }
}

// --- TSelfExtract: creation ---

int TSelfExtract::Scale(int pixels96) const {
  return MulDiv(pixels96, dpi_, USER_DEFAULT_SCREEN_DPI);
}

// The common controls are loaded here rather than imported (LibrarySearch.h
// says why).
namespace {
void InitCommonControlsFromSystem() {
  LoadCommonControls();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  if (SystemCalls().InitCommonControlsEx)
    SystemCalls().InitCommonControlsEx(&controls);
}
} // namespace

bool TSelfExtract::Create(HINSTANCE instance) {
  InitCommonControlsFromSystem();
  if (!RegisterClasses(instance, WindowProc))
    return false;
  dpi_ = SystemDpi();

  RECT frame{0, 0, Scale(layout::kClientWidth), Scale(layout::kClientHeight)};
  AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
  HWND hwnd = CreateWindowExW(kWindowExStyle, kWindowClass, layout::kCaption, kWindowStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, nullptr, instance, this);
  if (!hwnd)
    return false;
  window_.adopt(hwnd);
  // The close box is the only command of the system menu that the frame keeps.
  if (HMENU menu = GetSystemMenu(hwnd, FALSE)) {
    DeleteMenu(menu, SC_SIZE, MF_BYCOMMAND);
    DeleteMenu(menu, SC_MINIMIZE, MF_BYCOMMAND);
    DeleteMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND);
    DeleteMenu(menu, SC_RESTORE, MF_BYCOMMAND);
  }

  LOGFONTW font{};
  font.lfHeight = -MulDiv(layout::kFontPoints, dpi_, 72);
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(font.lfFaceName, layout::kFontFace, LF_FACESIZE);
  font_.reset(CreateFontIndirectW(&font));
  logo_.reset(static_cast<HBITMAP>(LoadImageW(instance, MAKEINTRESOURCEW(IDB_SELFEXTRACT_LOGO),
                                              IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  CreateControls(instance);
  Timer1.Start(hwnd, kTimer1Id, layout::kTimer1Interval);
  return true;
}

void TSelfExtract::CreateControls(HINSTANCE instance) {
  HWND hwnd = window_.get();
  auto make = [&](HWND parent, DWORD exStyle, const wchar_t *cls, const wchar_t *text,
                  DWORD style, const layout::TBounds96 &b) {
    // Edges are scaled, not sizes, so that neighbours still meet at any DPI
    // (the status line ends where the bar begins).
    const int left = Scale(b.Left), top = Scale(b.Top);
    HWND control = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, left, top,
                                   Scale(b.Left + b.Width) - left, Scale(b.Top + b.Height) - top,
                                   parent, nullptr, instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    return control;
  };

  // Creation order as the layout has it; z-order follows it.
  lblStat = make(hwnd, 0, L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX, layout::kLblStat);
  SetStatusText(layout::kInitialStatus);

  // SS_SUNKEN is a lowered 1-pixel edge outside the panel's client area.
  Panel2 = make(hwnd, 0, L"STATIC", L"", SS_SUNKEN, layout::kPanel2);
  RECT inside;
  GetClientRect(Panel2, &inside);
  Image1 = CreateWindowExW(0, kImageClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, inside.right,
                           inside.bottom, Panel2, nullptr, instance, nullptr);
  SetWindowLongPtrW(Image1, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(logo_.get()));

  statBar = make(hwnd, 0, PROGRESS_CLASSW, L"", 0, layout::kStatBar);
  SendMessageW(statBar, PBM_SETRANGE32, layout::kStatBarMin, layout::kStatBarMax);
  SendMessageW(statBar, PBM_SETPOS, 0, 0);

  // No border, no scroll bars and no ES_AUTOHSCROLL (so the lines wrap); no
  // WS_TABSTOP. The window is no dialog, so Tab never moves the focus away.
  mmMsg = make(hwnd, 0, L"EDIT", L"", ES_MULTILINE | ES_READONLY, layout::kMmMsg);
  std::wstring lines;
  for (const wchar_t *line : layout::kDefaultMessageLines) {
    if (!lines.empty())
      lines += L"\r\n";
    lines += line;
  }
  SetWindowTextW(mmMsg, lines.c_str());
}

void TSelfExtract::Show() {
  HWND hwnd = window_.get();
  RECT frame;
  GetWindowRect(hwnd, &frame);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  SetWindowPos(hwnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  UpdateWindow(hwnd);
}

// --- operations of the run sequence ---

// A status text names what the configuration entry and the archive hold: it
// is shown by the rule of ShownText.h.
void TSelfExtract::SetStatusText(const std::string &text) {
  SetWindowTextW(lblStat, ShownText(text).c_str());
}

void TSelfExtract::SetStatusText(const std::wstring &text) {
  SetWindowTextW(lblStat, shown_text::Escaped(text).c_str());
}

void TSelfExtract::SetPercent(int32_t percent) { SendMessageW(statBar, PBM_SETPOS, percent, 0); }

void TSelfExtract::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Leave it for the message loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void TSelfExtract::SetBusyCursor(bool busy) {
  busy_ = busy;
  SetCursor(LoadCursorA(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

void TSelfExtract::Close() {
  if (runSequenceActive_)
    closeRequested_ = true;
  else if (HWND hwnd = window_.get())
    DestroyWindow(hwnd);
}

void TSelfExtract::SetMessageLines(const std::vector<std::string> &lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i)
      text += "\r\n";
    text += lines[i];
  }
  // Lines of the configuration entry are ANSI text.
  SetWindowTextA(mmMsg, text.c_str());
}

void TSelfExtract::SetMessageLines(const std::vector<std::wstring> &lines) {
  std::wstring text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i)
      text += L"\r\n";
    text += lines[i];
  }
  SetWindowTextW(mmMsg, text.c_str());
}

void TSelfExtract::ApplyConfiguredCaption() {
  const std::wstring caption = ReadWindowCaption(WorkDir + ConfigName);
  if (!caption.empty() && window_.get())
    SetWindowTextW(window_.get(), caption.c_str());
}

void TSelfExtract::ReportError(const std::string &message) {
  HWND hwnd = window_.get();
  HWND owner = hwnd && IsWindowVisible(hwnd) ? hwnd : nullptr;
  MessageBoxW(owner, ShownText(message).c_str(), L"Error",
              MB_OK | MB_ICONERROR | (owner ? MB_APPLMODAL : MB_TASKMODAL));
}

// --- handlers ---

void TSelfExtract::FormActivate() {
  if (!ShowWindowFlag)
    return;
  const std::string configPath = WorkDir + ConfigName;
  if (IsUnicodeConfig(configPath)) {
    std::vector<std::wstring> lines;
    if (ReadUnicodeMessageLines(configPath, lines))
      SetMessageLines(lines);
    return;
  }
  std::vector<std::string> lines;
  if (ReadMessageLines(configPath, lines))
    SetMessageLines(lines);
}

void TSelfExtract::UnzipProgress(const std::string &, const std::string &, int32_t percent,
                                 bool &cancel) {
  SetStatusText("Uncompressing... please wait...");
  SetPercent(percent);
  ProcessMessages();
  cancel = false;
}

TUnzipProgressProc TSelfExtract::UnzipProgressProc() {
  return [this](const std::string &item, const std::string &text, int32_t percent,
                bool &cancel) { UnzipProgress(item, text, percent, cancel); };
}

// --- message handling ---

LRESULT CALLBACK TSelfExtract::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto *create = reinterpret_cast<CREATESTRUCTW *>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto *self = reinterpret_cast<TSelfExtract *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || self->window_.get() != hwnd)
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  return self->HandleMessage(msg, wParam, lParam);
}

LRESULT TSelfExtract::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = window_.get();
  switch (msg) {
  case WM_TIMER:
    if (wParam == Timer1.Id()) {
      runSequenceActive_ = true;
      Timer1Timer();
      runSequenceActive_ = false;
      if (closeRequested_)
        DestroyWindow(hwnd);
      return 0;
    }
    break;
  case WM_ACTIVATE:
    if (LOWORD(wParam) != WA_INACTIVE)
      FormActivate();
    break;
  case WM_SETCURSOR:
    // The hour-glass stays over every part of the window while the run goes on.
    if (busy_) {
      SetCursor(LoadCursorA(nullptr, IDC_WAIT));
      return TRUE;
    }
    break;
  case WM_CTLCOLORSTATIC: {
    // The label and the read-only message box sit on the button face.
    HDC dc = reinterpret_cast<HDC>(wParam);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
  }
  case WM_CLOSE:
    // During the run sequence a close only marks the application to end.
    Close();
    return 0;
  case WM_DESTROY:
    Timer1.SetEnabled(false);
    window_.forget();
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}
