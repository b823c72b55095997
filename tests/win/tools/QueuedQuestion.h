// QueuedQuestion.h - one WM_GETTEXT to a control of another program, asked so
// that the asker learns when the question waits in the control thread's
// queue. Only that thread can answer, and only when it next looks at its
// messages; a program that is held still (waiting for a program it launched)
// answers once it goes on. wininspect uses it to read a held window at the
// first moment it moves again, without racing it: the question is in the
// queue before the hold is let go.
//
// The question is asked on a thread of its own, which also owns a
// message-only window (the witness). A message sent to the witness is
// handled only while that thread waits for its answer, that is, after the
// question is in the queue.
#pragma once

#include "UniqueHandle.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

class TQueuedQuestion {
public:
  TQueuedQuestion(HWND control, DWORD timeoutMs) : control_(control), timeoutMs_(timeoutMs) {
    RegisterWitnessClass();
    asker_ = std::thread([this] { Ask(); });
  }
  TQueuedQuestion(const TQueuedQuestion &) = delete;
  TQueuedQuestion &operator=(const TQueuedQuestion &) = delete;
  ~TQueuedQuestion() {
    if (asker_.joinable())
      asker_.join();
  }

  // Returns once the question waits in the control's queue (or is answered).
  void WaitQueued() {
    const HANDLE asking[] = {asking_.get(), done_.get()};
    WaitForMultipleObjects(2, asking, FALSE, INFINITE);
    if (WaitForSingleObject(done_.get(), 0) == WAIT_OBJECT_0)
      return;
    // Never handled when the answer came at once: the witness is gone then.
    SendNotifyMessageW(witness_, kQueuedMessage, 0, reinterpret_cast<LPARAM>(queued_.get()));
    const HANDLE queued[] = {queued_.get(), done_.get()};
    WaitForMultipleObjects(2, queued, FALSE, INFINITE);
  }

  // Waits for the answer; false when none came.
  bool Wait(std::wstring &text) {
    asker_.join();
    text = text_;
    return answered_;
  }

  // Why no answer came (after Wait): the error of SendMessageTimeout, and
  // whether the question had been seen waiting in the queue.
  DWORD Error() const { return error_; }
  bool WasQueued() const { return WaitForSingleObject(queued_.get(), 0) == WAIT_OBJECT_0; }

private:
  // A manual-reset event, not yet set.
  static TEventHandle NewEvent() {
    return TEventHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }

  static constexpr UINT kQueuedMessage = WM_APP + 1;
  static constexpr const wchar_t *kWitnessClass = L"SfxQueuedQuestionWitness";

  static LRESULT CALLBACK WitnessProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kQueuedMessage) {
      SetEvent(reinterpret_cast<HANDLE>(lParam));
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }

  static void RegisterWitnessClass() {
    WNDCLASSEXW witness{};
    witness.cbSize = sizeof witness;
    witness.lpfnWndProc = WitnessProc;
    witness.hInstance = GetModuleHandleW(nullptr);
    witness.lpszClassName = kWitnessClass;
    RegisterClassExW(&witness); // fails harmlessly when it is registered already
  }

  void Ask() {
    witness_ = CreateWindowExW(0, kWitnessClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    SetEvent(asking_.get());
    // One message with room for any text: a second one (the length first)
    // would be asked only after the first answer, too late.
    std::vector<wchar_t> buffer(65536);
    DWORD_PTR copied = 0;
    // Not SMTO_ABORTIFHUNG: a program that waits for the program it launched
    // is not hung, it looks at its messages again later.
    answered_ = SendMessageTimeoutW(control_, WM_GETTEXT, WPARAM(buffer.size()),
                                    LPARAM(buffer.data()), SMTO_NORMAL, timeoutMs_, &copied) != 0;
    if (answered_)
      text_.assign(buffer.data(), std::min<size_t>(copied, buffer.size()));
    else
      error_ = GetLastError();
    if (witness_)
      DestroyWindow(witness_);
    SetEvent(done_.get());
  }

  HWND control_;
  DWORD timeoutMs_;
  TEventHandle asking_ = NewEvent(), queued_ = NewEvent(), done_ = NewEvent();
  HWND witness_ = nullptr;
  bool answered_ = false;
  DWORD error_ = 0;
  std::wstring text_;
  std::thread asker_;
};
