// The busy cursor of long listings, as the screen shows it: the listing runs on a thread
// that owns the foreground window under the mouse, and this thread samples it while it
// runs. The list's length is read only while the listing thread is held still (suspended),
// so the list is never read while it grows; the cursor is read between two such stops, with
// the thread running, because a stopped thread may hold a lock that reading the cursor also
// takes, and the sampler would then wait for ever (it did, under wine on a busy machine).
#include "ScratchFolder.h"
#include "UniqueHandle.h"
#include "Utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct TSample {
  size_t before, after; // the list's length at the stops around the cursor's reading
  HCURSOR cursor;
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

  bool Ready() const { return state_ == kIdle && thread_handle_.valid(); }
  // Lists the folder's tree once and reads the screen's cursor while it runs, calling
  // `sample` with each cursor and the list's lengths at the stops before and after it.
  template <typename Sample> TStringList ListWhile(Sample sample) {
    list_.clear();
    list_.reserve(1000); // the elements stay where they are while the thread is stopped in a push
    state_ = kListing;
    // Each cursor is read between two stops; a stop that fails starts the chain anew.
    size_t before = 0;
    bool haveBefore = false;
    while (state_ == kListing) {
      if (!haveBefore) {
        haveBefore = LengthAtAStop(before);
        continue;
      }
      const HCURSOR cursor = ScreenCursor();
      size_t after = 0;
      haveBefore = LengthAtAStop(after);
      if (haveBefore)
        sample(TSample{before, after, cursor});
      before = after;
    }
    return list_;
  }

  static HCURSOR ScreenCursor() {
    CURSORINFO info{};
    info.cbSize = sizeof info;
    GetCursorInfo(&info);
    return info.hCursor;
  }

private:
  enum TState { kStarting, kIdle, kListing, kQuit, kFailed };

  // Stops the listing thread, reads the list's length and lets it go on. Nothing but the
  // length is read while it stands still.
  bool LengthAtAStop(size_t &length) {
    if (SuspendThread(thread_handle_.get()) == DWORD(-1))
      return false;
    // SuspendThread only asks; the thread has stopped once its context can be read.
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    const bool stopped = GetThreadContext(thread_handle_.get(), &context) != 0;
    if (stopped)
      length = list_.size();
    ResumeThread(thread_handle_.get());
    return stopped;
  }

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
    SetCursorPos(200, 150);
    // The foreground may change hands later than asked (under wine it follows the X server's
    // focus events, which a busy machine delivers late), so ask until the window has it.
    bool foreground = false;
    for (int attempt = 0; attempt < 3000 && !foreground; ++attempt) {
      if (attempt > 0)
        Sleep(10);
      SetForegroundWindow(window);
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);
      foreground = GetForegroundWindow() == window;
    }
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
    thread_handle_.reset(
        OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, GetCurrentThreadId()));
    state_ = foreground ? kIdle : kFailed;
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

// 500 files in the folder, 150 more in a subfolder listed after it: the cursor is busy from
// the 101st entry until the folder's listing ends, and stays normal for the subfolder. The
// busy stretch is long because the listing goes on while the cursor is read, and a sample
// counts only when it began and ended inside one stretch.
TEST(GetFileListBusyCursor, OnFromThe101stEntryUntilTheFolderIsListed) {
  constexpr size_t kFolderFiles = 500, kSubfolderFiles = 150;
  constexpr size_t kAll = kFolderFiles + kSubfolderFiles;
  scratch::TScratchFolder w("cursor");
  std::vector<scratch::TEntry> tree{{"sub\\"}};
  for (size_t i = 0; i < kFolderFiles; ++i)
    tree.push_back({"f" + std::to_string(1000 + i) + ".txt"});
  for (size_t i = 0; i < kSubfolderFiles; ++i)
    tree.push_back({"sub\\g" + std::to_string(i) + ".txt"});
  w.Lay(tree);

  TListingThread lister(w.Path());
  ASSERT_TRUE(lister.Ready()) << "the listing thread needs a foreground window (a display)";
  const HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
  const HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);

  // Samples whose lengths before and after the cursor's reading lie in one stretch where
  // the cursor is known: before the 101st entry, from the 102nd to the folder's last, and
  // during the subfolder.
  struct TStretch {
    size_t from, to;
    HCURSOR expected;
    int seen;
  } stretches[] = {{0, 100, arrow, 0},
                  {102, kFolderFiles - 1, wait, 0},
                  {kFolderFiles + 1, kAll - 1, arrow, 0}};
  std::vector<TSample> wrong;
  auto enoughSeen = [&] {
    for (const TStretch &stretch : stretches)
      if (stretch.seen < 2)
        return false;
    return true;
  };
  for (int run = 0; run < 400 && !enoughSeen(); ++run) {
    const TStringList list = lister.ListWhile([&](const TSample &sample) {
      for (TStretch &stretch : stretches) {
        if (sample.before >= stretch.from && sample.after <= stretch.to) {
          ++stretch.seen;
          if (sample.cursor != stretch.expected && wrong.size() < 10)
            wrong.push_back(sample);
        }
      }
    });
    ASSERT_EQ(list.size(), kAll);
    EXPECT_EQ(TListingThread::ScreenCursor(), arrow) << "after the listing";
  }
  for (const TStretch &stretch : stretches)
    EXPECT_GE(stretch.seen, 2) << "too few samples with " << stretch.from << ".." << stretch.to
                               << " entries listed";
  for (const TSample &sample : wrong)
    ADD_FAILURE() << "cursor " << sample.cursor << " with " << sample.before << ".."
                  << sample.after << " entries listed (arrow " << arrow << ", busy " << wait << ")";
}

} // namespace
