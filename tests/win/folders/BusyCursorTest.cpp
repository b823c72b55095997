// The busy cursor of long listings, as the screen shows it: the listing runs on a thread
// that owns the foreground window under the mouse, and this thread samples it while it
// runs. Each sample holds the listing thread still (suspended) and reads the list's length
// and the cursor (GetCursorInfo) at that one point, so the list is never read while it grows.
#include "ScratchFolder.h"
#include "Utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct TSample {
  size_t length;
  HCURSOR cursor;
};

// A thread handle that closes itself; NULL is the empty value.
class TThreadHandle {
public:
  TThreadHandle() = default;
  TThreadHandle(const TThreadHandle &) = delete;
  TThreadHandle &operator=(const TThreadHandle &) = delete;
  ~TThreadHandle() { reset(nullptr); }
  void reset(HANDLE handle) {
    if (handle_)
      CloseHandle(handle_);
    handle_ = handle;
  }
  HANDLE get() const { return handle_; }

private:
  HANDLE handle_ = nullptr;
};

// The listing thread: a window of its own, the arrow cursor, then the listing on demand.
class TListingThread {
public:
  explicit TListingThread(std::string folder) : folder_(std::move(folder)) {
    thread_ = std::thread([this] { Run(); });
    while (state_ == kStarting)
      Sleep(1);
  }
  ~TListingThread() {
    state_ = kQuit;
    thread_.join();
  }

  bool Ready() const { return state_ == kIdle && thread_handle_.get(); }
  // Lists the folder's tree once, calling `sample` with the list's length until it is done;
  // the listing thread is suspended during each call, so the screen's cursor is the one it
  // had at that length.
  template <typename Sample> TStringList ListWhile(Sample sample) {
    list_.clear();
    list_.reserve(1000); // the elements stay where they are while the thread is stopped in a push
    state_ = kListing;
    while (state_ == kListing) {
      if (SuspendThread(thread_handle_.get()) == DWORD(-1))
        break;
      // SuspendThread only asks; the thread has stopped once its context can be read.
      CONTEXT context{};
      context.ContextFlags = CONTEXT_CONTROL;
      if (GetThreadContext(thread_handle_.get(), &context))
        sample(list_.size());
      ResumeThread(thread_handle_.get());
    }
    while (state_ == kListing)
      Sleep(1);
    return list_;
  }

private:
  enum TState { kStarting, kIdle, kListing, kQuit, kFailed };

  void Run() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "SfxBusyCursorTest";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA("SfxBusyCursorTest", "busy cursor", WS_POPUP | WS_VISIBLE, 0, 0,
                                400, 300, nullptr, nullptr, nullptr, nullptr);
    if (!window) {
      state_ = kFailed;
      return;
    }
    SetForegroundWindow(window);
    SetCursorPos(200, 150);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageA(&message);
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
    thread_handle_.reset(
        OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, GetCurrentThreadId()));
    state_ = GetForegroundWindow() == window ? kIdle : kFailed;
    while (state_ != kQuit) {
      if (state_ == kListing) {
        GetFileListTree(folder_, "*.*", list_, true);
        state_ = kIdle;
      }
      Sleep(0);
    }
    DestroyWindow(window);
  }

  std::string folder_;
  TStringList list_;
  TThreadHandle thread_handle_; // set by the thread itself before it says kIdle
  std::atomic<TState> state_{kStarting};
  std::thread thread_;
};

// 150 files in the folder, 150 more in a subfolder listed after it: the cursor is busy from
// the 101st entry until the folder's listing ends, and stays normal for the subfolder.
TEST(GetFileListBusyCursor, OnFromThe101stEntryUntilTheFolderIsListed) {
  scratch::TScratchFolder w("cursor");
  std::vector<scratch::TEntry> tree{{"sub\\"}};
  for (int i = 0; i < 150; ++i)
    tree.push_back({"f" + std::to_string(1000 + i) + ".txt"});
  for (int i = 0; i < 150; ++i)
    tree.push_back({"sub\\g" + std::to_string(i) + ".txt"});
  w.Lay(tree);

  TListingThread lister(w.Path());
  ASSERT_TRUE(lister.Ready()) << "the listing thread needs a foreground window (a display)";
  const HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
  const HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);

  // Samples at a list length where the cursor is known: before the 101st entry, from the
  // 102nd to the folder's last, and during the subfolder.
  struct TStretch {
    size_t from, to;
    HCURSOR expected;
    int seen;
  } stretches[] = {{0, 100, arrow, 0}, {102, 149, wait, 0}, {151, 299, arrow, 0}};
  // Room for every sample that is kept: the sampler must not allocate while the listing
  // thread is suspended, which may hold the heap's lock.
  std::vector<TSample> wrong;
  wrong.reserve(10);
  auto enoughSeen = [&] {
    for (const TStretch &stretch : stretches)
      if (stretch.seen < 2)
        return false;
    return true;
  };
  for (int run = 0; run < 400 && !enoughSeen(); ++run) {
    const TStringList list = lister.ListWhile([&](size_t length) {
      CURSORINFO info{};
      info.cbSize = sizeof info;
      GetCursorInfo(&info);
      for (TStretch &stretch : stretches) {
        if (length >= stretch.from && length <= stretch.to) {
          ++stretch.seen;
          if (info.hCursor != stretch.expected && wrong.size() < 10)
            wrong.push_back({length, info.hCursor});
        }
      }
    });
    ASSERT_EQ(list.size(), 300u);
    CURSORINFO info{};
    info.cbSize = sizeof info;
    GetCursorInfo(&info);
    EXPECT_EQ(info.hCursor, arrow) << "after the listing";
  }
  for (const TStretch &stretch : stretches)
    EXPECT_GE(stretch.seen, 2) << "too few samples with " << stretch.from << ".." << stretch.to
                               << " entries listed";
  for (const TSample &sample : wrong)
    ADD_FAILURE() << "cursor " << sample.cursor << " with " << sample.length
                  << " entries listed (arrow " << arrow << ", busy " << wait << ")";
}

} // namespace
