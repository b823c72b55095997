#include "Sync.h"

#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

struct Mutex::Impl {
  std::mutex mutex;
};

Mutex::Mutex() : impl_(std::make_unique<Impl>()) {}
Mutex::~Mutex() = default;
void Mutex::lock() { impl_->mutex.lock(); }
void Mutex::unlock() { impl_->mutex.unlock(); }

struct Condition::Impl {
  std::condition_variable_any condition;
};

Condition::Condition() : impl_(std::make_unique<Impl>()) {}
Condition::~Condition() = default;
void Condition::Wait(Mutex &mutex) { impl_->condition.wait(mutex.impl_->mutex); }
void Condition::NotifyOne() { impl_->condition.notify_one(); }
void Condition::NotifyAll() { impl_->condition.notify_all(); }

struct ThreadGroup::Impl {
  std::vector<std::thread> threads;
};

ThreadGroup::ThreadGroup() : impl_(std::make_unique<Impl>()) {}
ThreadGroup::~ThreadGroup() { JoinAll(); }

size_t ThreadGroup::Start(size_t count, const std::function<void()> &body) {
  for (size_t i = 0; i < count; ++i) {
    try {
      impl_->threads.emplace_back(body);
    } catch (const std::system_error &) {
      break;
    }
  }
  return impl_->threads.size();
}

void ThreadGroup::JoinAll() {
  for (std::thread &t : impl_->threads)
    t.join();
  impl_->threads.clear();
}

unsigned UsableHardwareThreads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return unsigned(CPU_COUNT(&set));
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}
