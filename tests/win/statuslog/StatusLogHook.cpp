// StatusLogHook.cpp - the hooks that statuslog installs for every thread of
// the desktop. They run inside the stub's process. After each message that a
// window there has handled: when the progress window's status line has been
// set, its new text (UTF-8, one line) is appended to "<this library's
// path>.log". So the log holds every status text in the order the stub set
// them, also one that the next replaces at once.
//
// With pause points (statuslog --pause-at, any number, in the order the run
// reaches them) the hook also stops the stub's thread at each, once: at the
// K-th (K = 1, 2, ...) it sets the event NAME.K.paused and waits until the
// event NAME.K.resume is set, so that a test can act on the disk or on the
// window, or take its picture, while the stub stands at a known step. A point:
//   TEXT        the status line set to a text that begins with TEXT;
//   bar:100     the bar set to 100, the last progress report of an
//               extraction (every member is complete by then);
//   shown:TEXT  such a text on the screen: the stop comes at the stub's next
//               status text, bar position or hiding of its window after it
//               set the text and then looked at its messages. Under wine a
//               window's painting reaches the screen when its thread looks at
//               its messages until none are left, as the stub does after each
//               status text. To see that look, the hook posts the window a
//               message of its own when the text is set and notes when the
//               thread takes it from the queue (the second hook, which hands
//               the window WM_NULL in its place);
//   refuse:create  the making of the progress window, which the third hook
//               refuses (as the system does when it has no room for another
//               window); no pause, the stub goes on at once.
#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

namespace {

HINSTANCE Self;
bool PointsRead = false;
std::wstring PauseName;
std::vector<std::wstring> Points;
size_t NextPoint = 0;
UINT LookMessage = 0;

// Where a shown: point stands.
enum class TLook { NotYet, Posted, Taken };
TLook Look = TLook::NotYet;

constexpr wchar_t kShown[] = L"shown:";
constexpr wchar_t kRefuseCreate[] = L"refuse:create";
constexpr size_t kShownLength = sizeof kShown / sizeof kShown[0] - 1;

std::wstring BesideSelf(const wchar_t *suffix) {
  wchar_t path[MAX_PATH + 16] = {};
  DWORD n = GetModuleFileNameW(Self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return std::wstring();
  return std::wstring(path) + suffix;
}

bool IsProgressWindow(HWND hwnd) {
  wchar_t cls[64] = {};
  return hwnd && GetAncestor(hwnd, GA_ROOT) == hwnd && GetClassNameW(hwnd, cls, 64) &&
         !lstrcmpW(cls, L"TSelfExtract");
}

HWND ProgressWindowOf(HWND hwnd) {
  HWND root = GetAncestor(hwnd, GA_ROOT);
  return root && root != hwnd && IsProgressWindow(root) ? root : nullptr;
}

bool IsStatusLine(HWND hwnd) {
  wchar_t cls[64] = {};
  return ProgressWindowOf(hwnd) && GetClassNameW(hwnd, cls, 64) && !lstrcmpiW(cls, L"Static") &&
         !(GetWindowLongW(hwnd, GWL_STYLE) & SS_SUNKEN);
}

std::wstring TextOf(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(size_t(length) + 1, L'\0');
  text.resize(size_t(GetWindowTextW(hwnd, text.data(), length + 1)));
  return text;
}

void Append(const std::wstring &text) {
  const std::wstring path = BesideSelf(L".log");
  std::string line(text.size() * 3 + 1, '\0');
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), line.data(),
                                       int(line.size()), nullptr, nullptr);
  line.resize(size_t(size > 0 ? size : 0));
  line += '\n';
  HANDLE log = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  WriteFile(log, line.data(), DWORD(line.size()), &written, nullptr);
  CloseHandle(log);
}

// "<event name>\n<point>\n<point>..." in UTF-8 beside the library, written by statuslog.
void ReadPausePoints() {
  PointsRead = true;
  HANDLE file = CreateFileW(BesideSelf(L".pause").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  std::string bytes(16384, '\0');
  DWORD got = 0;
  ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr);
  CloseHandle(file);
  std::wstring text(got, L'\0');
  text.resize(size_t(
      MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(got), text.data(), int(text.size()))));
  std::vector<std::wstring> lines;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos)
      end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 2 || lines[0].empty())
    return;
  PauseName = lines[0];
  for (size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].empty())
      Points.push_back(lines[i]);
  LookMessage = RegisterWindowMessageW(L"StatusLogHook.Look");
}

// Stops here until the test resumes the K-th pause.
void Pause() {
  const std::wstring base = PauseName + L"." + std::to_wstring(++NextPoint);
  Look = TLook::NotYet;
  HANDLE paused = CreateEventW(nullptr, TRUE, FALSE, (base + L".paused").c_str());
  HANDLE resume = CreateEventW(nullptr, TRUE, FALSE, (base + L".resume").c_str());
  if (paused && resume && SetEvent(paused))
    WaitForSingleObject(resume, INFINITE);
  if (resume)
    CloseHandle(resume);
  if (paused)
    CloseHandle(paused);
}

// What the stub did, as the pause points see it.
struct TStep {
  HWND Window;              // the progress window
  const std::wstring *Text; // a status text, or null
  bool Bar100;              // the bar set to 100
};

// Pauses when `step` reaches the next point; true when it did.
bool Reach(const TStep &step) {
  if (NextPoint >= Points.size())
    return false;
  const std::wstring &point = Points[NextPoint];
  if (point.compare(0, kShownLength, kShown) == 0) {
    if (Look == TLook::Taken) {
      Pause();
      return true;
    }
    if (Look == TLook::NotYet && step.Text &&
        step.Text->compare(0, point.size() - kShownLength, point, kShownLength) == 0 &&
        LookMessage && PostMessageW(step.Window, LookMessage, 0, 0))
      Look = TLook::Posted;
    return false;
  }
  const bool reached = point == L"bar:100"
                           ? step.Bar100
                           : step.Text && step.Text->compare(0, point.size(), point) == 0;
  if (reached)
    Pause();
  return reached;
}

void Handled(const TStep &step) {
  if (!PointsRead)
    ReadPausePoints();
  // One step may reach a point and then serve the next one.
  while (Reach(step)) {
  }
}

} // namespace

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH)
    Self = self;
  return TRUE;
}

// WH_CALLWNDPROCRET: after a message has been handled.
extern "C" __declspec(dllexport) LRESULT CALLBACK
    StatusLogProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    const auto *message = reinterpret_cast<const CWPRETSTRUCT *>(lParam);
    if (message->message == WM_SETTEXT && IsStatusLine(message->hwnd)) {
      const std::wstring text = TextOf(message->hwnd);
      Append(text);
      Handled({ProgressWindowOf(message->hwnd), &text, false});
    } else if (message->message == PBM_SETPOS && ProgressWindowOf(message->hwnd)) {
      Handled({ProgressWindowOf(message->hwnd), nullptr, message->wParam == 100});
    } else if (message->message == WM_WINDOWPOSCHANGING && IsProgressWindow(message->hwnd) &&
               (reinterpret_cast<const WINDOWPOS *>(message->lParam)->flags & SWP_HIDEWINDOW)) {
      Handled({message->hwnd, nullptr, false});
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// WH_GETMESSAGE: a message taken from the queue. The hook's own message is
// handed on as WM_NULL, so that the window never sees it.
extern "C" __declspec(dllexport) LRESULT CALLBACK
    StatusLookProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && wParam == PM_REMOVE) {
    auto *message = reinterpret_cast<MSG *>(lParam);
    if (LookMessage && message->message == LookMessage) {
      message->message = WM_NULL;
      if (Look == TLook::Posted)
        Look = TLook::Taken;
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// WH_CBT: a window about to be made; returning non-zero makes its creation fail.
extern "C" __declspec(dllexport) LRESULT CALLBACK
    StatusCreateProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && IsProgressWindow(reinterpret_cast<HWND>(wParam))) {
    if (!PointsRead)
      ReadPausePoints();
    if (NextPoint < Points.size() && Points[NextPoint] == kRefuseCreate) {
      ++NextPoint;
      return 1;
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
