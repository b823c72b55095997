#include "Sync.h"

#include "UniqueHandle.h"

#include <vector>

struct Mutex::Impl {
  SRWLOCK lock = SRWLOCK_INIT;
};

Mutex::Mutex() : impl_(std::make_unique<Impl>()) {}
Mutex::~Mutex() = default;
void Mutex::lock() { AcquireSRWLockExclusive(&impl_->lock); }
void Mutex::unlock() { ReleaseSRWLockExclusive(&impl_->lock); }

struct Condition::Impl {
  CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

Condition::Condition() : impl_(std::make_unique<Impl>()) {}
Condition::~Condition() = default;
void Condition::Wait(Mutex &mutex) {
  SleepConditionVariableSRW(&impl_->condition, &mutex.impl_->lock, INFINITE, 0);
}
void Condition::NotifyOne() { WakeConditionVariable(&impl_->condition); }
void Condition::NotifyAll() { WakeAllConditionVariable(&impl_->condition); }

namespace {

DWORD WINAPI RunBody(void *body) {
  (*static_cast<const std::function<void()> *>(body))();
  return 0;
}

} // namespace

struct ThreadGroup::Impl {
  std::vector<TThreadHandle> threads;
};

ThreadGroup::ThreadGroup() : impl_(std::make_unique<Impl>()) {}
ThreadGroup::~ThreadGroup() { JoinAll(); }

size_t ThreadGroup::Start(size_t count, const std::function<void()> &body) {
  impl_->threads.reserve(impl_->threads.size() + count);
  for (size_t i = 0; i < count; ++i) {
    HANDLE h =
        CreateThread(nullptr, 0, RunBody, const_cast<std::function<void()> *>(&body), 0, nullptr);
    if (!h)
      break;
    impl_->threads.emplace_back(h);
  }
  return impl_->threads.size();
}

void ThreadGroup::JoinAll() {
  for (auto &t : impl_->threads)
    WaitForSingleObject(t.get(), INFINITE);
  impl_->threads.clear();
}

unsigned UsableHardwareThreads() {
  DWORD_PTR process = 0, system = 0;
  unsigned n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process != 0; process &= process - 1)
      ++n;
  if (n == 0) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    n = info.dwNumberOfProcessors;
  }
  return n > 0 ? n : 1;
}
