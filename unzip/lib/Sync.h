// Sync: the few threading pieces the engine uses, over the platform's own
// (Sync_win.cpp: Win32 threads, slim locks and condition variables;
// Sync_posix.cpp: the standard library's). On Windows the standard ones
// would bring a POSIX-threads emulation and the system_error machinery into
// the library, for nothing that these do not do.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// A plain lock; lock()/unlock() so that std::lock_guard takes it.
class Mutex {
public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;
  void lock();
  void unlock();

  struct Impl;

private:
  friend class Condition;
  std::unique_ptr<Impl> impl_;
};

class Condition {
public:
  Condition();
  ~Condition();
  Condition(const Condition &) = delete;
  Condition &operator=(const Condition &) = delete;
  // `mutex` is held by the caller; released while waiting, held again on
  // return. May return without a notify: wait in a loop over the condition.
  void Wait(Mutex &mutex);
  void NotifyOne();
  void NotifyAll();

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

// Threads that run `body` each; joined on destruction.
class ThreadGroup {
public:
  ThreadGroup();
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup &) = delete;
  ThreadGroup &operator=(const ThreadGroup &) = delete;
  // Starts up to `count` threads; returns how many started (fewer when the
  // system refuses more). `body` must outlive the group.
  size_t Start(size_t count, const std::function<void()> &body);
  void JoinAll();

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

// The hardware threads this process may run on (at least 1).
unsigned UsableHardwareThreads();
